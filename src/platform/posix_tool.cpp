#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/posix_std_streams.h"
#include "platform/tool.h"

extern char** environ;

namespace pr::platform {

namespace {

// How long a tool asked to end (SIGTERM) has before it is killed.
constexpr int kGraceMs = 1000;

// The size asked for the tool's pipe, and the most a relay moves per call.
constexpr size_t kRelayChunk = 1024 * 1024;

// ---------------------------------------------------------------------
// The tool's environment: what a runner tool needs to find its programs,
// its home and its locale, and nothing of the request. The request's
// variables carry the password (BOT_PASSWORD, X-Bot-Password,
// Authorization, the query string's pwd) and client-chosen values such as
// HTTP_PROXY, which many programs obey.

constexpr const char* kPassedVariables[] = {"PATH", "QZ_RUNNER_HOME", "LOCALAPPDATA", "HOME",
                                            "USER", "LANG",           "TZ",           "TMPDIR"};

bool named(const char* entry, const char* name) {
  const size_t n = std::strlen(name);
  return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

bool passed_on(const char* entry) {
  if (std::strncmp(entry, "LC_", 3) == 0 && std::strchr(entry, '=') != nullptr) return true;
  for (const char* name : kPassedVariables) {
    if (named(entry, name)) return true;
  }
  return false;
}

// Far more than the allowed names and the locale categories together.
constexpr int kMaxPassed = 64;

void clean_environment(char** out) {
  int n = 0;
  for (char** e = environ; e != nullptr && *e != nullptr && n < kMaxPassed; ++e) {
    if (passed_on(*e)) out[n++] = *e;
  }
  out[n] = nullptr;
}

// ---------------------------------------------------------------------
// Finding the tool: the bare name in each PATH directory in order, as the
// command interpreter does (the default search path when PATH is unset).

constexpr size_t kToolPathCap = 4096;

bool find_tool(const char* name, char* out) {
  if (std::strchr(name, '/') != nullptr) {
    if (std::strlen(name) >= kToolPathCap) return false;
    std::strcpy(out, name);
    return access(out, X_OK) == 0;
  }
  const char* path = nullptr;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (named(*e, "PATH")) path = *e + 5;
  }
  if (path == nullptr) path = "/bin:/usr/bin";
  const size_t name_len = std::strlen(name);
  for (const char* dir = path;;) {
    const char* end = std::strchr(dir, ':');
    if (end == nullptr) end = dir + std::strlen(dir);
    size_t dir_len = static_cast<size_t>(end - dir);
    const char* d = dir_len == 0 ? "." : dir;  // an empty entry is the current directory
    if (dir_len == 0) dir_len = 1;
    if (dir_len + 1 + name_len < kToolPathCap) {
      std::memcpy(out, d, dir_len);
      out[dir_len] = '/';
      std::memcpy(out + dir_len + 1, name, name_len + 1);
      struct stat st;
      if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return true;
    }
    if (*end == '\0') return false;
    dir = end + 1;
  }
}

// ---------------------------------------------------------------------
// Starting the tool. It runs in a process group of its own, so that it
// and whatever it starts can be ended together, and it is killed by the
// kernel when the program dies, however the program dies (a host that
// kills it outright gives no chance to pass anything on).

struct Child {
  const char* path;
  char* const* argv;
  char* const* envp;
  int stdout_fd;
  pid_t parent;
  volatile int exec_errno;
};

// Runs in the new process, sharing the program's memory until exec
// (CLONE_VM | CLONE_VFORK), so it makes only plain system calls.
int child_main(void* arg) {
  Child* c = static_cast<Child*>(arg);
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have died between the clone and the prctl.
  if (getppid() != c->parent) _exit(127);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(c->stdout_fd, STDOUT_FILENO) < 0) {
    c->exec_errno = errno != 0 ? errno : EBADF;
    _exit(127);
  }
  // Default handling for what the program catches or ignores, and no
  // signal held back: the tool starts as if from a shell.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : kTerminationSignals) sigaction(sig, &dfl, nullptr);
  sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(c->path, c->argv, c->envp);
  c->exec_errno = errno;
  _exit(127);
}

// Room for the new process's stack until it calls exec: a few plain
// system calls need little. It is memory of its own, never the program's
// stack: the program's later frames must not land where the new process
// ran (a sanitizer's book-keeping of that stack would be stale there).
constexpr size_t kChildStack = 16 * 1024;

pid_t spawn_tool(const char* path, char* const* argv, char* const* envp, int stdout_fd) {
  alignas(16) static char stack[kChildStack];
  Child c{path, argv, envp, stdout_fd, getpid(), 0};
  // Every signal is held while the new process shares the program's
  // memory: a handler must not run there.
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  pid_t pid = clone(child_main, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &c);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return -1;
  if (c.exec_errno != 0) {
    // It never became the tool: collect it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

// ---------------------------------------------------------------------
// Time and waiting.

// A descriptor that becomes readable when the process ends, or -1 where
// the kernel has none (before Linux 5.3).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct Tool {
  pid_t pid = -1;
  int pidfd = -1;
  bool exited = false;  // it has ended; not collected yet, so its pid stays its own
};

// Looks whether the tool has ended, leaving it to be collected: until
// then its process group cannot be taken by another process, so killing
// the group stays safe.
bool has_exited(Tool& t) {
  if (!t.exited) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(t.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == t.pid) {
      t.exited = true;
    }
  }
  return t.exited;
}

// Waits up to `ms` for the tool to end; true when it has. A termination
// request cuts the wait short (the caller looks at it).
bool wait_for_end(Tool& t, int ms, const sigset_t* unblocked) {
  if (has_exited(t)) return true;
  if (t.pidfd >= 0) {
    struct pollfd p = {t.pidfd, POLLIN, 0};
    struct timespec limit = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    ppoll(&p, 1, &limit, unblocked);
    return has_exited(t);
  }
  // No descriptor to wait on: look every few milliseconds.
  const int64_t until = monotonic_ms() + ms;
  while (!has_exited(t) && termination_noted() == 0 && monotonic_ms() < until) {
    struct timespec step = {0, 5 * 1000000};
    ppoll(nullptr, 0, &step, unblocked);
  }
  return t.exited;
}

// Kills what is left in the tool's process group and collects the tool;
// returns its wait status.
int collect(Tool& t) {
  kill(-t.pid, SIGKILL);
  int status = -1;
  while (waitpid(t.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Ends the tool and everything in its process group: asked first
// (SIGTERM), killed after the grace (SIGKILL), and collected.
void end_tool(Tool& t, const sigset_t* unblocked) {
  kill(-t.pid, SIGTERM);
  kill(-t.pid, SIGCONT);
  const int64_t until = monotonic_ms() + kGraceMs;
  for (int64_t left; !t.exited && (left = until - monotonic_ms()) > 0;) {
    wait_for_end(t, static_cast<int>(left), unblocked);
  }
  // Whatever it started, and the tool itself if it did not listen, is
  // killed when it is collected.
}

constexpr size_t kSignalCount = sizeof kTerminationSignals / sizeof kTerminationSignals[0];

}  // namespace

struct ToolStream::State {
  Tool tool;
  int rfd = -1;
  int64_t deadline = 0;
  bool started = false;
  bool finished = false;
  bool ended = false;  // the program ended it (its time was up, or ours)
  uint64_t printed = 0;
  // The program's own signal handling, given back when the tool is done.
  struct sigaction old[kSignalCount];
  sigset_t saved;
  // The mask a wait runs with: termination requests let through.
  sigset_t unblocked;
};

namespace {

// The program's own handling of termination requests, as it was before
// the tool started. A request noted meanwhile is passed on to it once the
// tool is gone: the program's handler ends the program with status 0 (a
// program that never set one ends by the signal, one that ignores it
// carries on).
void give_back_signals(ToolStream::State& st) {
  const int sig = termination_noted();
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kTerminationSignals[i], &st.old[i], nullptr);
  }
  hold_termination(false);
  sigprocmask(SIG_SETMASK, &st.saved, nullptr);
  if (sig != 0) raise(sig);
}

}  // namespace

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
  char path[kToolPathCap];
  if (!find_tool(argv[0], path)) return false;
  char* envp[kMaxPassed + 1];
  clean_environment(envp);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;

