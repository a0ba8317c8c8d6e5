#include "log_grep.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "job_log.h"
#include "json_escape.h"
#include "offset.h"
#include "query.h"
#include "utf8.h"

namespace pr {

bool read_context(const char* query, int* context) {
  char text[kContextCap];
  switch (qval_whole(query, "context", text, sizeof text)) {
    case Param::kAbsent:
      *context = 0;
      return true;
    case Param::kTooLong:
    case Param::kZeroByte:
      return false;
    case Param::kOk:
      break;
  }
  int64_t v = 0;
  if (parse_offset(text, &v) != OffsetParse::kOk || v > kMaxContext) return false;
  *context = static_cast<int>(v);
  return true;
}

namespace {

constexpr size_t kNone = SIZE_MAX;

// The last LF in [lo, hi) of `d`, kNone when there is none. Eight bytes
// at a time: a line as long as a block is looked through whole.
size_t last_lf(const char* d, size_t lo, size_t hi) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLf = kOnes * '\n';
  constexpr uint64_t kHigh = kOnes * 0x80;
  while (hi - lo >= 8) {
    uint64_t w;
    std::memcpy(&w, d + hi - 8, 8);
    const uint64_t x = w ^ kLf;
    if (((x - kOnes) & ~x & kHigh) != 0) break;  // one of the eight is an LF
    hi -= 8;
  }
  while (hi > lo) {
    if (d[--hi] == '\n') return hi;
  }
  return kNone;
}

// The first LF in [from, to) of `d`, `to` when there is none.
size_t first_lf(const char* d, size_t from, size_t to) {
  const void* hit = from < to ? std::memchr(d + from, '\n', to - from) : nullptr;
  return hit == nullptr ? to : static_cast<size_t>(static_cast<const char*>(hit) - d);
}

// A line of the file: where it starts, and where its text ends (before
// its LF or CR LF). kLong: longer than what is sent of it, its end not
// known yet.
struct Line {
  int64_t start;
  int64_t end;
};
constexpr int64_t kLong = INT64_MAX;

// One answer's scan. The file is read in blocks that end after a line's
// LF, so that every line a block decides on is whole in it; a line longer
// than a block is read in overlapping blocks until its LF. A match is
// looked for only where the text could start, and line ends only around
// matches: the scan costs what the search costs, plus a few steps per
// line sent. Of the lines before the block only the last `context`
// unsent ones are kept, as offsets; their text is read again when a match
// wants it.
class Scan {
 public:
  Scan(const platform::JobFile& file, const Needle& needle, int context, ScanBudget& budget,
       Out& out, char* block, char* text)
      : file_(file),
        needle_(needle),
        budget_(budget),
        out_(out),
        d_(block),
        text_(text),
        context_(context) {}

  // Sends the lines from `from`; returns where the next answer goes on,
  // -1 for the end of the file.
  int64_t run(int64_t from);

 private:
  // The file offset of the line that starts at block position p: the
  // block's first line may have started in an earlier block.
  int64_t start_at(size_t p) const { return p == 0 ? line0_ : pos_ + static_cast<int64_t>(p); }
  // The line that starts at block position s and ends at e (its LF, or
  // the end of the data).
  Line line_at(size_t s, size_t e) const {
    size_t t = e;
    if (e < n_ && d_[e] == '\n' && t > s && d_[t - 1] == '\r') --t;
    return {start_at(s), pos_ + static_cast<int64_t>(t)};
  }
  // Where the next answer goes on after `p`, as a file offset (-1: the end).
  int64_t stop_at(size_t p) const {
    const int64_t at = start_at(p);
    return at < file_.size() ? at : -1;
  }
  // Where the next answer goes on when this one stops before line0_ at
  // the end of its step or budget: early enough that the kept lines are
  // context for a match right after it, but always past `from`; `piece`
  // when the line it is in started at `from` (a line longer than a step).
  int64_t resume(int64_t piece) const {
    for (int i = 0; i < kept_; ++i) {
      if (kept_lines_[i].start > from_) return kept_lines_[i].start;
    }
    return line0_ > from_ ? line0_ : piece;
  }

  void send(const Line& l);
  // Up to `context_` lines that end in [p, q), backward from q, into
  // `lines` (the latest first); returns how many, and in `*reached`
  // whether they go back to p.
  int lines_before(size_t p, size_t q, Line* lines, bool* reached) const;
  void send_leading(size_t p, size_t ls);
  void keep_tail(size_t p, size_t bend);
  // The match line: sent, and the scan owes its trailing context.
  void send_match(const Line& l) {
    send(l);
    owed_ = context_;
    if (++found_ == kMaxMatchLines) closing_ = true;
  }

