#include "runner_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace rt {

namespace {

// The seeded sample's clock, so every seeded home is the same.
constexpr const char* kSeedNow = "1718000000";

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::string& exe, const std::vector<std::string>& args,
            const std::vector<std::string>& env, posix_spawn_file_actions_t* actions) {
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s = env;
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), actions, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/runner-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> home_env(const fs::path& home) {
  std::vector<std::string> env = {std::string("PATH=") + RUNNER_BIN_DIR + ":/usr/bin:/bin",
                                  "LC_ALL=C"};
  if (!home.empty()) env.push_back("QZ_RUNNER_HOME=" + home.string());
  return env;
}

RunResult run_process(const std::string& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = spawn(exe, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  auto deadline = std::chrono::steady_clock::now() + timeout;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (pid > 0 && open_streams > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = exit_code_of(status);
  }
  return result;
}

RunResult runner(const fs::path& home, const std::vector<std::string>& args) {
  return run_process(RUNNER_BINARY, args, home_env(home));
}

RunResult tool(const std::string& name, const fs::path& home,
               const std::vector<std::string>& args) {
  return run_process(std::string(RUNNER_BIN_DIR) + "/" + name, args, home_env(home));
}

Json parse_answer(const RunResult& r) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.out.empty()) << "stderr: " << r.err;
  if (r.out.empty()) return Json();
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "answer is not one line";
  Json doc = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << r.out;
  if (doc.is_discarded()) return Json();
  EXPECT_TRUE(doc.contains("ok") && doc["ok"].is_boolean()) << r.out;
  return doc;
}

Json list_jobs(const fs::path& home) {
  RunResult r = tool("kestrune-runner-top", home, {"--once", "--output-json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return parse_answer(r);
}

void seed(const fs::path& home) {
  RunResult r = runner(home, {"seed", "--now", kSeedNow});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::map<std::string, std::vector<std::string>> records_on_disk(const fs::path& home) {
  std::map<std::string, std::vector<std::string>> found;
  for (const char* state : kStates) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "jobs" / state, ec)) {
      std::string name = e.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
        found[name.substr(0, name.size() - 5)].push_back(state);
      }
    }
  }
  return found;
}

std::map<std::string, std::vector<std::string>> job_files_on_disk(const fs::path& home) {
  std::map<std::string, std::vector<std::string>> found;
  for (const char* state : kStates) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "jobs" / state, ec)) {
      std::string name = e.path().filename().string();
      for (std::string ext : {".trace.jsonl", ".log"}) {
        if (name.size() > ext.size() &&
            name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
          auto& states = found[name.substr(0, name.size() - ext.size())];
          if (states.empty() || states.back() != state) states.push_back(state);
          break;
        }
      }
    }
  }
  return found;
}

Json first_in_state(const Json& listing, const std::string& state) {
  for (const auto& j : listing["jobs"]) {
    if (j["state"] == state) return j;
  }
  return Json();
}

Background::Background(const std::string& exe, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const fs::path& out_file,
                       const fs::path& err_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_ = spawn(exe, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Background::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

int Background::stop(int sig, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return exit_code_of(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;  // the destructor kills it
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace rt
