#include "byte_search.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pr {

namespace {

constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// The same as a table, for the automaton's one lookup per byte.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = fold(static_cast<unsigned char>(i));
  return t;
}();

// How often a byte turns up in job logs, roughly, on a scale of 0 to 255:
// the quick test looks for the text's two rarest bytes, so that a text
// whose ends are common bytes (spaces, "e") still rules out nearly every
// place at once.
constexpr unsigned char commonness(unsigned char c) {
  // a to z, in English text
  constexpr unsigned char kLetters[26] = {230, 165, 200, 205, 240, 185, 180, 200, 226,
                                          100, 140, 210, 190, 225, 228, 185, 90,  220,
                                          222, 235, 195, 150, 170, 120, 170, 90};
  if (c == ' ') return 255;
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(kLetters[c - 'A'] - 70);
  if (c >= '0' && c <= '9') return c <= '2' ? 180 : 170;
  switch (c) {
    case '\n':
    case '.':
    case '"':
      return 190;
    case ',':
    case ':':
    case '-':
    case '/':
    case '_':
      return 165;
    case '\t':
    case '=':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '\'':
    case 0x1B:  // terminal colours
      return 140;
    default:
      break;
  }
  if (c >= 0x80) return 80;  // the bytes of characters other than ASCII
  if (c < 0x20) return 10;
  return 100;  // other punctuation
}

// What comparing one likely place whole costs beyond the bytes it
// compares (the call, the first load), in compared bytes.
constexpr size_t kPlaceCost = 32;
// Comparing may cost this many bytes, plus kPassRatio for every byte the
// quick test passes over, before the automaton takes the rest of the
// block: enough that ordinary text never gets there, little enough that a
// text whose every place looks likely costs a few microseconds at most.
constexpr size_t kCompareStart = 8192;
constexpr size_t kPassRatio = 8;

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
  border_[0] = 0;
  if (len_ == 0) return;
  // The two bytes the quick test looks at: the rarest, and the rarest of
  // another value (or, when every byte is the same, the text's two ends).
  size_t rare = 0;
  for (size_t i = 1; i < len_; ++i) {
    if (commonness(text_[i]) < commonness(text_[rare])) rare = i;
  }
  size_t other = rare == 0 ? len_ - 1 : 0;
  for (size_t i = 0; i < len_; ++i) {
    if (text_[i] != text_[rare] &&
        (text_[other] == text_[rare] || commonness(text_[i]) < commonness(text_[other]))) {
      other = i;
    }
  }
  probe_rare_ = rare;
  probe_other_ = other;
  border_[1] = 0;
  for (size_t q = 1; q < len_; ++q) {
    size_t k = border_[q];
    while (k > 0 && text_[q] != text_[k]) k = border_[k];
    if (text_[q] == text_[k]) ++k;
    border_[q + 1] = static_cast<uint16_t>(k);
  }
  // A byte that does not continue q matched bytes does not continue any
  // shorter match that would want the same byte next either: skip those.
  for (size_t q = 1; q < len_; ++q) {
    const size_t b = border_[q];
    if (text_[b] == text_[q]) border_[q] = border_[b];
  }
}

size_t Needle::matched_at(const unsigned char* p) const {
  size_t k = 0;
#if defined(__SSE2__)
  for (; k + 16 <= len_; k += 16) {
    __m128i a = load(p + k);
    if (icase_) a = fold16(a);
    const unsigned eq =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, load(text_ + k))));
    if (eq != 0xFFFF) return k + static_cast<size_t>(std::countr_one(eq));
  }
#endif
  if (icase_) {
    while (k < len_ && kFold[p[k]] == text_[k]) ++k;
  } else {
    while (k < len_ && p[k] == text_[k]) ++k;
  }
  return k;
}

size_t Needle::next_first(const unsigned char* d, size_t len, size_t from) const {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(static_cast<char>(text_[0]));
  for (; i + 16 <= len; i += 16) {
    __m128i a = load(d + i);
    if (icase_) a = fold16(a);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, first)));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
#endif
  if (!icase_) {
    const void* hit = i < len ? std::memchr(d + i, text_[0], len - i) : nullptr;
    return hit == nullptr ? len : static_cast<size_t>(static_cast<const unsigned char*>(hit) - d);
  }
  while (i < len && kFold[d[i]] != text_[0]) ++i;
  return i;
}

