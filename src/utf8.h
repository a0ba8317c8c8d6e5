// UTF-8 as the program meets it, in two roles with two rules:
//
// - A reader that must know the text is UTF-8 (the job list the metrics
//   read) checks each character against the well-formed sequences:
//   read_character().
// - A writer that passes bytes on unchecked (a job's log) only keeps the
//   bytes of one character together when it cuts the text into windows:
//   continuations_at_start() and cut_at_end(). They go by the bit patterns
//   alone (110xxxxx, 1110xxxx, 11110xxx lead 2, 3, 4 bytes). That never
//   splits a well-formed character; bytes that are not one a reader
//   replaces one by one, the same whichever window holds them, so the
//   stricter rule would change where windows end without changing what
//   the reader sees.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr::utf8 {

// 10xxxxxx: a byte that goes on a sequence begun before it.
constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// ---------------------------------------------------------------------
// Well-formed characters.

// How many bytes the well-formed character that starts with `lead` has:
// 1 for ASCII, 2 for C2-DF, 3 for E0-EF, 4 for F0-F4; 0 for a byte that
// starts none (a continuation, the overlong leads C0 and C1, F5 and up).
constexpr size_t well_formed_length(unsigned char lead) {
  return lead < 0x80                   ? 1
         : lead >= 0xC2 && lead < 0xE0 ? 2
         : lead >= 0xE0 && lead < 0xF0 ? 3
         : lead >= 0xF0 && lead < 0xF5 ? 4
                                       : 0;
}

// Whether `b` may be byte `i` (1 to 3) of the well-formed character that
// starts with `lead`. The second byte has narrower bounds after E0 and F0
// (no overlong form), ED (no surrogate) and F4 (nothing past U+10FFFF).
constexpr bool continues(unsigned char lead, size_t i, unsigned char b) {
  unsigned char low = 0x80, high = 0xBF;
  if (i == 1) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  return b >= low && b <= high;
}

// Reads the character that starts with `lead`, for a reader that takes
// its bytes one at a time: its further bytes come from `next()` (an int,
// -1 at the end of the input). The whole character goes to `out` (room
// for 4). Returns its length, or 0 when the bytes are not a well-formed
// character (cut short by the end included); no byte is taken past the
// first one that is wrong.
template <class Next>
size_t read_character(unsigned char lead, Next&& next, char* out) {
  const size_t n = well_formed_length(lead);
  if (n == 0) return 0;
  out[0] = static_cast<char>(lead);
  for (size_t i = 1; i < n; ++i) {
    const int b = next();
    if (b < 0 || !continues(lead, i, static_cast<unsigned char>(b))) return 0;
    out[i] = static_cast<char>(b);
  }
  return n;
}

// Writes the character `cp` (below 0x110000, not a surrogate) to `out`
// (room for 4) in its well-formed form; returns its length.
size_t encode(uint32_t cp, char* out);

// ---------------------------------------------------------------------
// Cutting unchecked bytes between characters.

// How many bytes the lead byte `c` announces by its bit pattern: 2, 3 or
// 4; 0 for a byte that announces none (ASCII, a continuation, F8 and up).
constexpr size_t announced_length(unsigned char c) {
  return c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 0;
}

// How many continuation bytes `data` starts with, up to 3 (no sequence
// has more): what a text that starts there passes over to begin with a
// character of its own.
size_t continuations_at_start(const unsigned char* data, size_t len);

// How many bytes at the end of `data` are the start of a sequence whose
// lead announces more bytes than follow it: what a text that ends there
// leaves for the next piece. 0 when the last sequence is whole, or the
// end is in no sequence. Looks at the last 3 bytes only.
size_t cut_at_end(const unsigned char* data, size_t len);

}  // namespace pr::utf8
