#include "metrics.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tool.h"
#include "process.h"
#include "utf8.h"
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
// no more than one block is ever held. Until the end, at least one byte
// is always waiting in the block.

constexpr size_t kBlock = 64 * 1024;

class BlockStream {
 public:
  explicit BlockStream(ByteSource source) : source_(source) { refill(); }

  // The next byte, or -1 at the end.
  int peek() const { return pos_ < len_ ? static_cast<unsigned char>(buf_[pos_]) : -1; }
  int take() {
    if (pos_ >= len_) return -1;
    const int c = static_cast<unsigned char>(buf_[pos_++]);
    if (pos_ == len_) refill();
    return c;
  }
  // The bytes waiting in the block, for a caller that passes over many.
  const unsigned char* here() const { return reinterpret_cast<const unsigned char*>(buf_) + pos_; }
  size_t waiting() const { return len_ - pos_; }
  void skip(size_t n) {
    pos_ += n;
    if (pos_ == len_) refill();
  }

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
// A number as the document writes it, kept in a fixed space however many
// digits it has: its first kDigits significant digits (more than a double
// ever needs to be read exactly; any further digit that is not 0 is kept
// as one more 1, which rounds as all of them would), and where the point
// stands.

constexpr size_t kDigits = 800;
// Counts past this stop growing; a number this long is far past every
// limit below anyway.
constexpr int64_t kSaturate = int64_t{1} << 40;

struct Number {
  bool negative = false;
  char digits[kDigits + 1];
  size_t n = 0;          // significant digits kept
  bool dropped = false;  // a digit other than 0 past kDigits
  int64_t whole = 0;     // significant digits before the point
  int64_t zeros = 0;     // zeros after the point before the first significant digit
  int64_t exponent = 0;  // as written after "e"
  bool exponent_negative = false;

  void clear() {
    negative = dropped = exponent_negative = false;
    n = 0;
    whole = zeros = exponent = 0;
  }
  void digit(char d) {
    if (n < kDigits) {
      digits[n++] = d;
    } else if (d != '0') {
      dropped = true;
    }
  }
  // The power of ten of the first significant digit (0 for 1 to 9.99).
  int64_t magnitude() const {
    const int64_t e = exponent_negative ? -exponent : exponent;
    return (whole > 0 ? whole - 1 : -(zeros + 1)) + e;
  }
  double value() const {
    if (n == 0) return negative ? -0.0 : 0.0;
    char text[kDigits + 40];
    size_t at = 0;
    if (negative) text[at++] = '-';
    text[at++] = '0';
    text[at++] = '.';
    std::memcpy(text + at, digits, n);
    at += n;
    if (dropped) text[at++] = '1';
    // 0.d1d2... times ten to one more than the first digit's power; far
    // below a double's smallest, any power reads as 0.
    int64_t e = magnitude() + 1;
    if (e < -100000) e = -100000;
    std::snprintf(text + at, sizeof text - at, "e%lld", static_cast<long long>(e));
    return std::strtod(text, nullptr);
  }
  // False for a number beyond a double's range, and for any written with
  // an exponent above 308 (even 0e400): no runner writes one, and such a
  // document is not taken for a job list.
  bool in_range() const {
    if (!exponent_negative && exponent > 308) return false;
    if (n == 0) return true;
    const int64_t m = magnitude();
    if (m < 308) return true;
    if (m > 308) return false;
    return std::isfinite(value());
  }
};

// ---------------------------------------------------------------------
// The parser: JSON's grammar, read from the stream one token at a time,
// with the events handed to a handler. It holds one nesting bit per open
// array or object, up to kMaxDepth, the text of the current string up to
// kMaxTextBytes and one number: the same few KiB for any document.
// Strings are checked as UTF-8 (a byte that is not is a broken document);
// a \u escape of half a surrogate pair on its own becomes U+FFFD, so every
// text the handler sees is UTF-8.

template <class Handler>
class Parser {
 public:
  Parser(BlockStream& in, Handler& h) : in_(in), h_(h) {}