size_t Needle::find_linear(const unsigned char* d, size_t len, size_t from) const {
  // q: how many of the text's bytes end at the byte before j. Each byte
  // either raises q by one or lowers it, so the bytes looked at are at
  // most twice the block's.
  size_t q = 0;
  size_t j = from;
  while (j < len) {
    if (q == 0) {
      j = next_first(d, len, j);
      if (j >= len) return len;
      q = 1;
      ++j;
      if (q == len_) return j - 1;
      continue;
    }
    const unsigned char c = icase_ ? kFold[d[j]] : d[j];
    while (q > 0 && c != text_[q]) q = border_[q];
    if (c == text_[q] && ++q == len_) return j + 1 - len_;
    ++j;
  }
  return len;
}

size_t Needle::find(const char* data, size_t len, size_t from) const {
  const unsigned char* d = reinterpret_cast<const unsigned char*>(data);
  if (len_ == 0 || len < len_ || from > len - len_) return len;
  const size_t last_start = len - len_;  // the last place a match can start
  size_t i = from;
  size_t compared = 0;  // what comparing likely places whole has cost
  // True once comparing has cost more than the automaton would have.
  auto too_dear = [&](size_t at) {
    return compared > kCompareStart && (compared - kCompareStart) / kPassRatio > at - from;
  };
#if defined(__SSE2__)
  // Sixteen starts at a time: a start is a candidate when the text's two
  // rare bytes are where they would be. Two bytes at their distance in the
  // text rule out nearly every place; the rest is checked whole. Without
  // regard to case a letter matches exactly the bytes that equal it once
  // 0x20 is set in them, both cases of it; any other byte only itself.
  auto case_bit = [&](unsigned char c) {
    return _mm_set1_epi8(icase_ && c >= 'a' && c <= 'z' ? 0x20 : 0);
  };
  const unsigned char* const r = d + probe_rare_;
  const unsigned char* const o = d + probe_other_;
  const __m128i rare = _mm_set1_epi8(static_cast<char>(text_[probe_rare_]));
  const __m128i other = _mm_set1_epi8(static_cast<char>(text_[probe_other_]));
  const __m128i rare_bit = case_bit(text_[probe_rare_]);
  const __m128i other_bit = case_bit(text_[probe_other_]);
  auto rare_at = [&](size_t at) {
    return _mm_cmpeq_epi8(_mm_or_si128(load(r + at), rare_bit), rare);
  };
  // The candidates among the sixteen starts from `at`, one bit each.
  auto candidates = [&](size_t at) {
    const __m128i b = _mm_cmpeq_epi8(_mm_or_si128(load(o + at), other_bit), other);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(rare_at(at), b)));
  };
  size_t end = i;  // the starts before this one are ruled out
  while (i + 16 <= last_start + 1) {
    // Where the rare byte is absent from 64 starts, one test rules them
    // all out.
    if (i + 64 <= last_start + 1) {
      const __m128i any = _mm_or_si128(_mm_or_si128(rare_at(i), rare_at(i + 16)),
                                       _mm_or_si128(rare_at(i + 32), rare_at(i + 48)));
      if (_mm_movemask_epi8(any) == 0) {
        i += 64;
        continue;
      }
      end = i + 64;
    } else {
      end = i + 16;
    }
    for (; i < end; i += 16) {
      unsigned mask = candidates(i);
      while (mask != 0) {
        const size_t at = i + static_cast<size_t>(std::countr_zero(mask));
        const size_t k = matched_at(d + at);
        if (k == len_) return at;
        compared += k + kPlaceCost;
        if (too_dear(at)) return find_linear(d, len, at + 1);
        mask &= mask - 1;
      }
    }
  }
  // Fewer than sixteen starts are left.
  return find_linear(d, len, i);
#else
  if (icase_) return find_linear(d, len, i);
  // memchr finds the rarest byte; the whole text is then compared.
  while (i <= last_start) {
    const void* hit = std::memchr(d + i + probe_rare_, text_[probe_rare_], last_start - i + 1);
    if (hit == nullptr) return len;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - d) - probe_rare_;
    const size_t k = matched_at(d + at);
    if (k == len_) return at;
    compared += k + kPlaceCost;
    if (too_dear(at)) return find_linear(d, len, at + 1);
    i = at + 1;
  }
  return len;
#endif
}

}  // namespace pr
