// Reading a runner job file: the one platform service the log viewer
// needs. Paths are UTF-8; each platform has its own implementation file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr::platform {

// An open job file, or none. The holder owns it: it is closed when the
// holder goes, on every path, and a move hands it on.
class JobFile {
 public:
  JobFile() = default;
  // Takes over an open descriptor or handle (for the platform's own file).
  JobFile(intptr_t handle, int64_t size) : handle_(handle), size_(size) {}
  JobFile(JobFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = -1;
  }
  JobFile& operator=(JobFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      size_ = other.size_;
      other.handle_ = -1;
    }
    return *this;
  }
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;
  ~JobFile() { close(); }

  bool is_open() const { return handle_ != -1; }
  // A descriptor or a handle, -1 when not open.
  intptr_t handle() const { return handle_; }
  // The file's size when it was opened.
  int64_t size() const { return size_; }

 private:
  void close();  // defined with the platform's open

  intptr_t handle_ = -1;
  int64_t size_ = 0;
};

// Opens the file `rel` (a relative path, its parts separated by "/")
// beneath the directory `home`, read-only. The home itself may be reached
// through links; below it, no link may lead outside it (a job could point
// its files at any file the program can read): a path that would leave
// the home counts as a file that does not open. Only a regular file
// counts: a directory, a FIFO, a device or a file that cannot be opened
// gives a JobFile that is not open. The runner may go on writing,
// renaming or removing the file while it is read.
JobFile open_job_file(const char* home, const char* rel);

// Calls `each` with the name (not terminated) of every entry of the
// directory `rel` beneath `home`, "." and ".." left out, in the order the
// system keeps them. The directory is opened as open_job_file opens a
// file: one that is a link leading out of the home does not open. False
// when it does not open; entries added or removed meanwhile may or may not
// be seen. Holds no more memory than one read of the directory.
using DirEntryFn = void (*)(void* ctx, const char* name, size_t len);
bool list_job_dir(const char* home, const char* rel, DirEntryFn each, void* ctx);

// Reads up to `len` bytes at `offset`. Returns the count read, 0 at the
// end of the file, -1 on an error.
int64_t read_job_file(const JobFile& file, char* buf, size_t len, int64_t offset);

}  // namespace pr::platform
