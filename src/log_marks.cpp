#include "log_marks.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pr {

namespace {

constexpr unsigned char kEsc = 0x1B;

constexpr bool is_word(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// What a reader sees drawn: neither a space, a control byte nor DEL.
constexpr bool is_visible(unsigned char c) { return (c > 0x20 && c < 0x7F) || c >= 0x80; }

// The quick test: a place is looked at closely only when one of these
// holds there, two or three bytes of a text of the rule (or the escape
// byte) at their places in it. They are bytes that seldom stand at those
// distances in a log, so that nearly every place is ruled out at once;
// the texts' first letters alone ("e", "p", "C") would let through a
// place in ten.
struct Probe {
  size_t count;
  size_t at[3];
  unsigned char byte[3];
};

constexpr Probe kProbes[] = {
    {1, {0, 0, 0}, {kEsc, 0, 0}},     // a colour
    {2, {1, 2, 0}, {'R', 'R', 0}},    // ERROR
    {2, {0, 4, 0}, {'F', 'L', 0}},    // FATAL
    {2, {0, 4, 0}, {'P', 'C', 0}},    // PANIC
    {2, {0, 7, 0}, {'C', 'L', 0}},    // CRITICAL
    {2, {0, 3, 0}, {'W', 'N', 0}},    // WARN, WARNING
    {3, {1, 2, 5}, {'r', 'r', ':'}},  // error:, Error:
    {2, {0, 5, 0}, {'f', ':', 0}},    // fatal:
    {3, {0, 2, 4}, {'p', 'n', 'c'}},  // panic:, panicked at
    {2, {0, 5, 0}, {'T', 'b', 0}},    // Traceback (most recent call last)
    {3, {2, 6, 7}, {'r', 'g', ':'}},  // warning:, Warning:
};
// The bytes from a place that the probes look at.
constexpr size_t kProbeReach = 8;

constexpr bool probe_fits(const Probe& p, std::string_view text) {
  for (size_t k = 0; k < p.count; ++k) {
    if (p.at[k] >= text.size() || static_cast<unsigned char>(text[p.at[k]]) != p.byte[k]) {
      return false;
    }
  }
  return true;
}

// The probes let through the start of every text of the rule: a text
// added to the table without one would never be found.
constexpr bool every_text_probed() {
  for (const MarkText& t : kMarkTexts) {
    bool probed = false;
    for (const Probe& p : kProbes) probed = probed || probe_fits(p, t.text);
    if (!probed || t.text.size() + 1 > kMarkLookahead) return false;
  }
  for (const Probe& p : kProbes) {
    for (size_t k = 0; k < p.count; ++k) {
      if (p.at[k] >= kProbeReach) return false;
    }
  }
  return kMaxSgr < kMarkLookahead;
}
static_assert(every_text_probed(), "every text of the rule needs a probe within reach");

// Whether a probe holds at d[i], with `len` bytes in the block.
bool probed_at(const unsigned char* d, size_t len, size_t i) {
  for (const Probe& p : kProbes) {
    bool all = true;
    for (size_t k = 0; k < p.count && all; ++k) {
      all = i + p.at[k] < len && d[i + p.at[k]] == p.byte[k];
    }
    if (all) return true;
  }
  return false;
}

#if defined(__SSE2__)

inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <size_t I>
inline __m128i probe_hits(const __m128i* v) {
  constexpr Probe p = kProbes[I];
  __m128i m = _mm_cmpeq_epi8(v[p.at[0]], _mm_set1_epi8(static_cast<char>(p.byte[0])));
  if constexpr (p.count > 1) {
    m = _mm_and_si128(m, _mm_cmpeq_epi8(v[p.at[1]], _mm_set1_epi8(static_cast<char>(p.byte[1]))));
  }
  if constexpr (p.count > 2) {
    m = _mm_and_si128(m, _mm_cmpeq_epi8(v[p.at[2]], _mm_set1_epi8(static_cast<char>(p.byte[2]))));
  }
  return m;
}

// The places among the sixteen from `p` where a probe holds, one bit
// each; reads kProbeReach + 15 bytes.
template <size_t... I>
inline unsigned hits16(const unsigned char* p, std::index_sequence<I...>) {
  __m128i v[kProbeReach];
  for (size_t k = 0; k < kProbeReach; ++k) v[k] = load(p + k);
  __m128i m = _mm_setzero_si128();
  ((m = _mm_or_si128(m, probe_hits<I>(v))), ...);
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}

#endif

}  // namespace

const unsigned char* last_lf(const unsigned char* d, size_t n) {
  size_t i = n;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  while (i >= 16) {
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(d + i - 16), lf)));
    if (m != 0) return d + i - 16 + (31 - static_cast<size_t>(std::countl_zero(m)));
    i -= 16;
  }
