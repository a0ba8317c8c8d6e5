#include "job_filter.h"

#include <cstring>
#include <memory>

#include "job_tally.h"
#include "process.h"

namespace pr {

bool parse_job_states(const char* list, JobStateSet* set) {
  *set = 0;
  for (const char* p = list;;) {
    const char* comma = std::strchr(p, ',');
    const size_t len = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    const int i = job_state_index(p, len);
    if (i < 0) return false;
    *set |= 1u << i;
    if (comma == nullptr) return true;
    p = comma + 1;
  }
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_separator(char c) { return is_space(c) || c == ','; }

bool equals(const char* s, size_t len, const char* word) {
  return len == std::strlen(word) && std::memcmp(s, word, len) == 0;
}

// The parser reads the document from a copy of its own; the filter keeps
// every byte it has not yet sent or left out in a window, and the
// parser's events, placed by the stream's offset, say which. Within the
// "jobs" array one region is open at a time: from the end of the last
// element (or the "[") up to the end of the next, so its comma and
// spacing. When the element ends the region goes out or is left out
// whole; of the first region that goes out the comma is left out, which
// keeps the array valid whichever jobs are left. Elsewhere bytes go out
// as soon as the parser has passed them.
//
// The source is read only when the parser has taken every byte of the
// block before (BlockStream refills then). An event for the block's last
// byte (the "[", the end of an element) may still be due, but it places
// what it starts at the block's end, past every byte sent so far.
class Filter {
 public:
  Filter(ByteSource source, JobStateSet keep, Out& out, bool tell_left_out)
      : source_(source), keep_(keep), out_(out), tell_left_out_(tell_left_out) {}

  void run() {
    json::BlockStream stream(ByteSource{fill, nullptr, this});
    stream_ = &stream;
    json::Parser<Filter> parser(stream, *this);
    parser.parse();
    // What is not sent yet goes out as it was printed: all of it after a
    // whole document (nothing is held then), and after one the parser
    // could not follow, from the first byte not yet sent. Only the comma
    // that led the region it stopped in goes when no job went out before:
    // a document nested deeper than the parser follows is still JSON to
    // the page, and stays so.
    emit_to(read_);
    raw_ = true;
    stream.drain();
    stream_ = nullptr;
  }

  // The parser's events.
  bool wants_text() const { return depth_ == 3 && in_job_ && state_key_; }
  void start_object() {
    if (depth_ == 2 && in_jobs_) {
      in_job_ = true;
      has_state_ = false;
    }
    field_is_not_text();
    ++depth_;
  }
  void end_object() {
    --depth_;
    if (depth_ == 0 && tell_left_out_ && left_out_ > 0 && stream_->offset() > done_) {
      // Before the closing brace, which the parser has just passed.
      emit_to(stream_->offset() - 1);
      write_left_out();
    }
    if (depth_ == 2 && in_job_) {
      in_job_ = false;
      element_end(!has_state_ || (state_ >= 0 && (keep_ >> state_) & 1u));
    }
  }
  void start_array() {
    if (depth_ == 1 && top_jobs_) {
      emit_to(stream_->offset());
      in_jobs_ = true;
      ++arrays_;
      place_ = 0;
      kept_any_ = false;
      begin_region(stream_->offset());
    } else if (depth_ == 2 && in_jobs_) {
      streaming_ = true;  // not a job: it stays
    }
    field_is_not_text();
    ++depth_;
  }
  void end_array() {
    --depth_;
    if (depth_ == 2 && in_jobs_) {
      element_end(true);
    } else if (depth_ == 1 && in_jobs_) {
      in_jobs_ = false;
      streaming_ = false;
      emit_to(stream_->offset());
      strip_ = false;
    }
  }
  void key(const char* k, size_t len) {
    if (depth_ == 1) {
      top_jobs_ = equals(k, len, "jobs");
    } else if (depth_ == 3 && in_job_) {
      state_key_ = equals(k, len, "state");
    }
  }
  void string(const char* s, size_t len) {
    if (depth_ == 3 && in_job_ && state_key_) {
      has_state_ = true;
      state_ = job_state_index(s, len);
    }
    scalar();
  }
  void number(const json::Number&) {
    field_is_not_text();
    scalar();
  }
  void boolean(bool) {
    field_is_not_text();
    scalar();
  }
  void null() {
    field_is_not_text();
    scalar();
  }

 private:
  // The window: the bytes from offset base_ on, used_ of them.
  static constexpr size_t kWindow = 2 * kHeldJobCap + json::kBlock;

  static size_t fill(void* ctx, char* buf, size_t cap) {
    return static_cast<Filter*>(ctx)->fill(buf, cap);
  }

  size_t fill(char* buf, size_t cap) {
    if (out_.closed()) return 0;
    if (raw_) {
      const size_t n = source_.read(source_.ctx, buf, cap);
      out_.put(buf, n);
      return n;
    }
    // The last byte read may be the top-level object's closing brace,
    // whose event comes after this refill: with what was left out to
    // tell, it is held, for "left_out" to go before it.
    const uint64_t sendable = tell_left_out_ && read_ > done_ ? read_ - 1 : read_;
    if (!in_jobs_ || streaming_) {
      emit_to(sendable);
    } else if (!fits(read_)) {
      streaming_ = true;  // too long to hold: it stays, whatever its state
      emit_to(sendable);
    }
    // Only what is held stays in the window.
    const size_t sent = static_cast<size_t>(done_ - base_);
    std::memmove(window_.get(), window_.get() + sent, used_ - sent);
    used_ -= sent;
    base_ = done_;
    const size_t room = kWindow - used_;
    const size_t n = source_.read(source_.ctx, window_.get() + used_, cap < room ? cap : room);
    std::memcpy(buf, window_.get() + used_, n);
    used_ += n;
    read_ += n;
    return n;
  }

  void field_is_not_text() {
    if (depth_ == 3 && in_job_ && state_key_) has_state_ = false;
  }

  void scalar() {
    if (depth_ == 2 && in_jobs_) element_end(true);
  }

  void begin_region(uint64_t at) {
    region_ = scan_ = at;
    element_known_ = false;
    streaming_ = false;
    strip_ = !kept_any_;
  }

  // Whether the region up to `end` can still be held: its spacing and its
  // element each no longer than kHeldJobCap.
  bool fits(uint64_t end) {
    while (!element_known_ && scan_ < end) {
      if (!is_separator(window_[scan_ - base_])) {
        element_known_ = true;
        element_ = scan_;
      } else {
        ++scan_;
      }
    }
    const uint64_t gap = (element_known_ ? element_ : end) - region_;
    return gap <= kHeldJobCap && (!element_known_ || end - element_ <= kHeldJobCap);
  }

  void element_end(bool stays) {
    const uint64_t end = stream_->offset();
    if (streaming_ || !fits(end) || stays) {
      emit_to(end);
      kept_any_ = true;
    } else {
      left_out(element_, end);
      done_ = end;
    }
    ++place_;
    begin_region(end);
  }

  // FNV-1a, 64 bits: what it tells apart is a reader's own copy from the
  // runner's list now, not text chosen to collide.
  static constexpr uint64_t kDigestStart = 14695981039346656037ull;
  void digest(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) digest_ = (digest_ ^ p[i]) * 1099511628211ull;
  }
  void digest(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    digest(b, sizeof b);
  }

  // The element at [from, end) of the window is left out: its place, its
  // length and its bytes go into the digest.
  void left_out(uint64_t from, uint64_t end) {
    ++left_out_;
    digest(arrays_);
    digest(place_);
    digest(end - from);
    digest(reinterpret_cast<const unsigned char*>(window_.get() + (from - base_)),
           static_cast<size_t>(end - from));
  }

  void write_left_out() {
    char text[96];
    static const char kHex[] = "0123456789abcdef";
    char* p = text;
    for (const char* c = ",\"left_out\":{\"jobs\":"; *c != '\0'; ++c) *p++ = *c;
    char digits[24];
    size_t n = 0;
    for (uint64_t v = left_out_; n == 0 || v > 0; v /= 10)
      digits[n++] = static_cast<char>('0' + v % 10);
    while (n > 0) *p++ = digits[--n];
    for (const char* c = ",\"digest\":\""; *c != '\0'; ++c) *p++ = *c;
    for (int i = 15; i >= 0; --i) *p++ = kHex[(digest_ >> (4 * i)) & 15];
    *p++ = '"';
    *p++ = '}';
    out_.put(text, static_cast<size_t>(p - text));
  }

  // Sends the bytes up to `end` that are not sent yet; while no element of
  // the array has gone out, without the comma that leads the region.
  void emit_to(uint64_t end) {
    const char* p = window_.get() + (done_ - base_);
    size_t n = static_cast<size_t>(end - done_);
    if (strip_) {
      size_t i = 0;
      while (i < n && is_space(p[i])) ++i;
      if (i < n) {
        strip_ = false;
        if (p[i] == ',') {
          out_.put(p, i);
          p += i + 1;
          n -= i + 1;
        }
      }
    }
    out_.put(p, n);
    done_ = end;
  }

  ByteSource source_;
  JobStateSet keep_;
  Out& out_;
  json::BlockStream* stream_ = nullptr;
  std::unique_ptr<char[]> window_{new char[kWindow]};
  uint64_t base_ = 0;  // offset of window_[0]
  size_t used_ = 0;
  uint64_t read_ = 0;  // offset past the last byte read
  uint64_t done_ = 0;  // offset past the last byte sent or left out
  bool raw_ = false;   // copying as read, the parser done
  bool tell_left_out_;

  uint64_t left_out_ = 0;  // jobs left out
  uint64_t digest_ = kDigestStart;
  uint64_t arrays_ = 0;  // top-level "jobs" arrays begun
  uint64_t place_ = 0;   // the element's place in its array

  size_t depth_ = 0;
  bool top_jobs_ = false;  // the top-level key is "jobs"
  bool in_jobs_ = false;
  bool kept_any_ = false;  // an element of this array went out
  bool in_job_ = false;
  bool state_key_ = false;  // the job's key is "state"
  bool has_state_ = false;  // its last "state" is a string
  int state_ = -1;          // that string's index in kJobStates

  uint64_t region_ = 0;         // where the open region starts
  uint64_t scan_ = 0;           // how far its spacing is known
  bool element_known_ = false;  // its element's first byte is read
  uint64_t element_ = 0;        // where that byte stands
  bool streaming_ = false;      // its element stays: sent as read
  bool strip_ = false;          // the comma before the next byte is to go
};

}  // namespace

void filter_jobs(ByteSource source, JobStateSet keep, Out& out, bool tell_left_out) {
  // Its window and the parser's block are too large for the stack.
  std::unique_ptr<Filter> filter(new Filter(source, keep, out, tell_left_out));
  filter->run();
}

namespace {

struct ToolSource {
  platform::ToolStream tool;
  bool reading = false;
};

size_t read_tool(void* ctx, char* buf, size_t cap) {
  ToolSource* s = static_cast<ToolSource*>(ctx);
  if (!s->reading) return 0;
  const size_t n = s->tool.read(buf, cap);
  if (n == 0) s->reading = false;
  return n;
}

}  // namespace

int filter_through(const char* command_line, int timeout_ms, JobStateSet keep, Out& out) {
  ToolSource source;
  if (!start_command(source.tool, command_line, timeout_ms)) return -1;
  source.reading = true;
  filter_jobs(ByteSource{read_tool, nullptr, &source}, keep, out, true);
  const platform::ToolRun run = source.tool.finish();
  if (run.printed == 0 || run.timed_out) return -1;
  return run.status;
}

}  // namespace pr
