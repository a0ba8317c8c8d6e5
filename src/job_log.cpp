#include "job_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "job_id.h"
#include "json_escape.h"
#include "platform/job_file.h"
#include "query.h"
#include "session_key.h"

namespace pr {

namespace {

// Where the runner keeps a job's files, searched in this order. Queued
// jobs have none yet.
constexpr const char* states[] = {"running", "starting", "done", "failed", "killed"};

constexpr size_t kReadChunk = 64 * 1024;

// Sends the last `window` bytes of the file from `start` as escaped
// text, in chunks, stopping at the first zero byte or the file's end.
void write_window(const platform::JobFile& file, int64_t start, size_t window, Out& out) {
  char chunk[kReadChunk];
  size_t left = window;
  int64_t pos = start;
  while (left > 0) {
    size_t want = left < sizeof chunk ? left : sizeof chunk;
    int64_t n = platform::read_job_file(file, chunk, want, pos);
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
  platform::JobFile file;
  const char* state = nullptr;
  if (std::strcmp(view, "events") == 0) {
    char key[kSessionKeyCap];
    session_key(id, key, sizeof key);
    std::snprintf(path, sizeof path, "%s/work/%s/.kestrune/sessions/%s/events.jsonl", home, id,
                  key);
    file = platform::open_job_file(path);
    state = "work";
  } else {
    const char* ext = std::strcmp(view, "trace") == 0 ? "trace.jsonl" : "log";
    for (const char* s : states) {
      std::snprintf(path, sizeof path, "%s/jobs/%s/%s.%s", home, s, id, ext);
      file = platform::open_job_file(path);
      if (file.is_open()) {
        state = s;
        break;
      }
    }
  }

  if (!file.is_open()) {
    out.lit("{\"ok\":true,\"id\":\"");
    out.put(id);
    out.lit("\",\"state\":null,\"text\":\"\"}\n");
    return;
  }

  bool truncated = file.size > static_cast<int64_t>(kLogWindow);
  int64_t start = truncated ? file.size - static_cast<int64_t>(kLogWindow) : 0;
  char head[kIdCap + 128];
  int n = std::snprintf(head, sizeof head,
                        "{\"ok\":true,\"id\":\"%s\",\"state\":\"%s\",\"truncated\":%s,"
                        "\"bytes\":%lld,\"text\":\"",
                        id, state, truncated ? "true" : "false", static_cast<long long>(file.size));
  out.put(head, static_cast<size_t>(n));
  write_window(file, start, static_cast<size_t>(file.size - start), out);
  platform::close_job_file(file);
  out.lit("\"}\n");
}

}  // namespace pr
