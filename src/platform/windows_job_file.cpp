#include <windows.h>
#include <winternl.h>

#include <cwchar>

#include "platform/job_file.h"
#include "platform/windows_text.h"

namespace pr::platform {

namespace {

// A UTF-8 path of fewer than 4096 bytes has fewer than 4096 UTF-16 units.
constexpr size_t kWidePathCap = 4096;

HANDLE as_handle(const JobFile& f) { return reinterpret_cast<HANDLE>(f.handle()); }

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

// ---------------------------------------------------------------------
// Opening beneath the home. Each part of the relative path is opened on
// its own, relative to the handle of the directory before it, as the
// kernel's own NtCreateFile allows (the Win32 calls take whole paths
// only), and without following a reparse point: a symbolic link, a
// junction or a mount point below the home counts as absent, even one
// that leads back inside. A lookup relative to a held directory finds
// what that directory holds, whatever happens to the names above it
// meanwhile.

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

NtCreateFileFn nt_create_file() {
  static NtCreateFileFn fn = nullptr;
  if (fn == nullptr) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    // Through void*: the loader hands out every function as one type.
    fn = reinterpret_cast<NtCreateFileFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  }
  return fn;
}

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Room for one part of a relative path (a file name is at most 255 units).
constexpr size_t kPartCap = 512;

// A part that names exactly one entry of its directory: not empty, not "."
// or "..", and nothing the kernel would read as more than a name (a
// separator, or a colon that names a stream of the file).
bool plain_part(const wchar_t* part) {
  if (part[0] == L'\0' || std::wcscmp(part, L".") == 0 || std::wcscmp(part, L"..") == 0) {
    return false;
  }
  return std::wcspbrk(part, L"\\/:") == nullptr;
}

bool is_reparse_point(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return !GetFileInformationByHandle(h, &info) ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the entry `part` of the directory `dir` itself (a reparse point
// is opened, not followed, and then refused): a directory to look further
// in, or the file to read. nullptr when there is none.
HANDLE open_part(HANDLE dir, const wchar_t* part, bool directory, bool list = false) {
  NtCreateFileFn create = nt_create_file();
  if (create == nullptr || !plain_part(part)) return nullptr;
  UNICODE_STRING name;
  name.Buffer = const_cast<wchar_t*>(part);
  name.Length = static_cast<USHORT>(std::wcslen(part) * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attrs;
  // Case-insensitive, as a Win32 open is.
  InitializeObjectAttributes(&attrs, &name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = nullptr;
  const ACCESS_MASK access = directory ? FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE |
                                             (list ? FILE_LIST_DIRECTORY : 0)
                                       : GENERIC_READ | SYNCHRONIZE;
  const ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT |
                        (directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  // Shared for reading, writing and deleting: the runner goes on appending
  // to, renaming and removing its files and directories while they are read.
  if (!NT_SUCCESS(
          create(&h, access, &attrs, &io, nullptr, 0, kShareAll, FILE_OPEN, options, nullptr, 0))) {
    return nullptr;
  }
  if (is_reparse_point(h)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

// The system's own name of the file behind `h` (its volume's device name
// and the path on it, links resolved), or false when it cannot tell.
bool final_name(HANDLE h, wchar_t* out, size_t cap) {
  DWORD n = GetFinalPathNameByHandleW(h, out, static_cast<DWORD>(cap),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  return n > 0 && n < cap;
}

wchar_t g_home_name[2 * kWidePathCap];
wchar_t g_file_name[2 * kWidePathCap];

// A second guard: the opened file's name lies beneath the home's. Where
// the system shows links as reparse points the walk has made sure of it
// already; where it does not (a link it presents as a plain file), this
// still keeps out a file that lies elsewhere. When the system cannot name
// one of them, the walk's rule stands alone.
bool named_beneath(HANDLE home, HANDLE file) {
  if (!final_name(home, g_home_name, 2 * kWidePathCap) ||
      !final_name(file, g_file_name, 2 * kWidePathCap)) {
    return true;
  }
  size_t n = std::wcslen(g_home_name);
  if (n > 0 && g_home_name[n - 1] == L'\\') --n;  // the root of a volume
  return std::wcslen(g_file_name) > n + 1 &&
         CompareStringOrdinal(g_home_name, static_cast<int>(n), g_file_name, static_cast<int>(n),
                              TRUE) == CSTR_EQUAL &&
         g_file_name[n] == L'\\';
}

// Opens the home itself, following links to it: the operator may place
// it anywhere.
HANDLE open_home(const char* home) {
  wchar_t whome[kWidePathCap];
  if (!utf8_to_wide(home, whome, kWidePathCap)) return nullptr;
  wchar_t long_path[kWidePathCap + 8];
  const wchar_t* name = long_form(whome, long_path, kWidePathCap + 8) ? long_path : whome;
  HANDLE h = CreateFileW(name, FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Opens `rel` beneath the home `home`: every directory on the way held
// until the next one is open. With `list`, `rel` is a directory opened
// for listing.
HANDLE open_beneath(HANDLE home, const char* rel, bool list = false) {
  wchar_t wrel[kWidePathCap];
  if (!utf8_to_wide(rel, wrel, kWidePathCap)) return nullptr;
  HANDLE dir = home;
  for (const wchar_t* p = wrel;;) {
    const wchar_t* slash = std::wcschr(p, L'/');
    const size_t len = slash != nullptr ? static_cast<size_t>(slash - p) : std::wcslen(p);
    wchar_t part[kPartCap];
    HANDLE next = nullptr;
    if (len < kPartCap) {
      std::wmemcpy(part, p, len);
      part[len] = L'\0';
      next = open_part(dir, part, slash != nullptr || list, list && slash == nullptr);
    }
    if (dir != home) CloseHandle(dir);
    if (next == nullptr || slash == nullptr) return next;
    dir = next;
    p = slash + 1;
  }
}

}  // namespace

JobFile open_job_file(const char* home, const char* rel) {
  HANDLE dir = open_home(home);
  if (dir == nullptr) return JobFile();
  HANDLE h = open_beneath(dir, rel);
  const bool inside = h != nullptr && named_beneath(dir, h);
  CloseHandle(dir);
  if (h == nullptr) return JobFile();
  // Only a file on disk counts: a device (NUL, CON, a pipe) or a directory
  // is a file that cannot be opened.
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (!inside || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    return JobFile();
  }
  return JobFile(reinterpret_cast<intptr_t>(h), size.QuadPart);
}

bool list_job_dir(const char* home, const char* rel, DirEntryFn each, void* ctx) {
  HANDLE dir = open_home(home);
  if (dir == nullptr) return false;
  HANDLE h = open_beneath(dir, rel, true);
  const bool inside = h != nullptr && named_beneath(dir, h);
  CloseHandle(dir);
  if (h == nullptr) return false;
  if (!inside) {
    CloseHandle(h);
    return false;
  }
  // Entries come in blocks of this size; a name is at most 255 units.
  alignas(8) static unsigned char block[16384];
  char name[3 * 256 + 1];
  FILE_INFO_BY_HANDLE_CLASS ask = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(h, ask, block, sizeof block)) {
    ask = FileFullDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(block + at);
      const int units = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
      const int n = WideCharToMultiByte(CP_UTF8, 0, e->FileName, units, name, sizeof name - 1,
                                        nullptr, nullptr);
      const bool dots = (units == 1 && e->FileName[0] == L'.') ||
                        (units == 2 && e->FileName[0] == L'.' && e->FileName[1] == L'.');
      if (n > 0 && !dots) each(ctx, name, static_cast<size_t>(n));
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  CloseHandle(h);
  return true;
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

void JobFile::close() {
  if (is_open()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace pr::platform
