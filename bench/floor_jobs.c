// The floor of the jobs route: the JSON header block, then the listing
// tool's output, the way the least a program can do it. Built twice:
//   floor_jobs     starts "kestrune-runner-top --once --output-json" with
//                  posix_spawnp (found on PATH, no shell) and gathers header
//                  and output in one 64 KiB block, written when full and at
//                  the end;
//   floor_jobs_sh  (VIA_SHELL) runs the same command line through popen,
//                  i.e. /bin/sh -c, copying in 8 KiB stdio blocks: what a
//                  command interpreter in between costs.
// Both answer only the case measured (a tool that prints something).
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kHeader[] =
    "Content-Type: application/json; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";
#ifdef VIA_SHELL

static const char kCommand[] = "kestrune-runner-top --once --output-json";

int main(void) {
  fwrite(kHeader, 1, sizeof kHeader - 1, stdout);
  FILE* tool = popen(kCommand, "r");
  if (tool == NULL) return 1;
  char block[8192];
  size_t n;
  while ((n = fread(block, 1, sizeof block, tool)) > 0) fwrite(block, 1, n, stdout);
  pclose(tool);
  fflush(stdout);
  return 0;
}

#else

extern char** environ;
static char block[64 * 1024];

static void write_all(const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(STDOUT_FILENO, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= (size_t)n;
  }
}

int main(void) {
  size_t used = sizeof kHeader - 1;
  memcpy(block, kHeader, used);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  char* argv[] = {"kestrune-runner-top", "--once", "--output-json", NULL};
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) return 1;
  close(fds[1]);
  for (;;) {
    if (used == sizeof block) {
      write_all(block, used);
      used = 0;
    }
    ssize_t n = read(fds[0], block + used, sizeof block - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += (size_t)n;
  }
  write_all(block, used);
  close(fds[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

#endif
