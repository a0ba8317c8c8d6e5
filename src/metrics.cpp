#include "metrics.h"

#include <rapidjson/reader.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/tool.h"
#include "process.h"
#include "version.h"

namespace pr {

namespace {

// The six job states, in the order their series are written.
constexpr const char* kStates[] = {"queue", "starting", "running", "done", "failed", "killed"};
constexpr int kStateCount = 6;
constexpr int kQueue = 0;
constexpr int kRunning = 2;

// ---------------------------------------------------------------------
// The document's bytes as a stream, read block by block from the source:
// the parser takes them one at a time, and no more than one block is
// ever held.

constexpr size_t kBlock = 64 * 1024;

class BlockStream {
 public:
  using Ch = char;

  explicit BlockStream(ByteSource source) : source_(source) { refill(); }

  Ch Peek() const { return pos_ < len_ ? buf_[pos_] : '\0'; }
  Ch Take() {
    if (pos_ >= len_) return '\0';
    const Ch c = buf_[pos_++];
    if (pos_ == len_) refill();
    return c;
  }
  size_t Tell() const { return static_cast<size_t>(total_) - len_ + pos_; }
  // Writing is never asked of a stream that is only read.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

  // Reads what the parser left, so that the whole document is counted
  // and the tool is never left writing into a full pipe.
  uint64_t drain() {
    while (len_ > 0) refill();
    return total_;
  }

 private:
  void refill() {
    pos_ = 0;
    len_ = done_ ? 0 : source_.read(source_.ctx, buf_, sizeof buf_);
    if (len_ == 0) done_ = true;
    total_ += len_;
  }

