#include <windows.h>

#include <cwchar>

#include "platform/job_file.h"
#include "platform/windows_text.h"

namespace pr::platform {

namespace {

// A UTF-8 path of fewer than 4096 bytes has fewer than 4096 UTF-16 units.
constexpr size_t kWidePathCap = 4096;

HANDLE as_handle(const JobFile& f) { return reinterpret_cast<HANDLE>(f.handle); }

// Windows opens a path of MAX_PATH units or more only in its \\?\ form,
// which must be a full path with backslashes (a long id under a long
// home gets there). Writes that form of a long `path` into `out`; false
// when the path is short enough as it is, or cannot be made so.
bool long_form(const wchar_t* path, wchar_t* out, size_t cap) {
  wchar_t full[kWidePathCap];
  DWORD n = GetFullPathNameW(path, kWidePathCap, full, nullptr);
  if (n < MAX_PATH || n >= kWidePathCap) return false;
  const wchar_t* prefix = L"\\\\?\\";
  const wchar_t* rest = full;
  if (full[0] == L'\\' && full[1] == L'\\') {
    if (full[2] == L'?' || full[2] == L'.') return false;  // a device or already so
    prefix = L"\\\\?\\UNC\\";  // \\server\share\... is \\?\UNC\server\share\...
    rest = full + 2;
  }
  const size_t prefix_len = std::wcslen(prefix);
  const size_t rest_len = std::wcslen(rest);
  if (prefix_len + rest_len >= cap) return false;
  std::wmemcpy(out, prefix, prefix_len);
  std::wmemcpy(out + prefix_len, rest, rest_len + 1);
  return true;
}

}  // namespace

JobFile open_job_file(const char* path) {
  JobFile f;
  wchar_t wpath[kWidePathCap];
  if (!utf8_to_wide(path, wpath, kWidePathCap)) return f;
  wchar_t long_path[kWidePathCap + 8];
  const wchar_t* name = long_form(wpath, long_path, kWidePathCap + 8) ? long_path : wpath;
  // Shared for reading, writing and deleting: the runner goes on appending
  // to, renaming and removing the file while it is read.
  HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return f;
  // Only a file on disk counts: a device (NUL, CON, a pipe) or a directory
  // is a file that cannot be opened.
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return f;
  }
  f.handle = reinterpret_cast<intptr_t>(h);
  f.size = size.QuadPart;
  return f;
}

int64_t read_job_file(const JobFile& file, char* buf, size_t len, int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD want = len > (1u << 30) ? (1u << 30) : static_cast<DWORD>(len);
  DWORD got = 0;
  if (!ReadFile(as_handle(file), buf, want, &got, &at)) {
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  }
  return got;
}

void close_job_file(JobFile& file) {
  if (file.is_open()) CloseHandle(as_handle(file));
  file.handle = -1;
}

}  // namespace pr::platform
