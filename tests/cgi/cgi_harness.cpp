#include "cgi_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cgi {

namespace fs = std::filesystem;

namespace {

const char* windows_build() {
  const char* dir = std::getenv("PLUGIN_WINDOWS_BUILD");
  return dir != nullptr && *dir != '\0' ? dir : nullptr;
}

// What Wine itself needs from the suite's own environment; the plugin
// sees none of it (cgi_launch.exe hands it exactly the test's variables).
std::vector<std::string> wine_env() {
  std::vector<std::string> e = {"WINEDEBUG=-all", "LANG=C.UTF-8"};
  for (const char* name : {"WINEPREFIX", "HOME", "PATH", "USER"}) {
    if (const char* v = std::getenv(name)) e.push_back(std::string(name) + "=" + v);
  }
  return e;
}

}  // namespace

bool on_windows() { return windows_build() != nullptr; }

std::string plugin_path(const std::string& path) {
  if (!on_windows() || path.empty() || path[0] != '/') return path;
  std::string p = "Z:" + path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

Running start(const std::vector<std::string>& env, const std::vector<std::string>& args,
              Stdout mode, const std::vector<std::string>& launcher_opts) {
  Running r;
  std::vector<std::string> argv_s;
  std::vector<std::string> env_s = env;
  if (const char* win = windows_build()) {
    // wine cgi_launch.exe ENVFILE [OPTS] plugin_runner.exe ARGS
    char tmpl[] = "/tmp/plugin_cgi_env_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp";
      return r;
    }
    close(fd);
    r.env_file = tmpl;
    std::ofstream f(r.env_file, std::ios::binary);
    for (const std::string& e : env) f << e << '\0';
    f.close();
    const char* wine = std::getenv("WINE");
    argv_s = {wine != nullptr && *wine ? wine : "wine",
              plugin_path(std::string(win) + "/tests/windows/cgi_launch.exe"),
              plugin_path(r.env_file)};
    argv_s.insert(argv_s.end(), launcher_opts.begin(), launcher_opts.end());
    argv_s.push_back(plugin_path(std::string(win) + "/plugin_runner.exe"));
    env_s = wine_env();
  } else {
    // PLUGIN_WRAPPER runs the binary under a checker such as valgrind
    // (words separated by spaces); the checker reports a defect through
    // the exit code kCheckerFailed.
    if (const char* wrapper = std::getenv("PLUGIN_WRAPPER"); wrapper && *wrapper) {
      std::istringstream words(wrapper);
      for (std::string w; words >> w;) argv_s.push_back(w);
    }
    argv_s.push_back(PLUGIN_BINARY);
  }
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (mode == Stdout::kPipe) {
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  } else {
    posix_spawn_file_actions_addclose(&fa, 1);
  }
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  int rc = posix_spawnp(&r.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv_s[0];
    close(fds[0]);
    if (!r.env_file.empty()) std::remove(r.env_file.c_str());
    r.pid = -1;
    return r;
  }
  r.out = fds[0];
  return r;
}

int finish(Running& run) {
  if (run.out >= 0) close(run.out);
  run.out = -1;
  if (run.pid < 0) return -1;
  int status = 0;
  waitpid(run.pid, &status, 0);
  if (!run.env_file.empty()) std::remove(run.env_file.c_str());
  run.env_file.clear();
  run.pid = -1;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(code, kCheckerFailed) << "the checker found a defect; see its report above";
  return code;
}

namespace {

Result run_once(const std::vector<std::string>& env, const std::vector<std::string>& args,
                Stdout mode) {
  Running running = start(env, args, mode);
  Result r;
  char buf[65536];
  ssize_t n;
  while (running.out >= 0 && (n = read(running.out, buf, sizeof buf)) > 0) {
    r.out.append(buf, static_cast<size_t>(n));
  }
  r.exit_code = finish(running);
  return r;
}

}  // namespace

