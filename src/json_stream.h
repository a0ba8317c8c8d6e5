// A JSON document read as a stream in constant memory: block by block
// from a byte source, one token at a time, with the events handed to a
// handler. Strings are kept only up to a cap, nesting is one bit per
// level, numbers are kept as the digits they are written with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf8.h"

namespace pr {

// What the reader keeps of any string (a key, a state, an agent's name):
// its first this many bytes of text, whole characters only. A longer
// string is read to its end without being kept.
inline constexpr size_t kMaxTextBytes = 1024;

// Arrays and objects open at once, the document's own object counted. A
// document nested deeper is not a job list (no runner writes one), which
// keeps the reader's memory the same however deep the nesting goes.
inline constexpr size_t kMaxDepth = 512;

// Where the document's bytes come from: `read` fills up to `cap` bytes and
// returns how many, 0 at the end (or on any failure); `failed`, asked once
// the end is reached, says whether the bytes cannot be trusted (the tool
// could not be run, ran past its time, or printed nothing).
struct ByteSource {
  size_t (*read)(void* ctx, char* buf, size_t cap);
  bool (*failed)(void* ctx);
  void* ctx;
};

namespace json {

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
  // Where the next byte stands in the whole document (its count so far):
  // for a reader that keeps its own copy of the bytes and wants to know
  // where a value began or ended.
  uint64_t offset() const { return total_ - len_ + pos_; }

  // Reads what the parser left, so that the whole document is counted
  // and the tool is never left writing into a full pipe.
  uint64_t drain() {
    while (len_ > 0) refill();
    return total_;
  }

 private:
  void refill();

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
  int64_t magnitude() const;
  // The double it reads as, rounded as strtod rounds.
  double value() const;
  // False for a number beyond a double's range, and for any written with
  // an exponent above 308 (even 0e400): no runner writes one, and such a
  // document is not taken for a job list.
  bool in_range() const;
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

}  // namespace json

}  // namespace pr
