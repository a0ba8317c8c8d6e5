// Runs the real plugin binary as a host would: a clean environment, the
// answer read from its standard output.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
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
  const std::string tail = "Referrer-Policy: same-origin\r\n\r\n";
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
};

// Starts the binary with exactly `env` (no inherited variables) and `args`.
Running start(const std::vector<std::string>& env, const std::vector<std::string>& args = {},
              Stdout mode = Stdout::kPipe);
// Closes what is left of the output and waits for the run to end; returns
// its exit code, -1 when a signal ended it.
int finish(Running& run);

// Starts the binary and reads its whole answer.
Result run(const std::vector<std::string>& env, const std::vector<std::string>& args = {},
           Stdout mode = Stdout::kPipe);

// A temporary directory with a tools/ folder for stub runner tools and a
// runner home, removed at the end of the test.
class CgiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes an executable shell script named `name` into tools/.
  void write_tool(const std::string& name, const std::string& body);
  // Writes a file under the runner home, creating directories.
  void write_home_file(const std::string& rel, const std::string& content);

  // The base environment: PATH leads to tools/, the home is set.
  std::vector<std::string> env(const std::string& query, std::vector<std::string> extra = {}) const;
  Result request(const std::string& query, std::vector<std::string> extra = {}) const {
    return run(env(query, std::move(extra)));
  }
  Result post(const std::string& query, std::vector<std::string> extra = {}) const {
    extra.push_back("REQUEST_METHOD=POST");
    return run(env(query, std::move(extra)));
  }
  std::string read_file(const std::string& path) const;

  std::string dir_, tools_, home_;
};

}  // namespace cgi
