// Starting a runner tool and reading what it prints.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr::platform {

struct ToolRun {
  bool started = false;     // the tool was found and started
  uint64_t printed = 0;     // bytes it printed on standard output
  int status = -1;          // its termination status, -1 when it cannot be known
  bool timed_out = false;   // it ran past its time and was ended
  bool terminated = false;  // the program was asked to end meanwhile
};

// A runner tool, started with its standard output on a pipe and read as
// the caller needs it. The tool is `argv[0]`, a bare name looked up in
// PATH (never through a command interpreter), with the arguments
// `argv[1..]` (null-terminated), standard input empty, standard error
// inherited, and an environment that holds only what a tool needs (never
// the request's variables or the password). The tool, and whatever it
// starts, does not outlive the program: ended when the program is asked
// to end, killed when the program dies, and ended once `timeout_ms` have
// passed (POSIX: asked to end, then killed after a short grace; Windows:
// ended with its job object). On POSIX that time covers the whole answer:
// from the start on, no write to standard output (the relay's, the
// answer block's) waits for a slow reader past it.
class ToolStream {
 public:
  ToolStream();
  ~ToolStream();  // finishes a tool that is still running
  ToolStream(const ToolStream&) = delete;
  ToolStream& operator=(const ToolStream&) = delete;

  // Starts the tool; false when it cannot be found or started.
  bool start(char* const* argv, int timeout_ms);
  // Up to `cap` bytes of what the tool prints: the count, or 0 at the end
  // of its output, on a read error, once its time is up or the program is
  // asked to end (and on every later call).
  size_t read(char* buf, size_t cap);
  // Moves what the tool prints straight to `handle` (the answer's output),
  // without copying it through the program, up to its end (or its time,
  // or a termination request, also while the output's reader is waited
  // for). Returns kRelayUnsupported when the platform or the output cannot
  // take it that way before anything has moved (the caller then reads
  // instead), kRelayOutputGone when the output's reader went away, else
  // kRelayDone.
  enum Relay { kRelayDone, kRelayUnsupported, kRelayOutputGone };
  Relay relay(intptr_t handle);
  // Stops reading (what is left unread stays so; the tool meets a closed
  // pipe when it writes again), waits for the tool to end within its time,
  // ends it otherwise, collects it and everything it left running, and
  // says how it went.
  ToolRun finish();

  // Each platform's own state, kept in place: no allocation.
  struct State;

 private:
  State* state();
  alignas(16) unsigned char storage_[1024];
};

}  // namespace pr::platform
