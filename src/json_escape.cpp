#include "json_escape.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pr {

namespace {

// What a byte that needs an escape becomes. Each text is padded to 8
// bytes so that it can be moved with one fixed-size copy; `len` says how
// much of it counts. Bytes that need nothing have length 0 (unused).
struct Escape {
  char text[8] = {};
  uint8_t len = 0;
};

struct EscapeTable {
  Escape e[256];
  constexpr EscapeTable() {
    constexpr char hex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) e[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]}, 6};
    e[static_cast<unsigned char>('\n')] = {{'\\', 'n'}, 2};
    e[static_cast<unsigned char>('\r')] = {{'\\', 'r'}, 2};
    e[static_cast<unsigned char>('\t')] = {{'\\', 't'}, 2};
    e[static_cast<unsigned char>('"')] = {{'\\', '"'}, 2};
    e[static_cast<unsigned char>('\\')] = {{'\\', '\\'}, 2};
  }
};
constexpr EscapeTable kEscapes;

// The zero byte, which may end the text, is found along with the escapes.
inline bool special(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

#if defined(__SSE2__)

constexpr size_t kStride = 16;

// Bit i is set when byte i of the 16 at `p` is special.
inline unsigned special_mask(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
}

#else

constexpr size_t kStride = 8;

// Bit i is set when byte i of the 8 at `p` is special. Each test stays
// within its byte (no carry reaches the next one), so every bit is exact.
inline unsigned special_mask(const unsigned char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7f * kOnes;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  const uint64_t at_least_space = ((x & kLow7) + 0x60 * kOnes) | x;
  const auto zero = [](uint64_t y) { return ~(((y & kLow7) + kLow7) | y); };
  const uint64_t hit =
      (~at_least_space | zero(x ^ ('"' * kOnes)) | zero(x ^ ('\\' * kOnes))) & kHigh;
  // The eight high bits, gathered: byte i to bit i.
  return static_cast<unsigned>(((hit >> 7) * 0x0102040810204080ULL) >> 56);
}

#endif

// The most one stride writes: all its bytes escaped (6 each), then a
// stride-wide move of which only part counts. And reads: that move starts
// inside the stride.
constexpr size_t kStrideOut = kStride * 6 + kStride;
constexpr size_t kStrideIn = 2 * kStride;

}  // namespace

// Works straight in the output block (Out::space/commit): whole strides
// while one more surely fits in the block and in the input, then byte by
// byte up to the block's last byte, so blocks fill exactly as with put().
TextEnd write_json_text(Out& out, const char* data, size_t len, ZeroByte zero) {
  const bool zero_ends = zero == ZeroByte::kEnds;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* const end = p + len;
  while (p < end) {
    size_t room = 0;
    char* const start = out.space(&room);
    char* const limit = start + room;
    char* dst = start;
    if (room >= kStrideOut) {
      char* const last = limit - kStrideOut;
      while (dst <= last && end - p >= static_cast<ptrdiff_t>(kStrideIn)) {
        unsigned mask = special_mask(p);
        // The stride goes out in pieces between its special bytes; each
        // piece is moved stride-wide and only its own length is kept.
        unsigned from = 0;
        while (mask != 0) {
          unsigned at = static_cast<unsigned>(std::countr_zero(mask));
          mask &= mask - 1;
          std::memcpy(dst, p + from, kStride);
          dst += at - from;
          const unsigned char c = p[at];
          if (c == 0 && zero_ends) {
            out.commit(static_cast<size_t>(dst - start));
            return TextEnd::kZeroByte;
          }
          std::memcpy(dst, kEscapes.e[c].text, sizeof kEscapes.e[c].text);
          dst += kEscapes.e[c].len;
          from = at + 1;
        }
        std::memcpy(dst, p + from, kStride);
        dst += kStride - from;
        p += kStride;
      }
    }
    while (p < end && dst < limit) {
      const unsigned char c = *p;
      if (!special(c)) {
        *dst++ = static_cast<char>(c);
        ++p;
        continue;
      }
      if (c == 0 && zero_ends) {
        out.commit(static_cast<size_t>(dst - start));
        return TextEnd::kZeroByte;
      }
      const Escape& e = kEscapes.e[c];
      if (static_cast<size_t>(limit - dst) < e.len) break;
      std::memcpy(dst, e.text, e.len);
      dst += e.len;
      ++p;
    }
    out.commit(static_cast<size_t>(dst - start));
    if (p < end && dst < limit) {
      // An escape that does not fit whole: put() carries it on into the
      // next block.
      const Escape& e = kEscapes.e[*p++];
      out.put(e.text, e.len);
    }
  }
  return TextEnd::kEndOfData;
}

}  // namespace pr
