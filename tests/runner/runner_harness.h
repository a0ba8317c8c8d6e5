// Runs the real kestrune-runner program (and its tool links) with a
// controlled environment against throw-away homes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rt {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr const char* kStates[] = {"queue", "starting", "running",
                                          "done",  "failed",   "killed"};

struct RunResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A fresh directory from mkdtemp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The environment a tool gets: the home (when not empty) and a PATH.
std::vector<std::string> home_env(const fs::path& home);

// Runs `exe` (also its argv[0]) with `args` and exactly `env`, collecting
// both output streams; a process still running at the timeout is killed.
RunResult run_process(const std::string& exe, const std::vector<std::string>& args,
                      const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// kestrune-runner <args> against `home`.
RunResult runner(const fs::path& home, const std::vector<std::string>& args);
// One of the tool links (kestrune-runner-top, -kill, -jump) against `home`.
RunResult tool(const std::string& name, const fs::path& home, const std::vector<std::string>& args);

// Parses a tool's answer; fails the test (and returns null) when it is not
// one JSON document on one line.
Json parse_answer(const RunResult& r);

// `top --once --output-json`, parsed.
Json list_jobs(const fs::path& home);
// Seeds `home` with the default sample at a fixed time.
void seed(const fs::path& home);

// Every job record on disk: id -> the states whose directory holds it.
std::map<std::string, std::vector<std::string>> records_on_disk(const fs::path& home);
// The job's files (log and trace) on disk: id -> states holding any.
std::map<std::string, std::vector<std::string>> job_files_on_disk(const fs::path& home);

// The first job of the listing in `state`; null when there is none.
Json first_in_state(const Json& listing, const std::string& state);

// A process left running while the test does other things; its standard
// output and error go to files. Killed at destruction if still running.
class Background {
 public:
  Background(const std::string& exe, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const fs::path& out_file,
             const fs::path& err_file);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Sends `sig` and waits for the end; the exit status, or -1 when the
  // process did not exit normally within the timeout.
  int stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool running();

 private:
  pid_t pid_ = -1;
};

std::string read_file(const fs::path& path);

}  // namespace rt
