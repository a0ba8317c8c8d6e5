// A stand-in runner tool for the CGI suite, built for Linux and for
// Windows. Copied into a test's tools/ folder under a tool's name, it does
// what the file of the same name with ".stub" in place of any ".exe"
// says, one step per line ("step argument"), in order:
//   out FILE      print FILE (beside the stub) byte for byte
//   fill N C      print N times the byte C
//   err TEXT      print TEXT on standard error
//   args          record the arguments, each followed by "|", in NAME.args
//   stdin         read standard input to its end and print "stdin=<bytes>"
//   env NAME      print the variable NAME's value, or "(unset)"
//   hang          record its pid in NAME.pid, start a copy of itself that
//                 records its own in NAME.child, then wait forever
//   crash         end at once, as if killed
//   exit N        end with exit code N
//   churn N A B   N times: append a line to A, rename A to B and back;
//                 then print "moved=<renames that worked> failed=<others>"
//   jobs N LEN    print N job objects, comma-separated, each in state done
//                 with an agent's name of LEN bytes: its number, then "x"s
//                 (made as they are printed, so no name is ever held)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

std::string self_path() {
#ifdef _WIN32
  wchar_t w[4096];
  DWORD n = GetModuleFileNameW(nullptr, w, 4096);
  char u[16384];
  int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), u, sizeof u, nullptr, nullptr);
  return std::string(u, len > 0 ? static_cast<size_t>(len) : 0);
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
#endif
}

void write_out(const char* data, size_t len, bool to_err = false) {
#ifdef _WIN32
  HANDLE h = GetStdHandle(to_err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (len > 0) {
    DWORD done = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(len), &done, nullptr) || done == 0) return;
    data += done;
    len -= done;
  }
#else
  int fd = to_err ? 2 : 1;
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
#endif
}

void write_out(const std::string& s, bool to_err = false) { write_out(s.data(), s.size(), to_err); }

long own_pid() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

// Written whole under another name, then renamed, so that a reader never
// sees half of it.
void save(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
#ifdef _WIN32
  MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
  std::rename(tmp.c_str(), path.c_str());
#endif
}

[[noreturn]] void wait_forever() {
  for (;;) {
#ifdef _WIN32
    Sleep(1000);
#else
    pause();
#endif
  }
}

// A copy of this program that records its pid in `pid_file` and waits.
void start_child(const std::string& self, const std::string& pid_file) {
#ifdef _WIN32
  std::wstring line = L"stub --child \"";
  wchar_t w[4096];
  MultiByteToWideChar(CP_UTF8, 0, pid_file.c_str(), -1, w, 4096);
  line += w;
  line += L"\"";
  wchar_t app[4096];
  MultiByteToWideChar(CP_UTF8, 0, self.c_str(), -1, app, 4096);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(app, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  pid_t pid;
  char* argv[] = {const_cast<char*>("stub"), const_cast<char*>("--child"),
                  const_cast<char*>(pid_file.c_str()), nullptr};
  posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) {
    save(argv[2], std::to_string(own_pid()));
    wait_forever();
  }
  const std::string self = self_path();
  std::string base = self;
  if (base.size() > 4) {
    std::string ext = base.substr(base.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".exe" || ext == ".com") base.resize(base.size() - 4);
  }
  const size_t slash = base.find_last_of("/\\");
  const std::string dir = base.substr(0, slash + 1);

  std::ifstream steps(base + ".stub", std::ios::binary);
  std::string line;
  while (std::getline(steps, line)) {
    const size_t sp = line.find(' ');
    const std::string step = line.substr(0, sp);
    const std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (step == "out") {
      std::ifstream f(dir + arg, std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      write_out(ss.str());
    } else if (step == "fill") {
      size_t n = std::strtoull(arg.c_str(), nullptr, 10);
      std::string block(65536, arg.back());
      for (; n > 0; n -= n < block.size() ? n : block.size()) {
        write_out(block.data(), n < block.size() ? n : block.size());
      }
    } else if (step == "err") {
      write_out(arg + "\n", true);
    } else if (step == "args") {
      std::string rec;
      for (int i = 1; i < argc; ++i) rec += std::string(argv[i]) + "|";
      save(base + ".args", rec);
    } else if (step == "stdin") {
      size_t total = 0;
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) total += n;
      write_out("stdin=" + std::to_string(total));
    } else if (step == "env") {
      const char* v = std::getenv(arg.c_str());
      write_out(v != nullptr ? v : "(unset)");
    } else if (step == "hang") {
      start_child(self, base + ".child");
      save(base + ".pid", std::to_string(own_pid()));
      wait_forever();
    } else if (step == "crash") {
#ifdef _WIN32
      TerminateProcess(GetCurrentProcess(), 3);
#else
      raise(SIGKILL);
#endif
    } else if (step == "churn") {
      std::istringstream words(arg);
      int times = 0;
      std::string a, b;
      words >> times >> a >> b;
      a = dir + a;
      b = dir + b;
      int moved = 0, failed = 0;
      for (int i = 0; i < times; ++i) {
        std::ofstream(a, std::ios::binary | std::ios::app) << "line " << i << "\n";
        // A rename fails while a reader holds the file without sharing it.
        if (std::rename(a.c_str(), b.c_str()) == 0 && std::rename(b.c_str(), a.c_str()) == 0) {
          ++moved;
        } else {
          ++failed;
        }
      }
      write_out("moved=" + std::to_string(moved) + " failed=" + std::to_string(failed));
    } else if (step == "jobs") {
      std::istringstream words(arg);
      size_t count = 0, len = 0;
      words >> count >> len;
      const std::string xs(65536, 'x');
      for (size_t i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        write_out(std::string(i ? "," : "") + "{\"state\":\"done\",\"agent\":\"" + number);
        for (size_t left = len > number.size() ? len - number.size() : 0; left > 0;) {
          const size_t n = left < xs.size() ? left : xs.size();
          write_out(xs.data(), n);
          left -= n;
        }
        write_out("\"}");
      }
    } else if (step == "exit") {
      return std::atoi(arg.c_str());
    }
  }
  return 0;
}
