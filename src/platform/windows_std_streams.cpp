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

void discard_input(uint64_t most, int timeout_ms) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  const DWORD type = GetFileType(in);
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_DISK) return;
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  char buf[16384];
  while (most > 0 && GetTickCount64() < until) {
    DWORD ready = sizeof buf;
    if (type == FILE_TYPE_PIPE) {
      // A pipe is read only once bytes are there, so the wait keeps its
      // limit.
      ready = 0;
      if (!PeekNamedPipe(in, nullptr, 0, nullptr, &ready, nullptr)) return;
      if (ready == 0) {
        Sleep(5);
        continue;
      }
    }
    DWORD want = static_cast<DWORD>(most < ready ? most : ready);
    if (want > sizeof buf) want = sizeof buf;
    DWORD got = 0;
    if (!ReadFile(in, buf, want, &got, nullptr) || got == 0) return;
    most -= got;
  }
}

Sink standard_output() { return Sink{write_handle, nullptr}; }

}  // namespace pr::platform
