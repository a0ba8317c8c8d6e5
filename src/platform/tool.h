// Starting a runner tool and copying what it prints into the answer.
#pragma once

#include <cstdint>

#include "output.h"

namespace pr::platform {

struct ToolRun {
  bool started = false;  // the tool was found and started
  uint64_t printed = 0;  // bytes it printed on standard output
  int status = -1;       // its termination status, -1 when it cannot be known
  bool timed_out = false;  // it ran past its time and was ended
};

// Runs the tool `argv[0]` (a bare name looked up in PATH, never through a
// command interpreter) with the arguments `argv[1..]` (null-terminated),
// standard input empty, standard output on a pipe whose every byte goes
// to `out`, standard error inherited, and an environment that holds only
// what a tool needs (never the request's variables or the password), and
// waits for it to end. The tool, and whatever it starts, does not outlive
// the program: ended when the program is asked to end, killed when the
// program dies, and ended after `timeout_ms` (SIGTERM, then SIGKILL after
// a short grace; timed_out says so).
ToolRun run_tool(char* const* argv, int timeout_ms, Out& out);

}  // namespace pr::platform
