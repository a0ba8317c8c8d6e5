#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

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

// ---------------------------------------------------------------------
// The tool's environment: what a runner tool needs to find its programs,
// its home, its locale and the system, and nothing of the request. The
// request's variables carry the password (BOT_PASSWORD, X-Bot-Password,
// Authorization, the query string's pwd) and client-chosen values such as
// HTTP_PROXY, which many programs obey. Names are compared as Windows
// compares them, ignoring case.

constexpr const wchar_t* kPassedVariables[] = {
    L"PATH",   L"QZ_RUNNER_HOME", L"LOCALAPPDATA", L"HOME", L"USER",        L"LANG",   L"TZ",
    L"TMPDIR", L"SystemRoot",     L"TEMP",         L"TMP",  L"USERPROFILE", L"PATHEXT"};

bool same_name(const wchar_t* a, size_t a_len, const wchar_t* b, size_t b_len) {
  return CompareStringOrdinal(a, static_cast<int>(a_len), b, static_cast<int>(b_len), TRUE) ==
         CSTR_EQUAL;
}

bool passed_on(const wchar_t* entry, size_t name_len) {
  if (name_len >= 3 && same_name(entry, 3, L"LC_", 3)) return true;
  for (const wchar_t* name : kPassedVariables) {
    if (same_name(entry, name_len, name, std::wcslen(name))) return true;
  }
  return false;
}

// Room for the passed variables: several of the longest values Windows
// allows (32767 units each), far more than they ever take.
constexpr size_t kEnvBlockCap = 8 * 32768;
wchar_t g_env_block[kEnvBlockCap];

// Fills g_env_block with the passed variables of the program's own
// environment, in its order, as a block for CreateProcessW (each entry
// ended by a zero unit, the block by another). False when they do not fit:
// the tool is then not run rather than run without some of them.
bool clean_environment() {
  wchar_t* all = GetEnvironmentStringsW();
  if (all == nullptr) return false;
  size_t used = 0;
  bool fits = true;
  for (const wchar_t* e = all; *e != L'\0'; e += std::wcslen(e) + 1) {
    // A name may start with "=" (the per-drive current directories).
    const wchar_t* eq = std::wcschr(e + 1, L'=');
    if (eq == nullptr || !passed_on(e, static_cast<size_t>(eq - e))) continue;
    const size_t len = std::wcslen(e) + 1;
    if (used + len + 1 > kEnvBlockCap) {
      fits = false;
      break;
    }
    std::wmemcpy(g_env_block + used, e, len);
    used += len;
  }
  FreeEnvironmentStringsW(all);
  if (used == 0) g_env_block[used++] = L'\0';  // an empty block still ends with two zeros
  g_env_block[used] = L'\0';
  return fits;
}

// ---------------------------------------------------------------------
// The pipe the tool writes to. An anonymous pipe cannot be read with a
// time limit, so it is a named pipe of the program's own: the read end
// overlapped (a read can be waited for with a timeout), the write end
// plain, as a program's standard output expects. The name is new for
// every run, and the first instance of it or nothing, so no other process
// can have made it first; remote clients are refused.

