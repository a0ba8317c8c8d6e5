#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "platform/posix_std_streams.h"
#include "platform/std_streams.h"

namespace pr::platform {

namespace {

int g_stdout = STDOUT_FILENO;

// What a signal handler and the writes share: plain values, set before
// they are looked at.
struct OutputState {
  // The answer's time bound (monotonic ms); 0 while there is none.
  int64_t deadline = 0;
  // Standard output's flags while they are changed, to give back: -1 when
  // they are the host's.
  volatile sig_atomic_t saved_flags = -1;
  // A runner tool runs: termination requests are noted, not acted on.
  volatile sig_atomic_t hold = 0;
  volatile sig_atomic_t noted = 0;
};
constinit OutputState g_output;

void restore_output_flags() {
  const int flags = g_output.saved_flags;
  if (flags != -1) fcntl(STDOUT_FILENO, F_SETFL, flags);
}

// Writes all of `data`. With `bounded` (a runner tool's answer, `fd` made
// non-blocking) a full output is waited for within the tool's time;
// without, a write that cannot go on ends the answer.
bool write_all(int fd, const char* data, size_t len, bool bounded) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && bounded && wait_writable(fd)) continue;
      // A closed output or a gone reader; with a bound, also its time being
      // up or the program being asked to end: nothing more can be sent.
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool write_fd(void* ctx, const char* data, size_t len) {
  const int fd = *static_cast<int*>(ctx);
  if (g_output.deadline == 0) return write_all(fd, data, len, false);
  // A runner tool's answer: every write is within its time.
  NonBlockingOutput nonblocking(fd);
  return write_all(fd, data, len, true);
}

}  // namespace

void on_termination(int sig) {
  if (g_output.hold != 0) {
    g_output.noted = sig;
    return;
  }
  restore_output_flags();
  _exit(0);
}

void hold_termination(bool hold) {
  g_output.noted = 0;
  g_output.hold = hold ? 1 : 0;
}

int termination_noted() { return g_output.noted; }

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void bound_output(int64_t deadline_ms) { g_output.deadline = deadline_ms; }

NonBlockingOutput::NonBlockingOutput(int fd) : fd_(fd), flags_(-1) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  // Noted before the change, so that an end meanwhile gives them back.
  if (fd == STDOUT_FILENO) g_output.saved_flags = flags;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    flags_ = flags;
  } else if (fd == STDOUT_FILENO) {
    g_output.saved_flags = -1;
  }
}

NonBlockingOutput::~NonBlockingOutput() {
  if (flags_ == -1) return;
  fcntl(fd_, F_SETFL, flags_);
  if (fd_ == STDOUT_FILENO) g_output.saved_flags = -1;
}

bool wait_writable(int fd) {
  // The wait lets termination requests through, atomically: one that
  // came while they were held is taken here, none is lost in between.
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  for (int sig : kTerminationSignals) sigdelset(&mask, sig);
  for (;;) {
    if (g_output.noted != 0) return false;
    struct timespec limit = {0, 0};
    const struct timespec* wait = nullptr;
    if (g_output.deadline != 0) {
      const int64_t left = g_output.deadline - monotonic_ms();
      if (left <= 0) return false;
      limit.tv_sec = static_cast<time_t>(left / 1000);
      limit.tv_nsec = static_cast<long>(left % 1000) * 1000000;
      wait = &limit;
    }
    struct pollfd p = {fd, POLLOUT, 0};
    const int ready = ppoll(&p, 1, wait, &mask);
    if (ready > 0) {
      // Writable, or an output that failed: the write says which.
      return g_output.noted == 0;
    }
    // A signal or the time: looked at again above.
  }
}

void prepare_standard_streams() {
  // A client that goes away must not end the program by a signal: the
  // answer is dropped and the run still ends with status 0.
  signal(SIGPIPE, SIG_IGN);
  // A host that gives up on the request ends the program, with status 0;
  // a signal the host has the program ignore stays ignored.
  struct sigaction sa;
  sa.sa_handler = on_termination;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = 0;
  for (int sig : kTerminationSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(sig, &sa, nullptr);
    }
  }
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
  const int64_t until = monotonic_ms() + timeout_ms;
  char buf[16384];
  while (most > 0) {
    const int64_t left = until - monotonic_ms();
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
