// maxrss PROGRAM [ARG...]: runs PROGRAM (a path, no PATH search) with the
// caller's environment, standard input from /dev/null and standard output
// on /dev/null, waits for it and prints "<peak resident KiB> <wait status>".
//
// The kernel reports the peak of the child and of every descendant it
// waited for (a runner tool the plugin started counts). A fork starts the
// child with a copy of this program's touched pages, which then sets the
// lowest value the child can report: this launcher is linked statically
// and touches almost nothing before the fork, so that floor stays far
// below anything measured. Run it on a one-write static program to see it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    static const char usage[] = "usage: maxrss PROGRAM [ARG...]\n";
    (void)!write(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    close(in);
    close(out);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  printf("%ld %d\n", ru.ru_maxrss, status);
  return 0;
}
