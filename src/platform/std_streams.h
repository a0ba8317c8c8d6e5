// The standard streams: the answer goes to standard output, byte for
// byte; standard error is left to the runner tools.
#pragma once

#include <cstdint>

#include "output.h"

namespace pr::platform {

// Made once, first thing in main: standard output must take the answer
// exactly as written, a client that goes away must not end the run, and a
// host that gives up on the request (POSIX: SIGTERM, SIGINT, SIGHUP) ends
// it at once with status 0, a runner tool it started ended first.
void prepare_standard_streams();

// Reads and drops up to `most` bytes of standard input (a request's body,
// which the program never uses), giving up after `timeout_ms`. A host that
// hands the program a body expects it taken: some drop the answer of a
// program that ended without reading it, or wait for it while the program
// waits for them.
void discard_input(uint64_t most, int timeout_ms);

// The sink that writes to standard output. A write error (a closed
// output, a client that went away) closes the answer (Out::closed): the
// program reads nothing more and still ends normally. Once a runner tool
// has started, a write waits for a slow reader only within the tool's
// time (POSIX); past it the answer is closed the same way.
Sink standard_output();

}  // namespace pr::platform
