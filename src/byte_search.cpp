#include "byte_search.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pr {

namespace {

inline unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

#if defined(__SSE2__)

inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// ASCII capitals to small letters, every other byte as it is.
inline __m128i fold16(__m128i v) {
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                      _mm_cmpgt_epi8(_mm_set1_epi8('Z' + 1), v));
  return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

#endif

}  // namespace

Needle::Needle(const char* text, size_t len, bool icase) : len_(len), icase_(icase) {
  if (len_ > kMaxNeedle) len_ = kMaxNeedle;
  for (size_t i = 0; i < len_; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    text_[i] = icase ? fold(c) : c;
  }
}

bool Needle::matches_at(const unsigned char* p) const {
  if (!icase_) return std::memcmp(p, text_, len_) == 0;
  for (size_t i = 0; i < len_; ++i) {
    if (fold(p[i]) != text_[i]) return false;
  }
  return true;
}

size_t Needle::find(const char* data, size_t len, size_t from) const {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  if (len_ == 0 || len < len_ || from > len - len_) return len;
  const size_t last_start = len - len_;  // the last place a match can start
  size_t i = from;
#if defined(__SSE2__)
  // Sixteen starts at a time: a start is a candidate when the text's first
  // byte is there and its last byte is where it would end. Two bytes at the
  // text's own distance rule out nearly every place; the rest is checked
  // whole.
  const __m128i first = _mm_set1_epi8(static_cast<char>(text_[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(text_[len_ - 1]));
  for (; i + 16 <= last_start + 1; i += 16) {
    __m128i a = load(d + i);
    __m128i b = load(d + i + len_ - 1);
    if (icase_) {
      a = fold16(a);
      b = fold16(b);
    }
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
      if (matches_at(d + at)) return at;
      mask &= mask - 1;
    }
  }
#else
  if (!icase_) {
    // memchr finds the first byte; the whole text is then compared.
    while (i <= last_start) {
      const void* hit = std::memchr(d + i, text_[0], last_start - i + 1);
      if (hit == nullptr) return len;
      const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - d);
      if (matches_at(d + at)) return at;
      i = at + 1;
    }
    return len;
  }
#endif
  for (; i <= last_start; ++i) {
    if ((icase_ ? fold(d[i]) : d[i]) == text_[0] && matches_at(d + i)) return i;
  }
  return len;
}

}  // namespace pr
