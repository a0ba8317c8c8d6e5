#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/tool.h"

extern char** environ;

namespace pr::platform {

namespace {

// The tool currently running, so that a termination request to the
// program reaches it too: nothing of a request may outlive it.
volatile sig_atomic_t g_child = 0;

void forward_termination(int sig) {
  pid_t child = g_child;
  if (child > 0) {
    // The tool leads its own process group, so whatever it started goes too.
    kill(-child, SIGTERM);
    kill(-child, SIGCONT);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

class TerminationForwarding {
 public:
  TerminationForwarding() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = forward_termination;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old_term_);
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGHUP, &sa, &old_hup_);
  }
  ~TerminationForwarding() {
    g_child = 0;
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
  }

 private:
  struct sigaction old_term_, old_int_, old_hup_;
};

pid_t spawn_tool(char* const* argv, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);

  // The tool starts with default signal handling (the program ignores
  // SIGPIPE and forwards termination) and an empty signal mask.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGHUP);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

ToolRun run_tool(char* const* argv, Out& out) {
  ToolRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;

  TerminationForwarding forwarding;
  // Hold termination back until the tool's pid is known to the handler.
  sigset_t term, saved;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGHUP);
  sigprocmask(SIG_BLOCK, &term, &saved);
  pid_t pid = spawn_tool(argv, fds[1]);
  if (pid > 0) g_child = pid;
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return run;
  }
  run.started = true;

  // Read straight into the answer's block: the tool's bytes are copied once.
  for (;;) {
    size_t avail = 0;
    char* dst = out.space(&avail);
    ssize_t n = read(fds[0], dst, avail);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output, or a read error that ends the copy
    out.commit(static_cast<size_t>(n));
    run.printed += static_cast<uint64_t>(n);
  }
  close(fds[0]);

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid) run.status = status;
  return run;
}

}  // namespace pr::platform