Result run(const std::vector<std::string>& env, const std::vector<std::string>& args, Stdout mode) {
  Result r = run_once(env, args, mode);
  // The plugin itself always ends with status 0, and every answer has a
  // header block or a line. Under Wine, now and then the launcher or Wine
  // fails before the plugin has run at all (seen once in a few hundred
  // runs under load): nothing printed and a non-zero status. That is the
  // test rig failing, not the plugin, so such a run is tried again; any
  // other result stands.
  for (int attempt = 1;
       attempt < 3 && on_windows() && mode == Stdout::kPipe && r.out.empty() && r.exit_code != 0;
       ++attempt) {
    std::fprintf(stderr, "cgi harness: Wine run printed nothing and ended with %d; again\n",
                 r.exit_code);
    r = run_once(env, args, mode);
  }
  return r;
}

bool memory_limit_applies() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#endif
#endif
  const char* wrapper = std::getenv("PLUGIN_WRAPPER");
  return !on_windows() && (wrapper == nullptr || *wrapper == '\0');
}

Result run_limited(const std::vector<std::string>& env, size_t bytes) {
  Result r;
  if (!memory_limit_applies()) {
    ADD_FAILURE() << "run_limited where no memory limit applies";
    return r;
  }
  // Everything the child needs is made before the fork: after it, the
  // child only sets the limit, moves descriptors and starts the binary.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(PLUGIN_BINARY), nullptr};
  const struct rlimit limit = {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork";
    close(fds[0]);
    close(fds[1]);
    return r;
  }
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(fds[1], 1) < 0 || setrlimit(RLIMIT_DATA, &limit) != 0) {
      _exit(126);
    }
    close(in);
    close(fds[0]);
    close(fds[1]);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  Running running;
  running.pid = pid;
  running.out = fds[0];
  char buf[65536];
  ssize_t n;
  while ((n = read(running.out, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  r.exit_code = finish(running);
  return r;
}

void CgiTest::SetUp() {
  char tmpl[] = "/tmp/plugin_cgi_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  tools_ = dir_ + "/tools";
  home_ = dir_ + "/home";
  fs::create_directories(tools_);
  fs::create_directories(home_);
}

void CgiTest::TearDown() {
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto& p : fs::recursive_directory_iterator(dir_, ec)) {
    fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}

void CgiTest::write_tool(const std::string& name, const std::string& body) {
  std::string path = tools_ + "/" + name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
}

void CgiTest::write_stub(const std::string& name, const Stub& stub, const std::string& dir) {
  const std::string where = dir.empty() ? tools_ : dir;
  const char* win = windows_build();
  const std::string program =
      win != nullptr ? std::string(win) + "/tests/windows/stub_tool.exe" : std::string(STUB_TOOL);
  const std::string target = where + "/" + name + (win != nullptr ? ".exe" : "");
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
  std::ofstream steps(where + "/" + name + ".stub", std::ios::binary);
  int n = 0;
  for (const auto& [step, arg] : stub.steps) {
    if (step == "out") {
      // The bytes go in a file of their own beside the stub.
      const std::string data = name + ".out" + std::to_string(n++);
      std::ofstream(where + "/" + data, std::ios::binary) << arg;
      steps << "out " << data << "\n";
    } else {
      steps << step << (arg.empty() ? "" : " ") << arg << "\n";
    }
  }
}

void CgiTest::remove_tool(const std::string& name) {
  std::remove((tools_ + "/" + name).c_str());
  std::remove((tools_ + "/" + name + ".exe").c_str());
}

void CgiTest::write_home_file(const std::string& rel, const std::string& content) {
  fs::path p = fs::path(home_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::vector<std::string> CgiTest::env(const std::string& query,
                                      std::vector<std::string> extra) const {
  // Under Wine the tools are found in tools/ alone (the system's own
  // libraries are found without PATH).
  std::vector<std::string> e = {
      on_windows() ? "PATH=" + plugin_path(tools_) : "PATH=" + tools_ + ":/usr/bin:/bin",
      "QUERY_STRING=" + query, "QZ_RUNNER_HOME=" + plugin_path(home_)};
  for (auto& x : extra) e.push_back(std::move(x));
  return e;
}

std::string CgiTest::read_file(const std::string& path) const {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace cgi
