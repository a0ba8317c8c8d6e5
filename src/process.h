// Starting a runner tool and copying what it prints into the answer.
#pragma once

#include <cstddef>

#include "output.h"
#include "platform/tool.h"
#include "request_env.h"

namespace pr {

// Room for a runner tool's command line: the longest, a jump with a
// 400-byte id, stays well inside it.
inline constexpr size_t kCommandCap = 700;

// The listing tool's command: one run gives the whole job list, which
// action=jobs relays as it is and action=metrics sums up.
inline constexpr char kTopCommand[] = "kestrune-runner-top --once --output-json";

// How long a tool may run when QZ_TOOL_TIMEOUT does not say otherwise.
inline constexpr int kDefaultToolTimeoutSeconds = 30;
inline constexpr int kMaxToolTimeoutSeconds = 86400;

// The time a runner tool is given, in milliseconds: QZ_TOOL_TIMEOUT, a
// whole number of seconds from 1 to 86400, or the default of 30 s when it
// is unset or anything else.
int tool_timeout_ms(const RequestEnv& env);

// Runs `command_line` (words separated by single spaces, the first one a
// program name looked up in PATH; no shell, nothing is interpreted) with
// standard input empty and standard output on a pipe, and copies
// everything it prints to `out`. Its standard error is inherited.
// Returns -1 when the tool cannot be started, printed nothing at all, or
// ran past `timeout_ms` and was ended; otherwise its termination status
// (the wait status on POSIX, the exit code on Windows, as a signed
// integer).
int pass_through(const char* command_line, int timeout_ms, Out& out);

// Starts `command_line` (as for pass_through) in `tool`, for a caller
// that reads its output itself. False when it cannot be started.
bool start_command(platform::ToolStream& tool, const char* command_line, int timeout_ms);

}  // namespace pr