  // True when the stream holds exactly one JSON value within the limits.
  bool parse() {
    skip_space();
    for (;;) {
      // A value is due.
      const int c = in_.peek();
      if (c == '{' || c == '[') {
        in_.take();
        if (depth_ == kMaxDepth) return false;
        const bool object = c == '{';
        set_object(depth_, object);
        ++depth_;
        if (object) {
          h_.start_object();
        } else {
          h_.start_array();
        }
        skip_space();
        if (in_.peek() == (object ? '}' : ']')) {
          in_.take();
          close();
        } else {
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar(c)) {
        return false;
      }
      // A value has ended: a comma, the end of its container, or, at the
      // top, the end of the document.
      for (;;) {
        skip_space();
        if (depth_ == 0) return in_.peek() == -1;
        const int next = in_.take();
        const bool object = is_object(depth_ - 1);
        if (next == ',') {
          skip_space();
          if (object && !key()) return false;
          break;
        }
        if (next != (object ? '}' : ']')) return false;
        close();
      }
    }
  }

 private:
  void set_object(size_t level, bool object) {
    const uint64_t bit = uint64_t{1} << (level % 64);
    if (object) {
      kinds_[level / 64] |= bit;
    } else {
      kinds_[level / 64] &= ~bit;
    }
  }
  bool is_object(size_t level) const { return (kinds_[level / 64] >> (level % 64)) & 1; }

  void close() {
    --depth_;
    if (is_object(depth_)) {
      h_.end_object();
    } else {
      h_.end_array();
    }
  }

  void skip_space() {
    for (int c = in_.peek(); c == ' ' || c == '\t' || c == '\n' || c == '\r'; c = in_.peek()) {
      in_.take();
    }
  }

  // A key, its colon and the space before its value.
  bool key() {
    if (in_.take() != '"' || !string(true)) return false;
    h_.key(text_, len_);
    skip_space();
    if (in_.take() != ':') return false;
    skip_space();
    return true;
  }

  bool scalar(int c) {
    switch (c) {
      case '"': {
        in_.take();
        if (!string(h_.wants_text())) return false;
        h_.string(text_, len_);
        return true;
      }
      case 't':
        return word("true") && (h_.boolean(true), true);
      case 'f':
        return word("false") && (h_.boolean(false), true);
      case 'n':
        return word("null") && (h_.null(), true);
      default:
        if (!number()) return false;
        h_.number(number_);
        return true;
    }
  }

  bool word(const char* w) {
    for (; *w != '\0'; ++w) {
      if (in_.take() != static_cast<unsigned char>(*w)) return false;
    }
    return true;
  }

  bool number() {
    Number& n = number_;
    n.clear();
    if (in_.peek() == '-') {
      in_.take();
      n.negative = true;
    }
    int c = in_.peek();
    if (c == '0') {
      in_.take();
    } else if (c >= '1' && c <= '9') {
      for (; c >= '0' && c <= '9'; c = in_.peek()) {
        in_.take();
        n.digit(static_cast<char>(c));
        if (n.whole < kSaturate) ++n.whole;
      }
    } else {
      return false;
    }
    if (in_.peek() == '.') {
      in_.take();
      c = in_.peek();
      if (c < '0' || c > '9') return false;
      for (; c >= '0' && c <= '9'; c = in_.peek()) {
        in_.take();
        if (n.n == 0 && c == '0') {
          if (n.zeros < kSaturate) ++n.zeros;
        } else {
          n.digit(static_cast<char>(c));
        }
      }
    }
    c = in_.peek();
    if (c == 'e' || c == 'E') {
      in_.take();
      c = in_.peek();
      if (c == '-' || c == '+') {
        n.exponent_negative = c == '-';
        in_.take();
        c = in_.peek();
      }
      if (c < '0' || c > '9') return false;
      for (; c >= '0' && c <= '9'; c = in_.peek()) {
        in_.take();
        if (n.exponent < kSaturate) n.exponent = n.exponent * 10 + (c - '0');
      }
    }
    return n.in_range();
  }

  // The text of a string, after its opening quote, up to and with the
  // closing one; kept (up to the limit) when `keep`.
  bool string(bool keep) {
    len_ = 0;
    keep_ = keep;
    for (;;) {
      // A run of plain bytes, passed over in one go.
      const unsigned char* p = in_.here();
      const size_t avail = in_.waiting();
      if (avail == 0) return false;
      size_t i = 0;
      while (i < avail && p[i] >= 0x20 && p[i] < 0x80 && p[i] != '"' && p[i] != '\\') ++i;
      if (i > 0) {
        put(reinterpret_cast<const char*>(p), i);
        in_.skip(i);
        continue;
      }
      const int c = in_.take();
      if (c == '"') return true;
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20 || !character(c)) {
        return false;
      }
    }
  }

  // A character of two to four bytes whose first is `c`: only a
  // well-formed one.
  bool character(int c) {
    char s[4];
    const size_t n = utf8::read_character(
        static_cast<unsigned char>(c), [this] { return in_.take(); }, s);
    if (n == 0) return false;
    put(s, n);
    return true;
  }

