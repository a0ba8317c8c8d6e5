// Runs the real plugin binary as a host would: a clean environment, the
// answer read from its standard output.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace cgi {

inline const std::string kJsonHdr =
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";
inline const std::string kHtmlHdr =
    "Content-Type: text/html; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";

// The page answer's header block: the HTML header lines, then the page's
// own Content-Security-Policy and Referrer-Policy lines, then the empty
// line. Returns the block `answer` starts with, or "" when it starts with
// none.
inline std::string page_hdr(const std::string& answer) {
  const std::string lines = kHtmlHdr.substr(0, kHtmlHdr.size() - 2);
  const std::string csp = "Content-Security-Policy: ";
  const std::string tail = "Referrer-Policy: no-referrer\r\n\r\n";
  if (answer.compare(0, lines.size(), lines) != 0) return "";
  if (answer.compare(lines.size(), csp.size(), csp) != 0) return "";
  size_t eol = answer.find("\r\n", lines.size());
  if (eol == std::string::npos || answer.compare(eol + 2, tail.size(), tail) != 0) return "";
  return answer.substr(0, eol + 2 + tail.size());
}
// True when `answer` is the page: its header block, then the document.
inline bool is_page(const std::string& answer) {
  std::string hdr = page_hdr(answer);
  return !hdr.empty() && answer.compare(hdr.size(), 15, "<!doctype html>") == 0;
}

inline std::string error_body(const std::string& msg) {
  return "{\"ok\":false,\"error\":\"" + msg + "\"}\n";
}
inline std::string json_error(const std::string& msg) { return kJsonHdr + error_body(msg); }

// Exit code a checker wrapping the binary uses to report a defect.
inline constexpr int kCheckerFailed = 97;

// The suite runs the Linux build's plugin, or, with PLUGIN_WINDOWS_BUILD
// naming a mingw build directory, that build's plugin_runner.exe under
// Wine (WINE names the wine command, "wine" by default), started by the
// build's cgi_launch.exe with exactly the environment a test gives.
bool on_windows();
// A file name as the plugin sees it: unchanged on Linux, "Z:" and
// backslashes under Wine.
std::string plugin_path(const std::string& path);

// Cases that hold on one platform only say so, with the reason.
#define ONLY_ON_POSIX(why) \
  if (::cgi::on_windows()) GTEST_SKIP() << "POSIX only: " << why
#define ONLY_ON_WINDOWS(why) \
  if (!::cgi::on_windows()) GTEST_SKIP() << "Windows only: " << why

// What a stub runner tool does, step by step (tests/cgi/stub_tool.cpp).
// The same stub program is built for Linux and for Windows.
class Stub {
 public:
  Stub& print(std::string bytes) { return add("out", std::move(bytes)); }
  Stub& fill(size_t count, char c) { return add("fill", std::to_string(count) + " " + c); }
  Stub& to_stderr(std::string line) { return add("err", std::move(line)); }
  // Records its arguments, each followed by "|", in tools/<name>.args.
  Stub& record_args() { return add("args", ""); }
  // Reads standard input to its end and prints "stdin=<bytes>".
  Stub& count_stdin() { return add("stdin", ""); }
  Stub& print_env(std::string name) { return add("env", std::move(name)); }
  // Records its pid in tools/<name>.pid, starts a copy of itself that
  // records its own in tools/<name>.child, and waits forever.
  Stub& hang() { return add("hang", ""); }
  // Ends at once, as if killed.
  Stub& crash() { return add("crash", ""); }
  Stub& exit_with(int code) { return add("exit", std::to_string(code)); }
  // Appends a line to the file `from` (relative to tools/), renames it to
  // `to` and back, `times` times, then prints "moved=<n> failed=<n>".
  Stub& churn(const std::string& from, const std::string& to, int times) {
    return add("churn", std::to_string(times) + " " + from + " " + to);
  }
  // Prints `count` job objects, comma-separated, each in state done with
  // an agent's name of `len` bytes that starts with the job's number.
  Stub& jobs(size_t count, size_t len) {
    return add("jobs", std::to_string(count) + " " + std::to_string(len));
  }

  std::vector<std::pair<std::string, std::string>> steps;

 private:
  Stub& add(std::string step, std::string arg) {
    steps.emplace_back(std::move(step), std::move(arg));
    return *this;
  }
};

enum class Stdout { kPipe, kClosed };

struct Result {
  std::string out;
  int exit_code = -1;  // -1 when ended by a signal
};

// A run of the binary in progress: its pid and the read end of its
// standard output (-1 when closed).
struct Running {
  pid_t pid = -1;
  int out = -1;
  std::string env_file;  // under Wine: the environment handed to the launcher
};

// Starts the binary with exactly `env` (no inherited variables) and `args`.
// `launcher_opts` go to cgi_launch.exe before the program (Wine only).
Running start(const std::vector<std::string>& env, const std::vector<std::string>& args = {},
              Stdout mode = Stdout::kPipe, const std::vector<std::string>& launcher_opts = {});
// Closes what is left of the output and waits for the run to end; returns
// its exit code, -1 when a signal ended it.
int finish(Running& run);

// Starts the binary and reads its whole answer.
Result run(const std::vector<std::string>& env, const std::vector<std::string>& args = {},
           Stdout mode = Stdout::kPipe);

// Whether run_limited() can hold the binary to a memory limit: not under
// Wine, not under a checker (PLUGIN_WRAPPER) and not in a sanitizer
// build, whose runtimes reserve far more address space than any limit.
bool memory_limit_applies();
// Runs the binary as run() does, with its data (heap and other private
// writable memory, RLIMIT_DATA) limited to `bytes`; the runner tools it
// starts inherit the limit. Only where memory_limit_applies().
Result run_limited(const std::vector<std::string>& env, size_t bytes);

// A temporary directory with a tools/ folder for stub runner tools and a
// runner home, removed at the end of the test.
class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes an executable shell script named `name` into tools/ (Linux
  // only: cases with such tools are marked ONLY_ON_POSIX).
  void write_tool(const std::string& name, const std::string& body);
  // Puts the stub tool into `dir` (tools/ by default) as `name`, with
  // ".exe" on Windows, doing what `stub` says.
  void write_stub(const std::string& name, const Stub& stub, const std::string& dir = "");
  // Removes the tool `name` from tools/.
  void remove_tool(const std::string& name);
  // A file the stub `name` writes beside itself, e.g. tool_file(n, "args").
  std::string tool_file(const std::string& name, const std::string& ext) const {
    return tools_ + "/" + name + "." + ext;
  }
  // Writes a file under the runner home, creating directories.
  void write_home_file(const std::string& rel, const std::string& content);

  // The base environment: PATH leads to tools/, the home is set.
  std::vector<std::string> env(const std::string& query, std::vector<std::string> extra = {}) const;
  Result request(const std::string& query, std::vector<std::string> extra = {}) const {
    return run(env(query, std::move(extra)));
  }
  Result request_limited(const std::string& query, size_t bytes) const {
    return run_limited(env(query), bytes);
  }
  Result post(const std::string& query, std::vector<std::string> extra = {}) const {
    extra.push_back("REQUEST_METHOD=POST");
    return run(env(query, std::move(extra)));
  }
  std::string read_file(const std::string& path) const;

  std::string dir_, tools_, home_;
};

}  // namespace cgi
