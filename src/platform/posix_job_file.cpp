#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/job_file.h"

namespace pr::platform {

JobFile open_job_file(const char* path) {
  JobFile f;
  // Non-blocking, so a FIFO in the job directories cannot hold the request
  // up at open; fstat then turns it away.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return f;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return f;
  }
  f.handle = fd;
  f.size = st.st_size;
  return f;
}

int64_t read_job_file(const JobFile& file, char* buf, size_t len, int64_t offset) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file.handle), buf, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void close_job_file(JobFile& file) {
  if (file.is_open()) close(static_cast<int>(file.handle));
  file.handle = -1;
}

}  // namespace pr::platform
