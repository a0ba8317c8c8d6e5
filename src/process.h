// Starting a runner tool and copying what it prints into the answer.
#pragma once

#include <cstddef>

#include "output.h"

namespace pr {

// Room for a runner tool's command line: the longest, a jump with a
// 400-byte id, stays well inside it.
inline constexpr size_t kCommandCap = 700;

// Runs `command_line` (words separated by single spaces, the first one a
// program name looked up in PATH; no shell, nothing is interpreted) with
// standard input empty and standard output on a pipe, and copies
// everything it prints to `out`. Its standard error is inherited.
// Returns -1 when the tool cannot be started or printed nothing at all,
// otherwise its termination status (the wait status on POSIX, the exit
// code on Windows, as a signed integer).
int pass_through(const char* command_line, Out& out);

}  // namespace pr
