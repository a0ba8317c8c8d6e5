#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/std_streams.h"

namespace pr::platform {

namespace {

int g_stdout = STDOUT_FILENO;

bool write_fd(void* ctx, const char* data, size_t len) {
  int fd = *static_cast<int*>(ctx);
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;  // closed output or gone reader: nothing more can be sent
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

void prepare_standard_streams() {
  // A client that goes away must not end the program by a signal: the
  // answer is dropped and the run still ends with status 0.
  signal(SIGPIPE, SIG_IGN);
  // A missing standard descriptor would be handed out again by the next
  // pipe or open, and the answer would end up there. Park /dev/null on it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int nfd = open("/dev/null", O_RDWR);
      if (nfd >= 0 && nfd != fd) close(nfd);
    }
  }
}

void discard_input(uint64_t most, int timeout_ms) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t until = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + timeout_ms;
  char buf[16384];
  while (most > 0) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t left = until - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
    if (left <= 0) return;
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = read(STDIN_FILENO, buf, most < sizeof buf ? most : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    most -= static_cast<uint64_t>(n);
  }
}

Sink standard_output() { return Sink{write_fd, &g_stdout, STDOUT_FILENO}; }

}  // namespace pr::platform
