#include "platform/env.h"

#include <windows.h>

#include <cstddef>

namespace pr::platform {

const char kDefaultHomeTail[] = "\\kestrune\\runner";

namespace {

// The longest value a Windows environment variable holds, in UTF-16 units.
constexpr size_t kMaxValue = 32767;
// Every value one run reads, converted to UTF-8 (at most 3 bytes per
// unit). Plain zeroed arrays: nothing runs or allocates before main.
constexpr size_t kMaxValues = 20;
constexpr size_t kArenaCap = kMaxValues * (kMaxValue * 3 + 1);
wchar_t g_wide[kMaxValue + 1];
char g_arena[kArenaCap];
size_t g_used = 0;

}  // namespace

const char* env_get(const char* name) {
  wchar_t wname[64];
  int len = MultiByteToWideChar(CP_UTF8, 0, name, -1, wname, 64);
  if (len <= 0) return nullptr;
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname, g_wide, kMaxValue + 1);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
  if (n > kMaxValue) return nullptr;  // cannot happen: no value is longer
  size_t room = kArenaCap - g_used;
  if (room < static_cast<size_t>(n) * 3 + 1) return nullptr;
  char* dst = g_arena + g_used;
  int bytes = 0;
  if (n > 0) {
    bytes = WideCharToMultiByte(CP_UTF8, 0, g_wide, static_cast<int>(n), dst,
                                static_cast<int>(room - 1), nullptr, nullptr);
    if (bytes <= 0) return nullptr;
  }
  dst[bytes] = '\0';
  g_used += static_cast<size_t>(bytes) + 1;
  return dst;
}

}  // namespace pr::platform
