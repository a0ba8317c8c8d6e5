#include "utf8.h"

namespace pr::utf8 {

size_t encode(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t continuations_at_start(const unsigned char* data, size_t len) {
  size_t n = 0;
  while (n < len && n < 3 && is_continuation(data[n])) ++n;
  return n;
}

size_t cut_at_end(const unsigned char* data, size_t len) {
  const size_t from = len > 3 ? len - 3 : 0;
  for (size_t i = len; i > from; --i) {
    const unsigned char c = data[i - 1];
    if (is_continuation(c)) continue;
    const size_t have = len - (i - 1);  // the lead byte and what follows it
    return have < announced_length(c) ? have : 0;
  }
  return 0;
}

}  // namespace pr::utf8
