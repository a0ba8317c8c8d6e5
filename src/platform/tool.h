// Starting a runner tool and copying what it prints into the answer.
#pragma once

#include <cstdint>

#include "output.h"

namespace pr::platform {

struct ToolRun {
  bool started = false;  // the tool was found and started
  uint64_t printed = 0;  // bytes it printed on standard output
  int status = -1;       // its termination status, -1 when it cannot be known
};

// Runs the tool `argv[0]` (a bare name looked up in PATH, never through a
// command interpreter) with the arguments `argv[1..]` (null-terminated),
// standard input empty, standard output on a pipe whose every byte goes
// to `out`, standard error inherited, and waits for it to end. The tool,
// and whatever it starts, does not outlive the program.
ToolRun run_tool(char* const* argv, Out& out);

}  // namespace pr::platform