// Writes `value` in hexadecimal at `out`; returns the end.
wchar_t* put_hex(wchar_t* out, uint64_t value) {
  wchar_t digits[16];
  int n = 0;
  do {
    digits[n++] = L"0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

struct Pipe {
  HANDLE read_end = nullptr;   // the program's, overlapped
  HANDLE write_end = nullptr;  // the tool's standard output
};

Pipe make_pipe() {
  static unsigned counter = 0;
  Pipe p;
  for (int attempt = 0; attempt < 4 && p.read_end == nullptr; ++attempt) {
    LARGE_INTEGER tick;
    QueryPerformanceCounter(&tick);
    wchar_t name[96] = L"\\\\.\\pipe\\plugin_runner-";
    wchar_t* end = name + std::wcslen(name);
    end = put_hex(end, GetCurrentProcessId());
    *end++ = L'-';
    end = put_hex(end, ++counter);
    *end++ = L'-';
    end = put_hex(end, static_cast<uint64_t>(tick.QuadPart));
    *end = L'\0';
    HANDLE r = CreateNamedPipeW(
        name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        64 * 1024, 0, nullptr);
    if (r == INVALID_HANDLE_VALUE) continue;  // the name is taken: another one
    // The one instance is taken by this open, so no other process can
    // write into the tool's output.
    HANDLE w = CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) {
      CloseHandle(r);
      continue;
    }
    p.read_end = r;
    p.write_end = w;
  }
  return p;
}

// ---------------------------------------------------------------------
// Starting the tool.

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
// inherited and the environment `env`, puts it in its job, and lets it
// run.
Started start_in_job(const wchar_t* app, wchar_t* line, wchar_t* env, HANDLE out_pipe) {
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
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                            EXTENDED_STARTUPINFO_PRESENT,
                        env, nullptr, &si.StartupInfo, &pi);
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

// ---------------------------------------------------------------------
// Reading the output, within the deadline.

// How long a tool ended with its job has to go, before the program stops
// waiting for it (its job handle, closed then, ends it anyway).
constexpr DWORD kEndWaitMs = 5000;

DWORD ms_until(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

struct ToolStream::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE read_end = nullptr;  // the pipe's, overlapped; null once reading stops
  OVERLAPPED ov = {};         // its reads, with their own event
  ULONGLONG deadline = 0;
  bool started = false;
  bool finished = false;
  bool ended = false;  // its time was up: the program ends it
  uint64_t printed = 0;
};

ToolStream::ToolStream() {
  static_assert(sizeof(State) <= sizeof storage_, "ToolStream's room");
  new (storage_) State();
}

ToolStream::~ToolStream() {
  if (state()->started && !state()->finished) finish();
  state()->~State();
}

ToolStream::State* ToolStream::state() { return reinterpret_cast<State*>(storage_); }

bool ToolStream::start(char* const* argv, int timeout_ms) {
  State& st = *state();
  char line8[kLineCap];
  wchar_t line[kLineCap];
  wchar_t name[kLineCap];
  wchar_t app[kPathCap];
  if (st.started || !join_words(argv, line8, sizeof line8) ||
      !utf8_to_wide(line8, line, kLineCap) || !utf8_to_wide(argv[0], name, kLineCap) ||
      !find_tool(name, app, kPathCap) || !clean_environment()) {
    return false;
  }
  st.ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (st.ov.hEvent == nullptr) return false;

  // Neither end is inheritable; the write end is made so for the one
  // child that gets it through the handle list.
  Pipe pipe = make_pipe();
  Started tool;
  if (pipe.read_end != nullptr) {
    if (SetHandleInformation(pipe.write_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      tool = start_in_job(app, line, g_env_block, pipe.write_end);
    }
    CloseHandle(pipe.write_end);
  }
  if (tool.process == nullptr) {
    if (pipe.read_end != nullptr) CloseHandle(pipe.read_end);
    CloseHandle(st.ov.hEvent);
    st.ov.hEvent = nullptr;
    return false;
  }
  st.started = true;
  st.process = tool.process;
  st.job = tool.job;
  st.read_end = pipe.read_end;
  st.deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms);
  return true;
}

size_t ToolStream::read(char* buf, size_t cap) {
  State& st = *state();
  const DWORD want = cap > (1u << 30) ? (1u << 30) : static_cast<DWORD>(cap);
  // The wait for the tool's bytes gives way to the deadline. A read of no
  // bytes (the tool wrote none) is not the end: another one follows.
  while (st.read_end != nullptr && !st.ended) {
    const DWORD left = ms_until(st.deadline);
    if (left == 0) {
      st.ended = true;
      break;
    }
    // The end of the output (a broken pipe) or a read error ends the
    // reading.
    if (!ReadFile(st.read_end, buf, want, nullptr, &st.ov) && GetLastError() != ERROR_IO_PENDING) {
      break;
    }
    const DWORD waited = WaitForSingleObject(st.ov.hEvent, left);
    if (waited != WAIT_OBJECT_0) {
      // `buf` must not be written once this returns: the read is
      // cancelled and its end awaited. It may have finished meanwhile,
      // with bytes that are kept.
      CancelIoEx(st.read_end, &st.ov);
      st.ended = waited == WAIT_TIMEOUT;
    }
    DWORD n = 0;
    if (!GetOverlappedResult(st.read_end, &st.ov, &n, TRUE)) break;
    if (n > 0) {
      st.printed += n;
      return n;
    }
    if (waited != WAIT_OBJECT_0) break;
  }
  if (st.read_end != nullptr) {
    CloseHandle(st.read_end);
    st.read_end = nullptr;
  }
  return 0;
}

// Windows has no call that moves bytes from one pipe to another inside
// the kernel: the caller reads through its block instead.
ToolStream::Relay ToolStream::relay(intptr_t) { return kRelayUnsupported; }

ToolRun ToolStream::finish() {
  State& st = *state();
  ToolRun run;
  if (!st.started || st.finished) return run;
  st.finished = true;
  run.started = true;
  run.printed = st.printed;
  // The tool meets a closed pipe at its next write, and ends as programs
  // do then.
  if (st.read_end != nullptr) {
    CloseHandle(st.read_end);
    st.read_end = nullptr;
  }
  CloseHandle(st.ov.hEvent);
  // The tool may have closed its output and still not end by itself.
  if (!st.ended && WaitForSingleObject(st.process, ms_until(st.deadline)) != WAIT_OBJECT_0) {
    st.ended = true;
  }
  DWORD code = 0;
  if (st.ended) {
    // Past its time: the tool ends with everything it started.
    TerminateJobObject(st.job, 1);
    WaitForSingleObject(st.process, kEndWaitMs);
    run.timed_out = true;
  } else if (GetExitCodeProcess(st.process, &code)) {
    run.status = static_cast<int>(code);
  }
  CloseHandle(st.process);
  // Whatever the tool left running ends here, with its job.
  CloseHandle(st.job);
  return run;
}

}  // namespace pr::platform