  bool hex4(uint32_t* v) {
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = in_.take();
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      *v = *v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool simple_escape(int c) {
    const char* from = "\"\\/bfnrt";
    const char* to = "\"\\/\b\f\n\r\t";
    const char* at = c > 0 ? std::strchr(from, c) : nullptr;
    if (at == nullptr || *at == '\0') return false;
    put(to + (at - from), 1);
    return true;
  }

  // After a backslash.
  bool escape() {
    const int c = in_.take();
    if (c != 'u') return simple_escape(c);
    uint32_t cp = 0;
    if (!hex4(&cp)) return false;
    // The first half of a pair wants the second right after it; without
    // it, it stands for U+FFFD, and what follows is read on its own.
    while (cp >= 0xD800 && cp <= 0xDBFF) {
      if (in_.peek() != '\\') {
        cp = 0xFFFD;
        break;
      }
      in_.take();
      if (in_.peek() != 'u') {
        put_code_point(0xFFFD);
        return simple_escape(in_.take());
      }
      in_.take();
      uint32_t low = 0;
      if (!hex4(&low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        break;
      }
      put_code_point(0xFFFD);
      cp = low;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) cp = 0xFFFD;
    put_code_point(cp);
    return true;
  }

  void put_code_point(uint32_t cp) {
    char s[4];
    put(s, utf8::encode(cp, s));
  }

  // Keeps whole characters while they fit; the first that does not ends
  // what is kept of this string. Plain runs are cut anywhere: each of
  // their bytes is a character.
  void put(const char* s, size_t n) {
    if (!keep_) return;
    if (n > kMaxTextBytes - len_) {
      if (static_cast<unsigned char>(s[0]) < 0x80) {
        const size_t room = kMaxTextBytes - len_;
        std::memcpy(text_ + len_, s, room);
        len_ += room;
      }
      keep_ = false;
      return;
    }
    std::memcpy(text_ + len_, s, n);
    len_ += n;
  }

  BlockStream& in_;
  Handler& h_;
  size_t depth_ = 0;
  uint64_t kinds_[kMaxDepth / 64] = {};
  char text_[kMaxTextBytes];
  size_t len_ = 0;
  bool keep_ = false;
  Number number_;
};

// ---------------------------------------------------------------------
// What the metrics say, summed up while the document streams past.

// Set when the agent is first seen: the hundred slots are left untouched
// (and take no memory) until then.
struct Agent {
  char name[kMaxTextBytes];
  size_t len;
  uint64_t hash;
  uint64_t jobs[kStateCount];
};

struct Summary {
  bool object = false;      // the document is an object
  bool ok = false;          // its "ok" is true
  bool bad_jobs = false;    // "jobs" is not an array
  bool bad_counts = false;  // "counts" is not an object
  double counts[kStateCount] = {};
  double oldest_queued = 0;
  double longest_running = 0;
  // Agents in the order they first appear, up to kMaxAgents, each found
  // by its name as written in its label; the rest are summed in `other`.
  Agent agents[kMaxAgents];
  size_t agent_count = 0;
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

uint64_t name_hash(const char* s, size_t len) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  return h;
}

// The parser's events, folded into a Summary as they come: only the
// document's top level, its "counts" and the jobs' own fields are looked
// at; everything deeper is passed over. Numbers are read only where they
// count.
class Reader {
 public:
  explicit Reader(Summary& s) : s_(s) {}

  // Whether the next string value is wanted whole (a job's state or
  // agent); other strings are only checked.
  bool wants_text() const {
    return depth_ == 3 && in_job_ && (job_key_ == JobKey::kState || job_key_ == JobKey::kAgent);
  }

  void null() { scalar(Value{}); }
  void boolean(bool v) {
    Value x;
    x.is_bool = true;
    x.b = v;
    scalar(x);
  }
  void number(const Number& n) {
    Value x;
    x.number = &n;
    scalar(x);
  }
  void string(const char* s, size_t len) {
    Value x;
    x.str = s;
    x.len = len;
    scalar(x);
  }

  void start_object() {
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
      job_agent_len_ = 0;
      job_duration_ = -1;
    }
    ++depth_;
  }
  void end_object() {
    --depth_;
    if (depth_ == 2 && in_job_) {
      finish_job();
      in_job_ = false;
    } else if (depth_ == 1) {
      in_counts_ = false;
    }
  }
  void start_array() {
    if (depth_ == 1) {
      if (top_ == Top::kJobs) {
        in_jobs_ = true;
      } else if (top_ == Top::kCounts) {
        s_.bad_counts = true;
      }
    }
    ++depth_;
  }
  void end_array() {
    --depth_;
    if (depth_ == 1) in_jobs_ = false;
  }
  void key(const char* k, size_t len) {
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
      // A field given twice counts as its last value; one whose last value
      // is an array or object counts as missing.
      if (job_key_ == JobKey::kState) job_state_ = -1;
      if (job_key_ == JobKey::kAgent) job_agent_len_ = 0;
      if (job_key_ == JobKey::kDuration) job_duration_ = -1;
    }
  }

 private:
  enum class Top { kOther, kOk, kJobs, kCounts };
  enum class JobKey { kOther, kState, kAgent, kDuration };
  struct Value {
    bool is_bool = false;
    bool b = false;
    const Number* number = nullptr;
    const char* str = nullptr;
    size_t len = 0;
  };

