#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/job_file.h"

namespace pr::platform {

namespace {

// Non-blocking, so a FIFO in the job directories cannot hold the request
// up at open; fstat then turns it away.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Room for one part of a relative path.
constexpr size_t kPartCap = 1024;

// The same without the kernel's help: each part opened on its own, and no
// link followed at all. Stricter than need be (a link that stays inside
// the home counts as absent too), but never outside.
int open_walking(int dir, const char* rel, int last_flags) {
  int cur = dir;
  const char* p = rel;
  for (;;) {
    const char* slash = std::strchr(p, '/');
    const size_t len = slash != nullptr ? static_cast<size_t>(slash - p) : std::strlen(p);
    char part[kPartCap];
    if (len == 0 || len >= sizeof part) break;
    std::memcpy(part, p, len);
    part[len] = '\0';
    const int flags = slash != nullptr ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : last_flags;
    const int next = openat(cur, part, flags | O_NOFOLLOW);
    if (cur != dir) close(cur);
    if (next < 0 || slash == nullptr) return next;
    cur = next;
    p = slash + 1;
  }
  if (cur != dir) close(cur);
  return -1;
}

// Opens `rel` beneath `dir` so that no step of its resolution leaves the
// directory: links within it are followed, links out of it (absolute ones
// included) fail.
int open_beneath(int dir, const char* rel, int flags) {
#ifdef SYS_openat2
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(syscall(SYS_openat2, dir, rel, &how, sizeof how));
  // Kernels before 5.6 lack the call; some sandboxes refuse it.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
#endif
  return open_walking(dir, rel, flags);
}

// A path that did not open beneath the home may still stay inside it
// through links the first try does not take: an absolute one, or any at
// all where the kernel cannot help. Where it really leads is looked up,
// and when that is inside the home it is opened again the same safe way,
// along the path without links: a link changed in between cannot lead it
// out either.
int open_through_links(int dir, const char* home, const char* rel, int flags) {
  char real_home[PATH_MAX];
  char path[PATH_MAX];
  char real[PATH_MAX];
  if (realpath(home, real_home) == nullptr) return -1;
  const int n = std::snprintf(path, sizeof path, "%s/%s", home, rel);
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
  if (realpath(path, real) == nullptr) return -1;
  const size_t home_len = std::strlen(real_home);
  const bool root = home_len == 1;  // "/" itself: everything is beneath it
  if (!root && (std::strncmp(real, real_home, home_len) != 0 || real[home_len] != '/')) {
    return -1;
  }
  return open_beneath(dir, real + (root ? 1 : home_len + 1), flags);
}

// Opens `rel` beneath `home` with `flags` for its last part, links out of
// the home refused: -1 when it does not open.
int open_in_home(const char* home, const char* rel, int flags) {
  const int dir = open(home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd = open_beneath(dir, rel, flags);
  // Most lookups miss (a job's file is under one state of five): those
  // cost one call. Only a link the first try would not take costs more.
  if (fd < 0 && errno != ENOENT) fd = open_through_links(dir, home, rel, flags);
  close(dir);
  return fd;
}

}  // namespace

JobFile open_job_file(const char* home, const char* rel) {
  const int fd = open_in_home(home, rel, kFileFlags);
  if (fd < 0) return JobFile();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return JobFile();
  }
  return JobFile(fd, st.st_size);
}

bool list_job_dir(const char* home, const char* rel, DirEntryFn each, void* ctx) {
  const int fd = open_in_home(home, rel, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* e = readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    each(ctx, name, std::strlen(name));
  }
  closedir(d);  // closes `fd` too
  return true;
}

int64_t read_job_file(const JobFile& file, char* buf, size_t len, int64_t offset) {
  for (;;) {
    ssize_t n = pread(static_cast<int>(file.handle()), buf, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void JobFile::close() {
  if (is_open()) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace pr::platform
