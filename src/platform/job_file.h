// Reading a runner job file: the one platform service the log viewer
// needs. Paths are UTF-8; each platform has its own implementation file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr::platform {

struct JobFile {
  intptr_t handle = -1;  // a descriptor or a handle, -1 when not open
  int64_t size = 0;      // the file's size when it was opened
  bool is_open() const { return handle != -1; }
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

// Reads up to `len` bytes at `offset`. Returns the count read, 0 at the
// end of the file, -1 on an error.
int64_t read_job_file(const JobFile& file, char* buf, size_t len, int64_t offset);

void close_job_file(JobFile& file);

}  // namespace pr::platform
