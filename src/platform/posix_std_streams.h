// What the POSIX platform files share about standard output and the
// program's end: the answer's time bound, and the host's termination
// requests. Only posix_std_streams.cpp and posix_tool.cpp use it.
#pragma once

#include <csignal>
#include <cstdint>

namespace pr::platform {

// The signals by which a host asks the program to end (its CGI timeout,
// a client that went away, the server stopping).
inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The program's handler for them. It ends the program at once, with exit
// status 0 and standard output's own flags given back, whatever the
// program is doing (writing, reading a file, scanning): nothing it holds
// needs more than the kernel's clean-up. While a runner tool runs
// (hold_termination), it only notes the request: the tool and its group
// are ended first, by the copy loop.
void on_termination(int sig);
// Holds requests (true: noted, not acted on) while a runner tool runs;
// false lets them end the program again. Holding forgets an older note.
void hold_termination(bool hold);
// The signal of the request noted while held; 0 when there is none.
int termination_noted();

// A monotonic clock in milliseconds.
int64_t monotonic_ms();

// From now until the program ends, a write to standard output waits for
// its reader only until `deadline_ms` (monotonic_ms): the time of a
// runner tool's answer covers its writes too, so a client that reads
// slowly or not at all cannot keep the program (and the tool) alive.
void bound_output(int64_t deadline_ms);

// Standard output, non-blocking for as long as this lives, so that no
// write can block; its flags are given back after, and by on_termination
// if the program ends meanwhile. The open file may be shared with the
// host, so the flag is never left behind.
class NonBlockingOutput {
 public:
  explicit NonBlockingOutput(int fd);
  ~NonBlockingOutput();
  NonBlockingOutput(const NonBlockingOutput&) = delete;
  NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

 private:
  int fd_;
  int flags_;  // the flags to give back; -1 when nothing was changed
};

// Waits until `fd` (non-blocking) can take more bytes. False once the
// bound of bound_output has passed or a termination request is noted
// (the wait lets termination requests through, as every wait of a tool's
// run does). Without a bound it waits for as long as it takes.
bool wait_writable(int fd);

}  // namespace pr::platform
