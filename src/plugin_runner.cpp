// plugin_runner: the runner plugin of a node's host application. The host
// starts it once per HTTP request as a CGI program, or with --meta to
// learn its name.

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include "output.h"
#include "request.h"

namespace {

// A missing standard descriptor would be handed out again by the next
// pipe or open, and the answer would end up there. Park /dev/null on it.
void ensure_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int nfd = open("/dev/null", O_RDWR);
      if (nfd >= 0 && nfd != fd) close(nfd);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that goes away must not end the program by a signal: the
  // answer is dropped and the run still ends with status 0.
  signal(SIGPIPE, SIG_IGN);
  ensure_standard_fds();

  int fd = STDOUT_FILENO;
  pr::Out out(pr::fd_sink(&fd));

  if (argc > 1 && pr::answer_cli_query(argv[1], out)) return 0;
  if (std::getenv("QZ_PLUGIN_META") != nullptr) {
    pr::write_meta(out);
    return 0;
  }
  pr::handle_request(pr::request_env_from_process(), out);
  return 0;
}