#endif
  while (i > 0) {
    --i;
    if (d[i] == '\n') return d + i;
  }
  return nullptr;
}

MarkScanner::MarkScanner(int64_t from, Mark mark, void* ctx)
    : mark_(mark), ctx_(ctx), pos_(from), line_start_(from), lf_from_(from) {}

// The current line has ended: hands it on when it is marked. False when
// it is refused, with line_start_ left at its start.
bool MarkScanner::end_line() {
  if (kind_ != LineKind::kPlain && !mark_(ctx_, line_start_, kind_)) {
    stopped_ = true;
    return false;
  }
  kind_ = LineKind::kPlain;
  colour_ = Colour::kNone;
  unseen_ = false;
  return true;
}

// Counts the LFs from lf_from_ up to `at`: the current line ends at the
// first of them, and the line that holds `at` starts after the last. The
// lines between hold nothing that was looked at, so they are plain.
bool MarkScanner::lines_end_before(const unsigned char* d, int64_t base, int64_t at) {
  if (at <= lf_from_) return true;
  const unsigned char* lf = last_lf(d + (lf_from_ - base), static_cast<size_t>(at - lf_from_));
  lf_from_ = at;
  if (lf == nullptr) return true;
  if (!end_line()) return false;
  line_start_ = base + (lf - d) + 1;
  return true;
}

// An error line is not looked at further: on to its end.
void MarkScanner::skip_line(const unsigned char* d, size_t len, int64_t base) {
  const size_t i = static_cast<size_t>(pos_ - base);
  const void* lf = i < len ? std::memchr(d + i, '\n', len - i) : nullptr;
  if (lf == nullptr) {
    pos_ = base + static_cast<int64_t>(len);
    lf_from_ = pos_;  // no LF up to here
    return;
  }
  const int64_t next = base + (static_cast<const unsigned char*>(lf) - d) + 1;
  lf_from_ = next;
  if (!end_line()) return;
  line_start_ = next;
  pos_ = next;
}

// After a colour that holds and no visible byte yet: the first byte that
// is neither a space nor a control byte decides. An LF ends the line
// first; an escape byte is the start of another sequence, looked at in
// its turn.
void MarkScanner::look_for_visible(const unsigned char* d, size_t len, int64_t base, bool last) {
  size_t i = static_cast<size_t>(pos_ - base);
  for (; i < len; ++i) {
    const unsigned char c = d[i];
    if (c == '\n') {
      unseen_ = false;
      break;
    }
    if (c == kEsc) break;
    if (is_visible(c)) {
      unseen_ = false;
      raise(colour_ == Colour::kRed ? LineKind::kError : LineKind::kWarning);
      break;
    }
  }
  pos_ = base + static_cast<int64_t>(i);
  if (i == len && last) unseen_ = false;
}

