#include "process.h"

#include <cstdio>
#include <cstring>

#include "offset.h"
#include "platform/tool.h"

namespace pr {

namespace {

constexpr int kMaxWords = 16;

// Splits `line` in place at every space; returns the number of words.
int split_words(char* line, char** words, int max_words) {
  int n = 0;
  char* p = line;
  words[n++] = p;
  while ((p = std::strchr(p, ' ')) != nullptr && n < max_words) {
    *p++ = '\0';
    words[n++] = p;
  }
  return n;
}

}  // namespace

int tool_timeout_ms(const RequestEnv& env) {
  int64_t seconds = 0;
  if (env.tool_timeout == nullptr ||
      parse_offset(env.tool_timeout, &seconds) != OffsetParse::kOk || seconds < 1 ||
      seconds > kMaxToolTimeoutSeconds) {
    seconds = kDefaultToolTimeoutSeconds;
  }
  return static_cast<int>(seconds) * 1000;
}

int pass_through(const char* command_line, int timeout_ms, Out& out) {
  char line[kCommandCap];
  std::snprintf(line, sizeof line, "%s", command_line);
  char* argv[kMaxWords + 1];
  int argc = split_words(line, argv, kMaxWords);
  argv[argc] = nullptr;

  platform::ToolRun run = platform::run_tool(argv, timeout_ms, out);
  if (!run.started || run.printed == 0 || run.timed_out) return -1;
  return run.status;
}

}  // namespace pr
