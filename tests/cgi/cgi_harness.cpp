#include "cgi_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cgi {

namespace fs = std::filesystem;

Running start(const std::vector<std::string>& env, const std::vector<std::string>& args,
              Stdout mode) {
  // PLUGIN_WRAPPER runs the binary under a checker such as valgrind
  // (words separated by spaces); the checker reports a defect through
  // the exit code kCheckerFailed.
  std::vector<std::string> argv_s;
  if (const char* wrapper = std::getenv("PLUGIN_WRAPPER"); wrapper && *wrapper) {
    std::istringstream words(wrapper);
    for (std::string w; words >> w;) argv_s.push_back(w);
  }
  argv_s.push_back(PLUGIN_BINARY);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Running r;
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
    ADD_FAILURE() << "cannot start " << PLUGIN_BINARY;
    close(fds[0]);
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
  run.pid = -1;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_NE(code, kCheckerFailed) << "the checker found a defect; see its report above";
  return code;
}

Result run(const std::vector<std::string>& env, const std::vector<std::string>& args, Stdout mode) {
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

void CgiTest::write_home_file(const std::string& rel, const std::string& content) {
  fs::path p = fs::path(home_) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::vector<std::string> CgiTest::env(const std::string& query,
                                      std::vector<std::string> extra) const {
  std::vector<std::string> e = {"PATH=" + tools_ + ":/usr/bin:/bin", "QUERY_STRING=" + query,
                                "QZ_RUNNER_HOME=" + home_};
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