void MarkScanner::look_at_escape(const unsigned char* d, size_t len, int64_t base, size_t at) {
  pos_ = base + static_cast<int64_t>(at) + 1;
  if (at + 1 >= len || d[at + 1] != '[') return;
  // A control sequence: parameter bytes, then intermediate bytes, then
  // the final byte; a colour when that is "m" and there is nothing in
  // between.
  const size_t end = at + kMaxSgr < len ? at + kMaxSgr : len;
  size_t k = at + 2;
  while (k < end && d[k] >= 0x30 && d[k] <= 0x3F) ++k;
  const size_t params_end = k;
  while (k < end && d[k] >= 0x20 && d[k] <= 0x2F) ++k;
  if (k >= end || d[k] < 0x40 || d[k] > 0x7E) return;  // not a whole sequence
  pos_ = base + static_cast<int64_t>(k) + 1;
  // The bytes are looked at as they stand, as everywhere on the line: a
  // text may start with the sequence's last byte (no other byte of one
  // starts a text).
  look_at_texts(d, len, base, k);
  if (d[k] != 'm' || k != params_end) return;
  const unsigned char* p = d + at + 2;
  const size_t n = params_end - (at + 2);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] > ';') return;  // "<", "=", ">" or "?": a private sequence
  }
  // Fields separated by ";", each a number (empty: 0), with sub-fields
  // after ":". 38, 48 and 58 pick a colour with the next fields (5;N or
  // 2;R;G;B), which are not read as fields of their own.
  size_t i = 0;
  int skip = 0;
  bool extended = false;  // the previous field was 38, 48 or 58
  for (;;) {
    unsigned v = 0;
    bool sub = false;
    for (; i < n && p[i] != ';'; ++i) {
      if (p[i] == ':') {
        sub = true;
      } else if (!sub && v < 1000) {
        v = v * 10 + static_cast<unsigned>(p[i] - '0');
      }
    }
    if (skip > 0) {
      --skip;
    } else if (extended) {
      extended = false;
      skip = v == 5 ? 1 : v == 2 ? 3 : 0;
    } else if (v == 38 || v == 48 || v == 58) {
      if (v == 38) colour_ = Colour::kNone;
      extended = !sub;
    } else if (v == 31 || v == 91) {
      colour_ = Colour::kRed;
    } else if (v == 33 || v == 93) {
      colour_ = Colour::kYellow;
    } else if (v == 0 || v == 39 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      colour_ = Colour::kNone;
    }
    if (i >= n) break;
    ++i;  // the ";"
  }
  unseen_ = colour_ != Colour::kNone;
}

void MarkScanner::look_at_texts(const unsigned char* d, size_t len, int64_t base, size_t at) {
  const int64_t place = base + static_cast<int64_t>(at);
  for (const MarkText& t : kMarkTexts) {
    const size_t n = t.text.size();
    if (t.kind <= kind_ || static_cast<unsigned char>(t.text[0]) != d[at] || n > len - at ||
        std::memcmp(d + at, t.text.data(), n) != 0) {
      continue;
    }
    if (t.whole_word &&
        ((place > line_start_ && is_word(d[at - 1])) || (at + n < len && is_word(d[at + n])))) {
      continue;
    }
    raise(t.kind);
  }
}

void MarkScanner::look_at(const unsigned char* d, size_t len, int64_t base, bool last, size_t at) {
  const int64_t place = base + static_cast<int64_t>(at);
  if (!lines_end_before(d, base, place)) return;
  if (d[at] == kEsc) {
    look_at_escape(d, len, base, at);
    if (unseen_) look_for_visible(d, len, base, last);
  } else {
    look_at_texts(d, len, base, at);
    pos_ = place + 1;
  }
  if (kind_ == LineKind::kError) skip_line(d, len, base);
}

