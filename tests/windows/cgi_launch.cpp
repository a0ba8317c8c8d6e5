// Starts the plugin under Wine the way a Windows web server starts a CGI
// program: with exactly the environment a test gives (Wine adds its own
// variables to every process it starts from Linux), standard input on
// NUL, and this program's standard output and error. Exits with the
// plugin's exit code.
//
//   cgi_launch ENVFILE PROGRAM [ARG...]
//   cgi_launch ENVFILE --terminate PIDFILE CHILDFILE PROGRAM [ARG...]
//   cgi_launch ENVFILE --watch PIDFILE CHILDFILE PROGRAM [ARG...]
//
// ENVFILE holds the variables, UTF-8, each ended by a zero byte. With
// --terminate, once a tool has recorded its pid in PIDFILE and its own
// child's in CHILDFILE, the plugin is ended with TerminateProcess (as a
// web server ends a CGI program that ran out of time); then "tool gone" or
// "tool alive" and "child gone" or "child alive" are printed. With --watch
// the plugin runs to its end, and then the same is printed after its
// answer ("unknown" for a pid that was never recorded).
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::wstring wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string read_all(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void quote_into(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (wchar_t c : arg) {
    if (c == L'"') line += L'\\';
    line += c;
  }
  line += L'"';
}

HANDLE inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which), dup = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return dup;
}

DWORD pid_from(const std::string& path) {
  std::string s = read_all(path.c_str());
  return s.empty() ? 0 : static_cast<DWORD>(std::stoul(s));
}

void say(const std::string& text) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD done = 0;
  WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

// Whether `pid` has ended within the time given; ends it if not.
bool gone(DWORD pid) {
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (p == nullptr) return true;
  bool ended = WaitForSingleObject(p, 10000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(p, 1);
  CloseHandle(p);
  return ended;
}

// "<what> gone", "<what> alive" or "<what> unknown" (no pid recorded).
void report(const char* what, DWORD pid) {
  say(std::string(what) + (pid == 0 ? " unknown\n" : gone(pid) ? " gone\n" : " alive\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int next = 2;
  std::string pid_file, child_file;
  const std::string mode = argv[2];
  const bool terminate = mode == "--terminate";
  if ((terminate || mode == "--watch") && argc >= 6) {
    pid_file = argv[3];
    child_file = argv[4];
    next = 5;
  }
  std::string env = read_all(argv[1]);
  std::wstring block = wide(env);
  block += L'\0';
  block += L'\0';

  std::wstring line;
  for (int i = next; i < argc; ++i) quote_into(line, wide(argv[i]));
  std::wstring app = wide(argv[next]);

  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
  si.hStdError = inheritable(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(app.c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                      &block[0], nullptr, &si, &pi)) {
    return 3;
  }
  CloseHandle(pi.hThread);
  if (si.hStdOutput != nullptr) CloseHandle(si.hStdOutput);
  if (si.hStdError != nullptr) CloseHandle(si.hStdError);
  CloseHandle(nul);

  if (terminate && !pid_file.empty()) {
    DWORD tool = 0, child = 0;
    for (int i = 0; i < 1000 && (tool == 0 || child == 0); ++i) {
      Sleep(20);
      tool = pid_from(pid_file);
      child = pid_from(child_file);
    }
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    say(tool != 0 && gone(tool) ? "tool gone\n" : "tool alive\n");
    say(child != 0 && gone(child) ? "child gone\n" : "child alive\n");
    CloseHandle(pi.hProcess);
    return 0;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (!pid_file.empty()) {
    report("tool", pid_from(pid_file));
    report("child", pid_from(child_file));
  }
  return static_cast<int>(code);
}
