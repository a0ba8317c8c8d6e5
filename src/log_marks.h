// Which lines of a job file are error and warning lines: the rule, one
// table, and the scanner that applies it to a whole file block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pr {

enum class LineKind : unsigned char { kPlain, kWarning, kError };

// A text that makes a line an error or a warning line wherever it stands
// on it; `whole_word` texts only where the bytes on either side of them
// are no word bytes (ASCII letters, digits, "_") or the line's ends, so
// that "ERRORS", "NO_ERROR" and "ERROR2" are none. Case counts.
struct MarkText {
  std::string_view text;
  LineKind kind;
  bool whole_word;
};

// The rule. Besides these texts, a line is an error line when it has
// text drawn in red and a warning line when it has text drawn in yellow
// (see mark_colour below); a line that is both is an error line.
inline constexpr MarkText kMarkTexts[] = {
    {"ERROR", LineKind::kError, true},
    {"FATAL", LineKind::kError, true},
    {"PANIC", LineKind::kError, true},
    {"CRITICAL", LineKind::kError, true},
    {"error:", LineKind::kError, false},
    {"Error:", LineKind::kError, false},
    {"fatal:", LineKind::kError, false},
    {"panic:", LineKind::kError, false},
    {"panicked at", LineKind::kError, false},
    {"Traceback (most recent call last)", LineKind::kError, false},
    {"WARN", LineKind::kWarning, true},
    {"WARNING", LineKind::kWarning, true},
    {"warning:", LineKind::kWarning, false},
    {"Warning:", LineKind::kWarning, false},
};

// Colours, from the terminal's Select Graphic Rendition sequences
// (ESC "[" parameters "m"): a parameter 31 or 91 sets a red foreground,
// 33 or 93 a yellow one; 0, an empty list and 39 set the default one back,
// the other foregrounds (30-37, 90-97, and every 38;5;N and 38;2;R;G;B,
// whatever colour it picks) end the red or yellow. The line counts as
// drawn in that colour once a visible byte (0x21-0x7E, 0x80-0xFF) follows
// while it holds. Each line starts without colour: one set on an earlier
// line does not carry over. A sequence longer than kMaxSgr bytes is not
// read as one.
inline constexpr size_t kMaxSgr = 64;

// How far past the positions it looks at a block must reach, so that
// every text and colour sequence that starts there is whole in it.
inline constexpr size_t kMarkLookahead = 128;

// The last LF in [d, d + n), or null.
const unsigned char* last_lf(const unsigned char* d, size_t n);

// Finds the error and warning lines of a stretch of a file given to it
// block by block, in order. A line ends after its LF; the stretch's start
// counts as the start of a line, and its end as the end of one. Each
// error or warning line is handed to `mark` once, when it has ended, in
// the order of the file; when `mark` returns false the scan stops there,
// that line not taken.
class MarkScanner {
 public:
  using Mark = bool (*)(void* ctx, int64_t line_start, LineKind kind);

  MarkScanner(int64_t from, Mark mark, void* ctx);

  // Scans the block `data` of `len` bytes, which holds the file's bytes
  // from `base` on. The first block starts at `from`; every later one at
  // resume() - 1 (one byte before, to see what lies before a word). Every
  // block but the last one (`last`, which ends the stretch) is longer
  // than kMarkLookahead + 1 bytes: its last kMarkLookahead bytes are
  // only looked at as what follows the places before them.
  void scan(const char* data, size_t len, int64_t base, bool last);

  // Where the next block's scan begins.
  int64_t resume() const { return pos_; }
  // Whether `mark` refused a line, and the start of that line.
  bool stopped() const { return stopped_; }
  int64_t stopped_at() const { return line_start_; }

 private:
  // The colour the current line's text is drawn in.
  enum class Colour : unsigned char { kNone, kRed, kYellow };

  bool end_line();
  bool lines_end_before(const unsigned char* d, int64_t base, int64_t at);
  void look_at(const unsigned char* d, size_t len, int64_t base, bool last, size_t at);
  void look_at_texts(const unsigned char* d, size_t len, int64_t base, size_t at);
  void look_at_escape(const unsigned char* d, size_t len, int64_t base, size_t at);
  void look_for_visible(const unsigned char* d, size_t len, int64_t base, bool last);
  void skip_line(const unsigned char* d, size_t len, int64_t base);
  void raise(LineKind kind) {
    if (kind > kind_) kind_ = kind;
  }

  Mark mark_;
  void* ctx_;
  int64_t pos_;         // the bytes before it have been looked at
  int64_t line_start_;  // the current line's start
  int64_t lf_from_;     // LFs from here to pos_ are not counted yet
  LineKind kind_ = LineKind::kPlain;
  Colour colour_ = Colour::kNone;
  bool unseen_ = false;  // the colour holds, and no visible byte followed yet
  bool stopped_ = false;
};

// The rule for the events and trace views, whose lines are JSON objects:
// an error line holds an "error" member (the key "error", then a colon,
// spaces and tabs allowed between), or a "level" member whose value is
// "error"; a warning line one whose "level" is "warn" or "warning". The
// keys count as written, in small letters; the level's value in either
// case ("ERROR", as loggers that name their levels in capitals write it);
// a member at any depth counts. Up to kJsonBlanks spaces and tabs stand on either side of the
// colon (a member, so, fits in kMarkLookahead bytes). The same interface
// as MarkScanner, so one driver runs either.
inline constexpr size_t kJsonBlanks = 48;
static_assert(7 + kJsonBlanks + 1 + kJsonBlanks + 9 <= kMarkLookahead);

class JsonMarkScanner {
 public:
  using Mark = MarkScanner::Mark;

  JsonMarkScanner(int64_t from, Mark mark, void* ctx)
      : mark_(mark), ctx_(ctx), pos_(from), line_start_(from) {}

  void scan(const char* data, size_t len, int64_t base, bool last);
  int64_t resume() const { return pos_; }
  bool stopped() const { return stopped_; }
  int64_t stopped_at() const { return line_start_; }

 private:
  bool end_line();
  LineKind kind_at(const unsigned char* d, size_t len, size_t at) const;

  Mark mark_;
  void* ctx_;
  int64_t pos_;
  int64_t line_start_;
  LineKind kind_ = LineKind::kPlain;
  bool stopped_ = false;
};

}  // namespace pr