void MarkScanner::scan(const char* data, size_t len, int64_t base, bool last) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  if (stopped_) return;
  // What the previous block left open.
  if (unseen_) look_for_visible(d, len, base, last);
  if (kind_ == LineKind::kError) skip_line(d, len, base);
  const size_t hi = last ? len : len - kMarkLookahead;
  while (!stopped_) {
    size_t i = static_cast<size_t>(pos_ - base);
    size_t at = hi;
#if defined(__SSE2__)
    for (; i + 16 <= hi && i + 16 + kProbeReach - 1 <= len; i += 16) {
      const unsigned m = hits16(d + i, std::make_index_sequence<std::size(kProbes)>());
      if (m != 0) {
        at = i + static_cast<size_t>(std::countr_zero(m));
        break;
      }
    }
#endif
    if (at == hi) {
      for (; i < hi; ++i) {
        if (probed_at(d, len, i)) {
          at = i;
          break;
        }
      }
    }
    if (at >= hi) break;
    look_at(d, len, base, last, at);
  }
  if (stopped_) return;
  if (pos_ < base + static_cast<int64_t>(hi)) pos_ = base + static_cast<int64_t>(hi);
  if (!lines_end_before(d, base, pos_)) return;
  if (last) end_line();
}

// --- The JSON rule ---

bool JsonMarkScanner::end_line() {
  if (kind_ != LineKind::kPlain && !mark_(ctx_, line_start_, kind_)) {
    stopped_ = true;
    return false;
  }
  kind_ = LineKind::kPlain;
  return true;
}

namespace {

// The bytes of `d` (of `len`) from `at` on begin with `text`.
bool starts_with(const unsigned char* d, size_t len, size_t at, std::string_view text) {
  return len - at >= text.size() && std::memcmp(d + at, text.data(), text.size()) == 0;
}

// The same, ASCII letters in either case.
bool starts_with_icase(const unsigned char* d, size_t len, size_t at, std::string_view text) {
  if (len - at < text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = d[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if (c != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

// Past the spaces and tabs from `at`, at most kJsonBlanks of them: a
// member with more is not read as one, wherever the blocks fall.
size_t skip_blanks(const unsigned char* d, size_t len, size_t at) {
  const size_t stop = len - at > kJsonBlanks ? at + kJsonBlanks : len;
  while (at < stop && (d[at] == ' ' || d[at] == '\t')) ++at;
  return at;
}

}  // namespace

// What the quotation mark at `at` starts: the key "error" (an error), the
// key "level" with the value "error" (an error), "warn" or "warning" (a
// warning), or nothing.
LineKind JsonMarkScanner::kind_at(const unsigned char* d, size_t len, size_t at) const {
  const bool error_key = starts_with(d, len, at, "\"error\"");
  if (!error_key && !starts_with(d, len, at, "\"level\"")) return LineKind::kPlain;
  size_t i = skip_blanks(d, len, at + 7);
  if (i >= len || d[i] != ':') return LineKind::kPlain;
  if (error_key) return LineKind::kError;
  i = skip_blanks(d, len, i + 1);
  if (starts_with_icase(d, len, i, "\"error\"")) return LineKind::kError;
  if (starts_with_icase(d, len, i, "\"warn\"") || starts_with_icase(d, len, i, "\"warning\"")) {
    return LineKind::kWarning;
  }
  return LineKind::kPlain;
}

void JsonMarkScanner::scan(const char* data, size_t len, int64_t base, bool last) {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  if (stopped_) return;
  // A member that starts before `hi` is whole in the block (the block
  // reaches kMarkLookahead past it), spaces around its colon up to that.
  const size_t hi = last ? len : len - kMarkLookahead;
  for (size_t i = static_cast<size_t>(pos_ - base); i < hi; ++i) {
    const unsigned char c = d[i];
    if (c == '\n') {
      if (!end_line()) return;
      line_start_ = base + static_cast<int64_t>(i) + 1;
    } else if (c == '"' && kind_ != LineKind::kError) {
      const LineKind k = kind_at(d, len, i);
      if (k > kind_) kind_ = k;
    }
  }
  pos_ = base + static_cast<int64_t>(hi);
  if (last && line_start_ < pos_) end_line();
}

}  // namespace pr
