#include "query.h"

#include <cstring>

namespace pr {

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t url_decode_in_place(char* s) {
  char* w = s;
  const char* r = s;
  while (*r) {
    unsigned char c = static_cast<unsigned char>(*r);
    if (c == '%') {
      int hi = hex_value(static_cast<unsigned char>(r[1]));
      int lo = hi < 0 ? -1 : hex_value(static_cast<unsigned char>(r[2]));
      if (lo >= 0) {
        *w++ = static_cast<char>(hi * 16 + lo);
        r += 3;
        continue;
      }
      *w++ = '%';
      ++r;
    } else if (c == '+') {
      *w++ = ' ';
      ++r;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return static_cast<size_t>(w - s);
}

namespace {

// The raw value of the first parameter `name`, and its length; null when
// there is none.
const char* find_raw(const char* query, const char* name, size_t* len) {
  if (query == nullptr || query[0] == '\0') return nullptr;
  size_t name_len = std::strlen(name);
  const char* seg = query;
  for (;;) {
    if (std::strncmp(seg, name, name_len) == 0 && seg[name_len] == '=') break;
    const char* amp = std::strchr(seg, '&');
    if (amp == nullptr || amp[1] == '\0') return nullptr;
    seg = amp + 1;
  }
  const char* value = seg + name_len + 1;
  *len = std::strcspn(value, "&");
  return value;
}

}  // namespace

bool qval(const char* query, const char* name, char* out, size_t cap) {
  out[0] = '\0';
  size_t len = 0;
  const char* value = find_raw(query, name, &len);
  if (value == nullptr) return false;
  if (len > cap - 1) len = cap - 1;
  std::memcpy(out, value, len);
  out[len] = '\0';
  url_decode_in_place(out);
  return true;
}

Param qval_whole(const char* query, const char* name, char* out, size_t cap) {
  out[0] = '\0';
  size_t len = 0;
  const char* value = find_raw(query, name, &len);
  if (value == nullptr) return Param::kAbsent;
  if (len > cap - 1) return Param::kTooLong;
  std::memcpy(out, value, len);
  out[len] = '\0';
  if (url_decode_in_place(out) != std::strlen(out)) {
    out[0] = '\0';
    return Param::kZeroByte;
  }
  return Param::kOk;
}

}  // namespace pr