  const platform::JobFile& file_;
  const Needle& needle_;
  ScanBudget& budget_;
  Out& out_;
  char* const d_;     // the block, kFindBlock bytes
  char* const text_;  // a line read again, kMaxLineText bytes
  const int context_;
  int64_t from_ = 0;
  int64_t pos_ = 0;               // file offset of d_[0]
  size_t n_ = 0;                  // bytes in the block
  int64_t line0_ = 0;             // start of the line d_[0] is in
  bool skip_ = false;             // line0_ was sent as a match: only its end is looked for
  Line kept_lines_[kMaxContext];  // the latest unsent lines before line0_
  int kept_ = 0;
  int owed_ = 0;  // trailing context lines still to send
  size_t found_ = 0;
  // Only the trailing context of the last match is left to send (after
  // kMaxMatchLines, or past the end of the step): the answer ends before
  // the next matching line.
  bool closing_ = false;
  bool extended_ = false;  // the step was lengthened for trailing context
  bool first_ = true;
};

void Scan::send(const Line& l) {
  const bool cut = l.end - l.start > static_cast<int64_t>(kMaxLineText);
  const size_t want = cut ? kMaxLineText : static_cast<size_t>(l.end - l.start);
  const char* text = text_;
  size_t len = 0;
  if (l.start >= pos_ && l.start - pos_ + static_cast<int64_t>(want) <= static_cast<int64_t>(n_)) {
    text = d_ + (l.start - pos_);
    len = want;
  } else if (want > 0) {
    const int64_t got = platform::read_job_file(file_, text_, want, l.start);
    len = got > 0 ? static_cast<size_t>(got) : 0;  // the file shrank: what is left
  }
  if (cut) len -= utf8::cut_at_end(reinterpret_cast<const unsigned char*>(text), len);
  char num[32];
  const int k = std::snprintf(num, sizeof num, first_ ? "[%lld,\"" : ",[%lld,\"",
                              static_cast<long long>(l.start));
  out_.put(num, static_cast<size_t>(k));
  first_ = false;
  write_json_text(out_, text, len, ZeroByte::kEscaped);
  if (cut) {
    out_.lit("\",true]");
  } else {
    out_.lit("\"]");
  }
}

int Scan::lines_before(size_t p, size_t q, Line* lines, bool* reached) const {
  int k = 0;
  while (k < context_ && q > p) {
    const size_t e = q - 1;  // the LF that ends the line before q
    const size_t f = last_lf(d_, p, e);
    const size_t s = f == kNone ? p : f + 1;
    lines[k++] = line_at(s, e);
    q = s;
  }
  *reached = q == p;
  return k;
}

// Sends the context before the match line that starts at ls: the lines
// of the block from p, and, when they are fewer than asked for, the
// latest kept lines before the block.
void Scan::send_leading(size_t p, size_t ls) {
  Line lines[kMaxContext];
  bool reached = false;
  int k = lines_before(p, ls, lines, &reached);
  if (reached) {
    const int take = context_ - k < kept_ ? context_ - k : kept_;
    for (int i = kept_ - take; i < kept_; ++i) send(kept_lines_[i]);
  }
  while (k > 0) send(lines[--k]);
  kept_ = 0;
}

// Keeps the latest unsent lines of [p, bend) for a match in a later block.
void Scan::keep_tail(size_t p, size_t bend) {
  Line lines[kMaxContext];
  bool reached = false;
  int k = lines_before(p, bend, lines, &reached);
  if (k == 0) return;
  const int keep = reached ? (kept_ < context_ - k ? kept_ : context_ - k) : 0;
  std::memmove(kept_lines_, kept_lines_ + (kept_ - keep), static_cast<size_t>(keep) * sizeof(Line));
  kept_ = keep;
  while (k > 0) kept_lines_[kept_++] = lines[--k];
}

int64_t Scan::run(int64_t from) {
  const int64_t size = file_.size();
  from_ = from < size ? from : size;
  int64_t limit = size - from_ > kFindStep ? from_ + kFindStep : size;
  // At the end of the step (or of the budget) the trailing context of a
  // match just before it would be lost: the next answer does not know of
  // the match. The scan reads on one block more for it, then ends before
  // the next matching line as after the cap; only a line longer than that
  // block cuts the context short.
  auto lengthen = [&] {
    if (owed_ == 0 || extended_) return false;
    extended_ = closing_ = true;
    limit = size - pos_ > static_cast<int64_t>(kFindBlock) ? pos_ + static_cast<int64_t>(kFindBlock)
                                                           : size;
    return true;
  };
  const size_t overlap = needle_.size() - 1;
  pos_ = from_;
  line0_ = from_;
  for (;;) {
    if (pos_ >= size) return -1;
    const int64_t want = limit - pos_ < static_cast<int64_t>(kFindBlock)
                             ? limit - pos_
                             : static_cast<int64_t>(kFindBlock);
    const int64_t got = platform::read_job_file(file_, d_, static_cast<size_t>(want), pos_);
    if (got <= 0) return pos_;  // the file shrank or cannot be read: go on from here
    n_ = static_cast<size_t>(got);
    // A short read is the end of what there is to read: the file shrank.
    const bool last = pos_ + got >= size || got < want;
    const bool step_end = !last && pos_ + got >= limit;
    const int64_t end_of_data = pos_ + got < size ? pos_ + got : -1;
    if (out_.closed()) return -1;  // the client is gone: nothing more is read

    if (skip_) {
      // The rest of a line already sent: only its end matters.
      const size_t e = first_lf(d_, 0, n_);
      if (e < n_) {
        line0_ = pos_ + static_cast<int64_t>(e) + 1;
        pos_ = line0_;
        skip_ = false;
        if (closing_ && owed_ == 0) return line0_ < size ? line0_ : -1;
        continue;
      }
      if (last) return end_of_data;
      if (step_end || budget_.spend(got)) return pos_ + got;  // the rest is a line of its own
      pos_ += got;
      continue;
    }

    // Matches that start before `vend` are whole in the block.
    const size_t vend = n_ > overlap ? n_ - overlap : 0;
    size_t bend = n_;  // the block's whole lines end here
    if (!last) {
      const size_t c = last_lf(d_, 0, vend);
      bend = c == kNone ? 0 : c + 1;
    }

    if (bend == 0) {
      // The block is all inside line0_, which goes on past it.
      if (needle_.find(d_, n_, 0) < n_) {
        if (closing_) return line0_;
        send_leading(0, 0);
        send_match({line0_, kLong});
        skip_ = true;
      }
      const int64_t piece = pos_ + static_cast<int64_t>(vend);
      const bool stop = step_end || budget_.spend(got);
      pos_ = piece;
      if (stop && (skip_ || !lengthen())) return skip_ ? piece : resume(piece);
      continue;
    }

    size_t p = 0;  // the block position of the first line not yet decided
    while (p < bend) {
      size_t m = needle_.find(d_, bend + overlap < n_ ? bend + overlap : n_, p);
      if (m >= bend) m = kNone;
      // Trailing context of the last match, up to the next matching line.
      while (owed_ > 0 && p < bend) {
        const size_t e = first_lf(d_, p, bend);
        if (m <= e) break;
        send(line_at(p, e));
        --owed_;
        p = e + 1;
      }
      if (closing_ && (p < bend || owed_ == 0)) return stop_at(p);
      if (m == kNone) {
        if (!last) keep_tail(p, bend);
        break;
      }
      const size_t f = m > p ? last_lf(d_, p, m) : kNone;
      const size_t ls = f == kNone ? p : f + 1;
      send_leading(p, ls);
      const size_t e = first_lf(d_, m, bend);
      send_match(line_at(ls, e));
      p = e + 1;
      if (closing_ && owed_ == 0) return stop_at(p);
    }
    if (last) return end_of_data;
    pos_ += static_cast<int64_t>(bend);
    line0_ = pos_;
    if ((step_end || budget_.spend(got)) && !lengthen()) return resume(pos_);
  }
}

}  // namespace

void write_grep_lines(const platform::JobFile& file, const Needle& needle, int64_t from,
                      int context, ScanBudget& budget, Out& out) {
  alignas(64) char block[kFindBlock];
  char text[kMaxLineText];
  Scan scan(file, needle, context, budget, out, block, text);
  out.lit(",\"lines\":[");
  const int64_t next = scan.run(from);
  if (next < 0) {
    out.lit("],\"next\":null}\n");
  } else {
    char num[40];
    const int k =
        std::snprintf(num, sizeof num, "],\"next\":%lld}\n", static_cast<long long>(next));
    out.put(num, static_cast<size_t>(k));
  }
}

}  // namespace pr
