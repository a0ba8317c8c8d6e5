#include "process.h"

#include <cstdio>
#include <cstring>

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

int pass_through(const char* command_line, Out& out) {
  char line[kCommandCap];
  std::snprintf(line, sizeof line, "%s", command_line);
  char* argv[kMaxWords + 1];
  int argc = split_words(line, argv, kMaxWords);
  argv[argc] = nullptr;

  platform::ToolRun run = platform::run_tool(argv, out);
  if (!run.started || run.printed == 0) return -1;
  return run.status;
}

}  // namespace pr
