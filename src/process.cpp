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

bool start_command(platform::ToolStream& tool, const char* command_line, int timeout_ms) {
  char line[kCommandCap];
  std::snprintf(line, sizeof line, "%s", command_line);
  char* argv[kMaxWords + 1];
  int argc = split_words(line, argv, kMaxWords);
  argv[argc] = nullptr;
  return tool.start(argv, timeout_ms);
}

// The most the first read of a tool's output takes: small, so that when
// the rest can be relayed a long listing touches no more of the answer's
// block than a short one.
constexpr size_t kFirstRead = 4096;

namespace {

// Reads up to `most` bytes of the tool's output straight into the
// answer's block; the count, 0 at its end.
size_t read_into(platform::ToolStream& tool, Out& out, size_t most) {
  size_t avail = 0;
  char* dst = out.space(&avail);
  const size_t n = tool.read(dst, avail < most ? avail : most);
  out.commit(n);
  return n;
}

}  // namespace

int pass_through(const char* command_line, int timeout_ms, Out& out) {
  platform::ToolStream tool;
  if (!start_command(tool, command_line, timeout_ms)) return -1;
  // The first bytes go into the answer's block, behind the header, so that
  // nothing is sent before the tool has answered. The rest goes straight
  // from the tool's pipe to the answer's output where the system can do
  // that, otherwise through the block: either way each byte is copied at
  // most once. Once the client is gone nothing more is read.
  using Relay = platform::ToolStream::Relay;
  if (read_into(tool, out, kFirstRead) > 0 && !out.closed()) {
    const intptr_t handle = out.direct_handle();
    const Relay relayed = handle != -1 ? tool.relay(handle) : Relay::kRelayUnsupported;
    if (relayed == Relay::kRelayOutputGone) out.close();
    if (relayed == Relay::kRelayUnsupported) {
      while (read_into(tool, out, Out::kCapacity) > 0 && !out.closed()) {
      }
    }
  }
  const platform::ToolRun run = tool.finish();
  if (run.printed == 0 || run.timed_out) return -1;
  return run.status;
}

}  // namespace pr