  // A termination request is noted and acted on while the tool runs; it
  // is held back except while waiting (for the tool's bytes, for the
  // answer's reader, for the tool's end), where ppoll takes it
  // atomically, so none is lost between a look and a wait.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_termination;
  sigfillset(&sa.sa_mask);
  hold_termination(true);
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kTerminationSignals[i], &sa, &st.old[i]);
  sigset_t term;
  sigemptyset(&term);
  for (int sig : kTerminationSignals) sigaddset(&term, sig);
  sigprocmask(SIG_BLOCK, &term, &st.saved);
  st.unblocked = st.saved;
  for (int sig : kTerminationSignals) sigdelset(&st.unblocked, sig);

  st.tool.pid = spawn_tool(path, argv, envp, fds[1]);
  close(fds[1]);
  if (st.tool.pid < 0) {
    close(fds[0]);
    give_back_signals(st);
    return false;
  }
  st.started = true;
  st.rfd = fds[0];
  // A larger pipe: a long listing moves in fewer, larger steps. The system
  // may refuse; the default then stays.
  fcntl(st.rfd, F_SETPIPE_SZ, static_cast<int>(kRelayChunk));
  st.tool.pidfd = open_pidfd(st.tool.pid);
  if (st.tool.pidfd >= 0) fcntl(st.tool.pidfd, F_SETFD, FD_CLOEXEC);
  st.deadline = monotonic_ms() + timeout_ms;
  // The tool's time covers the whole answer: the writes of what it prints
  // (and of what follows) wait for a slow reader no longer than that.
  bound_output(st.deadline);
  return true;
}

