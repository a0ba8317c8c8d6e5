#include <windows.h>

#include "platform/std_streams.h"

namespace pr::platform {

namespace {

// Straight to the standard output handle: no C runtime stream sits in
// between, so no CR is ever added to a line end.
bool write_handle(void*, const char* data, size_t len) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (len > 0) {
    DWORD chunk = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
    DWORD done = 0;
    // A closed output or a reader that went away: nothing more can be sent.
    if (!WriteFile(h, data, chunk, &done, nullptr) || done == 0) return false;
    data += done;
    len -= done;
  }
  return true;
}

}  // namespace

void prepare_standard_streams() {
  // Nothing to do: writing to a pipe whose reader is gone fails with an
  // error instead of ending the process, and a missing standard handle is
  // never handed out again by a later open.
}

Sink standard_output() { return Sink{write_handle, nullptr}; }

}  // namespace pr::platform
