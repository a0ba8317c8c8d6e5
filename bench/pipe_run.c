// pipe_run [PRODUCER ARG... ] -- CONSUMER ARG...
//
// Runs PRODUCER with its standard output on a pipe into CONSUMER's standard
// input, CONSUMER's standard output being this program's, and waits for
// both; with nothing before "--", runs CONSUMER alone. Programs are paths
// (no PATH search). Exit status: the consumer's.
//
// The throughput comparison uses it on both sides so each side starts the
// same number of processes: "pipe_run -- plugin" (the plugin starts the
// listing tool itself) against "pipe_run tool -- cat".
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static pid_t start(char** argv, int in_fd, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, STDIN_FILENO);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

static int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  int sep = 1;
  while (sep < argc && strcmp(argv[sep], "--") != 0) ++sep;
  if (sep >= argc - 1) {
    static const char usage[] = "usage: pipe_run [PRODUCER ARG...] -- CONSUMER ARG...\n";
    (void)!write(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  argv[sep] = NULL;
  char** producer = argv + 1;
  char** consumer = argv + sep + 1;
  if (sep == 1) {
    pid_t c = start(consumer, -1, -1);
    return c < 0 ? 127 : wait_for(c);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  pid_t p = start(producer, -1, fds[1]);
  pid_t c = start(consumer, fds[0], -1);
  close(fds[0]);
  close(fds[1]);
  if (p > 0) wait_for(p);
  return c < 0 ? 127 : wait_for(c);
}