namespace {

// Waits until the tool's output can be read (or has ended). False when its
// time is up or the program is asked to end first: the tool is then
// marked to be ended.
bool wait_readable(ToolStream::State& st);

void close_output(ToolStream::State& st);

}  // namespace

size_t ToolStream::read(char* buf, size_t cap) {
  State& st = *state();
  while (st.rfd >= 0 && wait_readable(st)) {
    const ssize_t n = ::read(st.rfd, buf, cap);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output, or a read error that ends it
    st.printed += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
  close_output(st);
  return 0;
}

ToolStream::Relay ToolStream::relay(intptr_t handle) {
  State& st = *state();
  const int out = static_cast<int>(handle);
  bool moved = false;
  Relay result = kRelayDone;
  // No move may block: a reader that takes the answer slowly, or not at
  // all, is waited for only within the tool's time and gives way to a
  // termination request, as the wait for the tool's bytes does.
  NonBlockingOutput nonblocking(out);
  while (st.rfd >= 0 && wait_readable(st)) {
    const ssize_t n = splice(st.rfd, nullptr, out, nullptr, kRelayChunk,
                             SPLICE_F_MOVE | SPLICE_F_MORE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      st.printed += static_cast<uint64_t>(n);
      moved = true;
      continue;
    }
    if (n == 0) break;  // the end of the tool's output
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // The tool's bytes are there (wait_readable), so the answer's output
      // is full: wait until it takes more.
      if (!wait_writable(out)) {
        st.ended = true;  // its time is up, or the program's
        break;
      }
      continue;
    }
    // An output splice cannot write to (a terminal, a file opened for
    // appending): the caller copies instead, as long as nothing moved.
    if (!moved && (errno == EINVAL || errno == ENOSYS)) return kRelayUnsupported;
    result = kRelayOutputGone;  // the reader went away (or the output failed)
    break;
  }
  close_output(st);
  return result;
}

namespace {

bool wait_readable(ToolStream::State& st) {
  // The wait for the tool's bytes gives way to the deadline and to a
  // termination request.
  while (!st.ended) {
    const int64_t left = st.deadline - monotonic_ms();
    if (termination_noted() != 0 || left <= 0) {
      st.ended = true;
      break;
    }
    struct pollfd p = {st.rfd, POLLIN, 0};
    struct timespec limit = {static_cast<time_t>(left / 1000),
                             static_cast<long>(left % 1000) * 1000000};
    if (ppoll(&p, 1, &limit, &st.unblocked) > 0) return true;
    // A signal or the deadline: looked at again above.
  }
  return false;
}

void close_output(ToolStream::State& st) {
  if (st.rfd >= 0) {
    close(st.rfd);
    st.rfd = -1;
  }
}

}  // namespace

ToolRun ToolStream::finish() {
  State& st = *state();
  ToolRun run;
  if (!st.started || st.finished) return run;
  st.finished = true;
  run.started = true;
  run.printed = st.printed;
  close_output(st);
  // The tool may have closed its output and still not end by itself.
  while (!st.ended && !st.tool.exited) {
    const int64_t left = st.deadline - monotonic_ms();
    if (termination_noted() != 0 || left <= 0) {
      st.ended = true;
      break;
    }
    wait_for_end(st.tool, static_cast<int>(left), &st.unblocked);
  }
  if (st.ended) end_tool(st.tool, &st.unblocked);
  // Whatever the tool left running in its group goes with it.
  const int status = collect(st.tool);
  if (st.tool.pidfd >= 0) close(st.tool.pidfd);
  const int sig = termination_noted();
  run.terminated = sig != 0;
  run.timed_out = st.ended && sig == 0;
  if (!st.ended) run.status = status;

  // The tool is gone; the program now ends as it was asked to.
  give_back_signals(st);
  return run;
}

}  // namespace pr::platform
