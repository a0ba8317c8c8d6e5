// UTF-8 inside the program, UTF-16 at the Windows system calls: the
// conversions, into fixed buffers of the caller.
#pragma once

#include <windows.h>

#include <cstddef>

namespace pr::platform {

// Converts the terminated UTF-8 text `s` into `out` (capacity `cap`
// UTF-16 units, terminator included). False when it does not fit.
inline bool utf8_to_wide(const char* s, wchar_t* out, size_t cap) {
  if (cap == 0) return false;
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, out, static_cast<int>(cap));
  if (n <= 0) {
    out[0] = L'\0';
    return false;
  }
  return true;
}

}  // namespace pr::platform
