// A stand-in for the runner's tools while a request is fuzzed. The fuzz
// target copies it into a directory of its own under each tool's name and
// puts that directory on PATH. Every run records what the tool was given,
// its arguments and its whole environment, in <directory>/runs/<pid>:
// each argument as "a" + text + NUL, each environment entry as "e" + text
// + NUL. What it prints then depends on <directory>/mode (one digit):
//   0 (or no file)  one short JSON line
//   1               nothing at all
//   2               one short JSON line, then exit status 3
//   3               one JSON line of about 150 KB
// It is linked statically and without the sanitizers, so that a run
// costs little more than the exec.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

constexpr size_t kRecordCap = 1 << 20;
char g_record[kRecordCap];
size_t g_used = 0;

bool add(char kind, const char* text) {
  const size_t n = std::strlen(text);
  if (g_used + n + 2 > kRecordCap) return false;
  g_record[g_used++] = kind;
  std::memcpy(g_record + g_used, text, n + 1);
  g_used += n + 1;
  return true;
}

bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int, char** argv) {
  char dir[4096];
  const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
  if (n <= 0) return 120;
  dir[n] = '\0';
  char* slash = std::strrchr(dir, '/');
  if (slash == nullptr) return 121;
  *slash = '\0';

  for (char** a = argv; *a != nullptr; ++a) {
    if (!add('a', *a)) return 122;
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!add('e', *e)) return 122;
  }
  char path[4200];
  std::snprintf(path, sizeof path, "%s/runs/%d", dir, static_cast<int>(getpid()));
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return 123;
  const bool recorded = write_all(fd, g_record, g_used);
  close(fd);
  if (!recorded) return 124;

  char mode = '0';
  std::snprintf(path, sizeof path, "%s/mode", dir);
  const int mfd = open(path, O_RDONLY | O_CLOEXEC);
  if (mfd >= 0) {
    if (read(mfd, &mode, 1) != 1) mode = '0';
    close(mfd);
  }
  static const char kLine[] = "{\"ok\":true,\"stub\":1}\n";
  switch (mode) {
    case '1':
      return 0;
    case '2':
      write_all(1, kLine, sizeof kLine - 1);
      return 3;
    case '3': {
      static char big[150000];
      const char head[] = "{\"ok\":true,\"stub\":3,\"pad\":\"";
      std::memcpy(big, head, sizeof head - 1);
      std::memset(big + sizeof head - 1, 'x', sizeof big - sizeof head + 1);
      std::memcpy(big + sizeof big - 3, "\"}\n", 3);
      write_all(1, big, sizeof big);
      return 0;
    }
    default:
      write_all(1, kLine, sizeof kLine - 1);
      return 0;
  }
}
