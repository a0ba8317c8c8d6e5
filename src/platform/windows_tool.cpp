#include <windows.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "platform/tool.h"
#include "platform/windows_text.h"

namespace pr::platform {

namespace {

constexpr size_t kMaxVar = 32768;  // an environment value and its terminator
constexpr size_t kLineCap = 1024;  // a command line: its words joined by spaces
constexpr size_t kPathCap = 4096;  // a tool's full file name

// Zeroed arrays, not initialised at start-up: PATH and PATHEXT are read
// only when a tool is started.
wchar_t g_path[kMaxVar];
wchar_t g_pathext[kMaxVar];

bool read_var(const wchar_t* name, wchar_t* out, size_t cap) {
  DWORD n = GetEnvironmentVariableW(name, out, static_cast<DWORD>(cap));
  return n > 0 && n < cap;
}

bool same_ext(const wchar_t* ext, size_t len, const wchar_t* want) {
  return len == std::wcslen(want) && _wcsnicmp(ext, want, len) == 0;
}

// Only programs are started. Windows runs .bat and .cmd files through
// cmd.exe whatever it is asked, and cmd.exe reads the arguments as its
// own syntax; such a tool is never run, even where PATHEXT lists it.
bool runnable(const wchar_t* ext, size_t len) {
  return same_ext(ext, len, L".exe") || same_ext(ext, len, L".com");
}

// Finds `name` the way the command interpreter does, in the PATH
// directories in order, trying the PATHEXT extensions in order in each, but
// taking only programs; the current directory is not searched.
bool find_tool(const wchar_t* name, wchar_t* out, size_t cap) {
  if (!read_var(L"PATH", g_path, kMaxVar)) return false;
  if (!read_var(L"PATHEXT", g_pathext, kMaxVar)) {
    std::wcscpy(g_pathext, L".COM;.EXE;.BAT;.CMD");
  }
  const size_t name_len = std::wcslen(name);
  for (const wchar_t* dir = g_path; *dir != L'\0';) {
    const wchar_t* dir_end = std::wcschr(dir, L';');
    if (dir_end == nullptr) dir_end = dir + std::wcslen(dir);
    const wchar_t* d = dir;
    size_t dir_len = static_cast<size_t>(dir_end - dir);
    if (dir_len >= 2 && d[0] == L'"' && d[dir_len - 1] == L'"') {  // a quoted entry
      ++d;
      dir_len -= 2;
    }
    for (const wchar_t* ext = g_pathext; dir_len > 0 && *ext != L'\0';) {
      const wchar_t* ext_end = std::wcschr(ext, L';');
      if (ext_end == nullptr) ext_end = ext + std::wcslen(ext);
      const size_t ext_len = static_cast<size_t>(ext_end - ext);
      if (runnable(ext, ext_len) && dir_len + 1 + name_len + ext_len < cap) {
        size_t n = dir_len;
        std::wmemcpy(out, d, dir_len);
        if (out[n - 1] != L'\\' && out[n - 1] != L'/') out[n++] = L'\\';
        std::wmemcpy(out + n, name, name_len);
        n += name_len;
        std::wmemcpy(out + n, ext, ext_len);
        out[n + ext_len] = L'\0';
        DWORD attr = GetFileAttributesW(out);
        if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
      }
      ext = *ext_end == L';' ? ext_end + 1 : ext_end;
    }
    dir = *dir_end == L';' ? dir_end + 1 : dir_end;
  }
  return false;
}

// The words joined by single spaces: the ids and names in them need no
// quoting.
bool join_words(char* const* argv, char* out, size_t cap) {
  size_t n = 0;
  for (int i = 0; argv[i] != nullptr; ++i) {
    size_t len = std::strlen(argv[i]);
    if (n + (i > 0 ? 1 : 0) + len >= cap) return false;
    if (i > 0) out[n++] = ' ';
    std::memcpy(out + n, argv[i], len);
    n += len;
  }
  out[n] = '\0';
  return true;
}

// A job whose last handle, the program's, closes when the program ends
// however it ends: the tool and everything it started end with it.
HANDLE make_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

struct Started {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

// Starts the tool suspended with exactly the handles it needs (standard
// input on NUL, standard output on `out_pipe`, standard error inherited)
// inherited, puts it in its job, and lets it run.
Started start(const wchar_t* app, wchar_t* line, HANDLE out_pipe) {
  Started s;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return s;
  HANDLE err = nullptr;
  HANDLE own_err = GetStdHandle(STD_ERROR_HANDLE);
  if (own_err == nullptr || own_err == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), own_err, GetCurrentProcess(), &err, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    err = nullptr;  // no standard error of its own: the tool's goes to NUL
  }
  HANDLE handles[3] = {nul, out_pipe, err};
  const DWORD count = err != nullptr ? 3 : 2;

  alignas(16) unsigned char attr_space[256];
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_space);
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  bool attrs_ready =
      attr_size <= sizeof attr_space && InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
  bool ok =
      attrs_ready && UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                               count * sizeof(HANDLE), nullptr, nullptr);
  HANDLE job = ok ? make_job() : nullptr;
  PROCESS_INFORMATION pi = {};
  if (job != nullptr) {
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = out_pipe;
    si.StartupInfo.hStdError = err != nullptr ? err : nul;
    si.lpAttributeList = attrs;
    ok = CreateProcessW(app, line, nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &si.StartupInfo, &pi);
    if (ok && !AssignProcessToJobObject(job, pi.hProcess)) {
      // A tool outside the job could outlive the program: not run at all.
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      ok = false;
    }
    if (ok) {
      ResumeThread(pi.hThread);
      CloseHandle(pi.hThread);
      s.process = pi.hProcess;
      s.job = job;
    } else {
      CloseHandle(job);
    }
  }
  if (attrs_ready) DeleteProcThreadAttributeList(attrs);
  CloseHandle(nul);
  if (err != nullptr) CloseHandle(err);
  return s;
}

}  // namespace

ToolRun run_tool(char* const* argv, Out& out) {
  ToolRun run;
  char line8[kLineCap];
  wchar_t line[kLineCap];
  wchar_t name[kLineCap];
  wchar_t app[kPathCap];
  if (!join_words(argv, line8, sizeof line8) || !utf8_to_wide(line8, line, kLineCap) ||
      !utf8_to_wide(argv[0], name, kLineCap) || !find_tool(name, app, kPathCap)) {
    return run;
  }

  // Neither end is inheritable; the write end is made so for the one
  // child that gets it through the handle list.
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) return run;
  Started tool = SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)
                     ? start(app, line, write_end)
                     : Started{};
  CloseHandle(write_end);
  if (tool.process == nullptr) {
    CloseHandle(read_end);
    return run;
  }
  run.started = true;

  // Read straight into the answer's block: the tool's bytes are copied once.
  for (;;) {
    size_t avail = 0;
    char* dst = out.space(&avail);
    DWORD n = 0;
    // The end of the output (a broken pipe) or a read error ends the copy.
    if (!ReadFile(read_end, dst, static_cast<DWORD>(avail), &n, nullptr)) break;
    out.commit(n);
    run.printed += n;
  }
  CloseHandle(read_end);

  DWORD code = 0;
  if (WaitForSingleObject(tool.process, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(tool.process, &code)) {
    run.status = static_cast<int>(code);
  }
  CloseHandle(tool.process);
  // Whatever the tool left running ends here, with its job.
  CloseHandle(tool.job);
  return run;
}

}  // namespace pr::platform