  void scalar(const Value& v) {
    if (depth_ == 1) {
      if (top_ == Top::kOk) s_.ok = v.is_bool && v.b;
      if (top_ == Top::kJobs) s_.bad_jobs = true;
      if (top_ == Top::kCounts) s_.bad_counts = true;
    } else if (depth_ == 2 && in_counts_) {
      if (count_state_ >= 0 && v.number != nullptr) s_.counts[count_state_] = v.number->value();
    } else if (depth_ == 3 && in_job_) {
      switch (job_key_) {
        case JobKey::kState:
          job_state_ = v.str != nullptr ? state_index(v.str, v.len) : -1;
          break;
        case JobKey::kAgent:
          job_agent_len_ = v.str != nullptr ? v.len : 0;
          if (v.str != nullptr) std::memcpy(job_agent_, v.str, v.len);
          break;
        case JobKey::kDuration:
          job_duration_ = v.number != nullptr ? v.number->value() : -1;
          break;
        case JobKey::kOther:
          break;
      }
    }
  }

  void forget_jobs() {
    s_.bad_jobs = false;
    s_.oldest_queued = 0;
    s_.longest_running = 0;
    s_.agent_count = 0;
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
    // Names that read the same in their label (the same once cut, the
    // same once half surrogate pairs became U+FFFD) are one agent.
    const uint64_t h = name_hash(job_agent_, job_agent_len_);
    for (size_t a = 0; a < s_.agent_count; ++a) {
      Agent& agent = s_.agents[a];
      if (agent.hash == h && agent.len == job_agent_len_ &&
          std::memcmp(agent.name, job_agent_, job_agent_len_) == 0) {
        ++agent.jobs[job_state_];
        return;
      }
    }
    if (s_.agent_count < kMaxAgents) {
      Agent& agent = s_.agents[s_.agent_count++];
      std::memcpy(agent.name, job_agent_, job_agent_len_);
      agent.len = job_agent_len_;
      agent.hash = h;
      for (uint64_t& n : agent.jobs) n = 0;
      ++agent.jobs[job_state_];
    } else {
      ++s_.other[job_state_];
    }
  }

  Summary& s_;
  size_t depth_ = 0;
  Top top_ = Top::kOther;
  bool in_jobs_ = false;
  bool in_counts_ = false;
  bool in_job_ = false;
  int count_state_ = -1;
  JobKey job_key_ = JobKey::kOther;
  int job_state_ = -1;
  char job_agent_[kMaxTextBytes];
  size_t job_agent_len_ = 0;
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

// A label value as the format wants it: backslash, double quote and line
// feed escaped. The text is UTF-8 already (the parser lets no other
// through), and the escaping gives different names different values.
void put_label_value(Out& out, const char* s, size_t len) {
  size_t plain = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = s[i];
    if (c != '\\' && c != '"' && c != '\n') continue;
    out.put(s + plain, i - plain);
    out.lit(c == '\\' ? "\\\\" : c == '"' ? "\\\"" : "\\n");
    plain = i + 1;
  }
  out.put(s + plain, len - plain);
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
      "first 100 are summed in runner_jobs_other_agents.\n"
      "# TYPE runner_jobs_by_agent gauge\n");
  for (size_t a = 0; a < s.agent_count; ++a) {
    const Agent& agent = s.agents[a];
    for (int i = 0; i < kStateCount; ++i) {
      if (agent.jobs[i] == 0) continue;
      out.lit("runner_jobs_by_agent{agent=\"");
      put_label_value(out, agent.name, agent.len);
      out.lit("\",state=\"");
      out.put(kStates[i]);
      out.lit("\"} ");
      put_count(out, agent.jobs[i]);
      out.byte('\n');
    }
  }
  // A family of their own: any text can be an agent's name, so no value
  // of the agent label could stand for the rest without meeting one.
  out.lit(
      "# HELP runner_jobs_other_agents Jobs per state of the agents past the first 100 in the "
      "job list, summed.\n"
      "# TYPE runner_jobs_other_agents gauge\n");
  for (int i = 0; i < kStateCount; ++i) {
    if (s.other[i] == 0) continue;
    out.lit("runner_jobs_other_agents{state=\"");
    out.put(kStates[i]);
    out.lit("\"} ");
    put_count(out, s.other[i]);
    out.byte('\n');
  }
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
  Parser<Reader> parser(stream, reader);
  const bool parsed = parser.parse();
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

}  // namespace

void act_metrics(const RequestEnv& env, const char*, Out& out) {
  write_header_block(out, Body::kMetrics);
  ToolSource source;
  source.started = start_command(source.tool, kTopCommand, tool_timeout_ms(env));
  source.failed = !source.started;
  write_metrics_from(ByteSource{read_tool, tool_failed, &source}, out);
}

}  // namespace pr
