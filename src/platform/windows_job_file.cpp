#include <windows.h>

#include "platform/job_file.h"
#include "platform/windows_text.h"

namespace pr::platform {

namespace {

// A UTF-8 path of fewer than 4096 bytes has fewer than 4096 UTF-16 units.
constexpr size_t kWidePathCap = 4096;

HANDLE as_handle(const JobFile& f) { return reinterpret_cast<HANDLE>(f.handle); }

}  // namespace

JobFile open_job_file(const char* path) {
  JobFile f;
  wchar_t wpath[kWidePathCap];
  if (!utf8_to_wide(path, wpath, kWidePathCap)) return f;
  // Shared for reading, writing and deleting: the runner goes on appending
  // to, renaming and removing the file while it is read.
  HANDLE h =
      CreateFileW(wpath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