  ByteSource source_;
  size_t len_ = 0;
  size_t pos_ = 0;
  uint64_t total_ = 0;
  bool done_ = false;
  char buf_[kBlock];
};

// ---------------------------------------------------------------------
// What the metrics say, summed up while the document streams past.

struct Summary {
  bool object = false;      // the document is an object
  bool ok = false;          // its "ok" is true
  bool bad_jobs = false;    // "jobs" is not an array
  bool bad_counts = false;  // "counts" is not an object
  double counts[kStateCount] = {};
  double oldest_queued = 0;
  double longest_running = 0;
  // Agents in the order they first appear, up to kMaxAgents, each with a
  // hash of its name to find it by; the rest are summed in `other`.
  std::string agent_names[kMaxAgents];
  uint64_t agent_hashes[kMaxAgents] = {};
  size_t agents = 0;
  uint64_t by_agent[kMaxAgents][kStateCount] = {};
  uint64_t other[kStateCount] = {};
};

bool equals(const char* s, size_t len, const char* word) {
  return len == std::strlen(word) && std::memcmp(s, word, len) == 0;
}

int state_index(const char* s, size_t len) {
  for (int i = 0; i < kStateCount; ++i) {
    if (equals(s, len, kStates[i])) return i;
  }
  return -1;
}

// A number as the document writes it (JSON's grammar, already checked by
// the reader); false when it is not finite.
bool finite_number(const char* s, size_t len, double* v) {
  char text[64];
  if (len >= sizeof text) {
    // Every digit counts towards the number's size (a hundred digits are
    // 1e99, not the first sixty-three of them), so a number this long is
    // read whole, from a copy of its own.
    const std::string whole(s, len);
    *v = std::strtod(whole.c_str(), nullptr);
    return std::isfinite(*v);
  }
  std::memcpy(text, s, len);
  text[len] = '\0';
  *v = std::strtod(text, nullptr);
  return std::isfinite(*v);
}

uint64_t name_hash(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// The parser's events, folded into a Summary as they come: only the
// document's top level, its "counts" and the jobs' own fields are looked
// at; everything deeper is passed over. Numbers arrive as their text and
// are read only where they count.
class Reader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Reader> {
 public:
  explicit Reader(Summary& s) : s_(s) {}

  bool Default() { return scalar(Value{}); }
  bool Bool(bool v) {
    Value x;
    x.is_bool = true;
    x.b = v;
    return scalar(x);
  }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    Value x;
    x.number = s;
    x.len = len;
    return scalar(x);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    Value x;
    x.str = s;
    x.len = len;
    return scalar(x);
  }

  bool StartObject() {
    if (depth_ == 0) {
      s_.object = true;
    } else if (depth_ == 1) {
      if (top_ == Top::kCounts) {
        in_counts_ = true;
      } else if (top_ == Top::kJobs) {
        s_.bad_jobs = true;
      }
    } else if (depth_ == 2 && in_jobs_) {
      in_job_ = true;
      job_state_ = -1;
      job_agent_.clear();
      job_duration_ = -1;
    }
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    if (depth_ == 2 && in_job_) {
      finish_job();
      in_job_ = false;
    } else if (depth_ == 1) {
      in_counts_ = false;
    }
    return true;
  }
  bool StartArray() {
    if (depth_ == 1) {
      if (top_ == Top::kJobs) {
        in_jobs_ = true;
      } else if (top_ == Top::kCounts) {
        s_.bad_counts = true;
      }
    }
    ++depth_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    if (depth_ == 1) in_jobs_ = false;
    return true;
  }
  bool Key(const char* k, rapidjson::SizeType len, bool) {
    if (depth_ == 1) {
      top_ = equals(k, len, "ok")       ? Top::kOk
             : equals(k, len, "jobs")   ? Top::kJobs
             : equals(k, len, "counts") ? Top::kCounts
                                        : Top::kOther;
      // A key given twice counts as its last value, as JSON readers take it;
      // an "ok" whose last value is an array or object is not true.
      if (top_ == Top::kOk) s_.ok = false;
      if (top_ == Top::kJobs) forget_jobs();
      if (top_ == Top::kCounts) {
        for (double& c : s_.counts) c = 0;
        s_.bad_counts = false;
      }
    } else if (depth_ == 2 && in_counts_) {
      count_state_ = state_index(k, len);
    } else if (depth_ == 3 && in_job_) {
      job_key_ = equals(k, len, "state")        ? JobKey::kState
                 : equals(k, len, "agent")      ? JobKey::kAgent
                 : equals(k, len, "duration_s") ? JobKey::kDuration
                                                : JobKey::kOther;
    }
    return true;
  }

 private:
  enum class Top { kOther, kOk, kJobs, kCounts };
  enum class JobKey { kOther, kState, kAgent, kDuration };
  struct Value {
    bool is_bool = false;
    bool b = false;
    const char* number = nullptr;  // the number's text
    const char* str = nullptr;
    size_t len = 0;
  };

  bool scalar(const Value& v) {
    if (depth_ == 1) {
      if (top_ == Top::kOk) s_.ok = v.is_bool && v.b;
      if (top_ == Top::kJobs) s_.bad_jobs = true;
      if (top_ == Top::kCounts) s_.bad_counts = true;
    } else if (depth_ == 2 && in_counts_) {
      double n = 0;
      if (count_state_ >= 0 && v.number != nullptr && finite_number(v.number, v.len, &n)) {
        s_.counts[count_state_] = n;
      }
    } else if (depth_ == 3 && in_job_) {
      switch (job_key_) {
        case JobKey::kState:
          job_state_ = v.str != nullptr ? state_index(v.str, v.len) : -1;
          break;
        case JobKey::kAgent:
          if (v.str != nullptr) {
            job_agent_.assign(v.str, v.len);
          } else {
            job_agent_.clear();
          }
          break;
        case JobKey::kDuration: {
          double n = 0;
          job_duration_ = v.number != nullptr && finite_number(v.number, v.len, &n) ? n : -1;
          break;
        }
        case JobKey::kOther:
          break;
      }
    }
    return true;
  }

  void forget_jobs() {
    s_.bad_jobs = false;
    s_.oldest_queued = 0;
    s_.longest_running = 0;
    for (size_t a = 0; a < s_.agents; ++a) {
      for (uint64_t& n : s_.by_agent[a]) n = 0;
    }
    s_.agents = 0;
    for (uint64_t& n : s_.other) n = 0;
  }

  void finish_job() {
    if (job_state_ < 0) return;
    if (job_duration_ >= 0) {
      if (job_state_ == kQueue && job_duration_ > s_.oldest_queued) {
        s_.oldest_queued = job_duration_;
      }
      if (job_state_ == kRunning && job_duration_ > s_.longest_running) {
        s_.longest_running = job_duration_;
      }
    }
    const uint64_t h = name_hash(job_agent_);
    for (size_t a = 0; a < s_.agents; ++a) {
      if (s_.agent_hashes[a] == h && s_.agent_names[a] == job_agent_) {
        ++s_.by_agent[a][job_state_];
        return;
      }
    }
    if (s_.agents < kMaxAgents) {
      s_.agent_names[s_.agents] = job_agent_;
      s_.agent_hashes[s_.agents] = h;
      ++s_.by_agent[s_.agents][job_state_];
      ++s_.agents;
    } else {
      ++s_.other[job_state_];
    }
  }

  Summary& s_;
  int depth_ = 0;
  Top top_ = Top::kOther;
  bool in_jobs_ = false;
  bool in_counts_ = false;
  bool in_job_ = false;
  int count_state_ = -1;
  JobKey job_key_ = JobKey::kOther;
  int job_state_ = -1;
  std::string job_agent_;
  double job_duration_ = -1;
};

// ---------------------------------------------------------------------
// The exposition.

// The shortest of 15 or 17 significant digits that reads back as the same
// double: 120.5 stays "120.5", 0.1 stays "0.1".
void put_number(Out& out, double v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.15g", v);
  if (std::strtod(buf, nullptr) != v) n = std::snprintf(buf, sizeof buf, "%.17g", v);
  out.put(buf, static_cast<size_t>(n));
}

void put_count(Out& out, uint64_t v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  out.put(buf, static_cast<size_t>(n));
}

// How many bytes of a UTF-8 sequence start at `p` (with `left` bytes
// left), or 0 when none does.
size_t utf8_sequence(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n = c < 0x80                  ? 1
             : (c >= 0xC2 && c < 0xE0) ? 2
             : (c >= 0xE0 && c < 0xF0) ? 3
             : (c >= 0xF0 && c < 0xF5) ? 4
                                       : 0;
  if (n == 0 || n > left) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  if (n == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (n == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return n;
}

// A label value as the format wants it: backslash, double quote and line
// feed escaped, and what is not UTF-8 replaced by U+FFFD.
void put_label_value(Out& out, const std::string& v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v.data());
  size_t left = v.size();
  while (left > 0) {
    const size_t n = utf8_sequence(p, left);
    if (n == 0) {
      out.lit("\xEF\xBF\xBD");
      ++p;
      --left;
      continue;
    }
    if (*p == '\\') {
      out.lit("\\\\");
    } else if (*p == '"') {
      out.lit("\\\"");
    } else if (*p == '\n') {
      out.lit("\\n");
    } else {
      out.put(reinterpret_cast<const char*>(p), n);
    }
    p += n;
    left -= n;
  }
}

void write_families(const Summary& s, uint64_t bytes, Out& out) {
  out.lit(
      "# HELP runner_up Whether the runner's listing tool answered with a job list (1) or not "
      "(0).\n"
      "# TYPE runner_up gauge\n"
      "runner_up 1\n"
      "# HELP runner_jobs Jobs in each state, as the runner counts them.\n"
      "# TYPE runner_jobs gauge\n");
  for (int i = 0; i < kStateCount; ++i) {
    out.lit("runner_jobs{state=\"");
    out.put(kStates[i]);
    out.lit("\"} ");
    put_number(out, s.counts[i]);
    out.byte('\n');
  }
  out.lit(
      "# HELP runner_queue_oldest_seconds How long the oldest queued job has waited, 0 when "
      "none waits.\n"
      "# TYPE runner_queue_oldest_seconds gauge\n"
      "runner_queue_oldest_seconds ");
  put_number(out, s.oldest_queued);
  out.lit(
      "\n"
      "# HELP runner_running_longest_seconds How long the longest running job has run, 0 when "
      "none runs.\n"
      "# TYPE runner_running_longest_seconds gauge\n"
      "runner_running_longest_seconds ");
  put_number(out, s.longest_running);
  out.lit(
      "\n"
      "# HELP runner_jobs_by_agent Jobs per agent and state in the job list; agents past the "
      "first 100 are summed as \"other\".\n"
      "# TYPE runner_jobs_by_agent gauge\n");
  auto series = [&](const std::string& agent, const uint64_t* counts) {
    for (int i = 0; i < kStateCount; ++i) {
      if (counts[i] == 0) continue;
      out.lit("runner_jobs_by_agent{agent=\"");
      put_label_value(out, agent);
      out.lit("\",state=\"");
      out.put(kStates[i]);
      out.lit("\"} ");
      put_count(out, counts[i]);
      out.byte('\n');
    }
  };
  for (size_t a = 0; a < s.agents; ++a) series(s.agent_names[a], s.by_agent[a]);
  series("other", s.other);
  out.lit(
      "# HELP runner_listing_bytes Size of the job list document read.\n"
      "# TYPE runner_listing_bytes gauge\n"
      "runner_listing_bytes ");
  put_count(out, bytes);
  out.lit(
      "\n"
      "# HELP runner_info The plugin's version.\n"
      "# TYPE runner_info gauge\n"
      "runner_info{version=\"" PLUGIN_RUNNER_VERSION "\"} 1\n");
}

void write_down(Out& out) {
  out.lit(
      "# HELP runner_up Whether the runner's listing tool answered with a job list (1) or not "
      "(0).\n"
      "# TYPE runner_up gauge\n"
      "runner_up 0\n");
}

}  // namespace

void write_metrics_from(ByteSource source, Out& out) {
  BlockStream stream(source);
  Summary summary;
  Reader reader(summary);
  // Iterative: a deeply nested document cannot exhaust the stack.
  // Validated: label values are always UTF-8. Numbers as text: only the
  // few that count are read.
  rapidjson::Reader parser;
  const bool parsed =
      !parser
           .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                  rapidjson::kParseNumbersAsStringsFlag>(stream, reader)
           .IsError();
  // Whatever the parser left unread is still part of what the tool said.
  const uint64_t bytes = stream.drain();
  const bool up = parsed && summary.object && summary.ok && !summary.bad_jobs &&
                  !summary.bad_counts && !source.failed(source.ctx);
  if (up) {
    write_families(summary, bytes, out);
  } else {
    write_down(out);
  }
}

namespace {

struct ToolSource {
  platform::ToolStream tool;
  bool started = false;
  bool failed = false;
};

size_t read_tool(void* ctx, char* buf, size_t cap) {
  ToolSource* s = static_cast<ToolSource*>(ctx);
  if (!s->started) return 0;
  const size_t n = s->tool.read(buf, cap);
  if (n == 0) {
    const platform::ToolRun run = s->tool.finish();
    s->failed = run.printed == 0 || run.timed_out;
    s->started = false;
  }
  return n;
}

bool tool_failed(void* ctx) { return static_cast<ToolSource*>(ctx)->failed; }

constexpr char kTopCommand[] = "kestrune-runner-top --once --output-json";

}  // namespace

void act_metrics(const RequestEnv& env, const char*, Out& out) {
  out.lit(
      "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "\r\n");
  ToolSource source;
  source.started = start_command(source.tool, kTopCommand, tool_timeout_ms(env));
  source.failed = !source.started;
  write_metrics_from(ByteSource{read_tool, tool_failed, &source}, out);
}

}  // namespace pr
