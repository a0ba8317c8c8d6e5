#include "job_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "job_id.h"
#include "json_escape.h"
#include "query.h"
#include "session_key.h"

namespace pr {

namespace {

// Where the runner keeps a job's files, searched in this order. Queued
// jobs have none yet.
constexpr const char* states[] = {"running", "starting", "done", "failed", "killed"};

constexpr size_t kReadChunk = 64 * 1024;

struct OpenedFile {
  int fd = -1;
  off_t size = 0;
};

// Opens a job file for reading. Only regular files count: a directory,
// a FIFO that would block or a device is treated like a missing file.
OpenedFile open_job_file(const char* path) {
  OpenedFile f;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return f;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return f;
  }
  f.fd = fd;
  f.size = st.st_size;
  return f;
}

// Sends the last `window` bytes of the file from `start` as escaped
// text, in chunks, stopping at the first zero byte or the file's end.
void write_window(int fd, off_t start, size_t window, Out& out) {
  char chunk[kReadChunk];
  size_t left = window;
  off_t pos = start;
  while (left > 0) {
    size_t want = left < sizeof chunk ? left : sizeof chunk;
    ssize_t n = pread(fd, chunk, want, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // cut short (the file shrank) or unreadable
    if (write_json_text(out, chunk, static_cast<size_t>(n)) == TextEnd::kZeroByte) break;
    pos += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void runner_home(const RequestEnv& env, char* out, size_t cap) {
  if (env.runner_home != nullptr && env.runner_home[0] != '\0') {
    std::snprintf(out, cap, "%s", env.runner_home);
    return;
  }
  const char* base = env.local_app_data != nullptr ? env.local_app_data : ".";
  std::snprintf(out, cap, "%s/kestrune/runner", base);
}

void act_log(const RequestEnv& env, const char* query, Out& out) {
  json_hdr(out);
  char id[kIdCap];
  if (!read_job_id(query, id, out)) return;
  char view[kViewCap];
  qval(query, "view", view, sizeof view);
  char home[kHomeCap];
  runner_home(env, home, sizeof home);

  char path[kPathCap];
  OpenedFile file;
  const char* state = nullptr;
  if (std::strcmp(view, "events") == 0) {
    char key[kSessionKeyCap];
    session_key(id, key, sizeof key);
    std::snprintf(path, sizeof path, "%s/work/%s/.kestrune/sessions/%s/events.jsonl", home, id,
                  key);
    file = open_job_file(path);
    state = "work";
  } else {
    const char* ext = std::strcmp(view, "trace") == 0 ? "trace.jsonl" : "log";
    for (const char* s : states) {
      std::snprintf(path, sizeof path, "%s/jobs/%s/%s.%s", home, s, id, ext);
      file = open_job_file(path);
      if (file.fd >= 0) {
        state = s;
        break;
      }
    }
  }

  if (file.fd < 0) {
    out.lit("{\"ok\":true,\"id\":\"");
    out.put(id);
    out.lit("\",\"state\":null,\"text\":\"\"}\n");
    return;
  }

  bool truncated = file.size > static_cast<off_t>(kLogWindow);
  off_t start = truncated ? file.size - static_cast<off_t>(kLogWindow) : 0;
  char head[kIdCap + 128];
  int n = std::snprintf(head, sizeof head,
                        "{\"ok\":true,\"id\":\"%s\",\"state\":\"%s\",\"truncated\":%s,"
                        "\"bytes\":%lld,\"text\":\"",
                        id, state, truncated ? "true" : "false", static_cast<long long>(file.size));
  out.put(head, static_cast<size_t>(n));
  write_window(file.fd, start, static_cast<size_t>(file.size - start), out);
  close(file.fd);
  out.lit("\"}\n");
}

}  // namespace pr
