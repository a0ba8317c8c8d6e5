#include "json_escape.h"

#include <cstdint>

namespace pr {

namespace {

// 0: copy as is; 1: needs an escape; 2: ends the text.
struct EscapeClass {
  uint8_t cls[256];
  constexpr EscapeClass() : cls() {
    for (int i = 0; i < 0x20; ++i) cls[i] = 1;
    cls[0] = 2;
    cls[static_cast<unsigned char>('"')] = 1;
    cls[static_cast<unsigned char>('\\')] = 1;
  }
};
constexpr EscapeClass kClass;

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

TextEnd write_json_text(Out& out, const char* data, size_t len) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  const unsigned char* end = p + len;
  while (p < end) {
    // Copy the run of bytes that need nothing in one go.
    const unsigned char* run = p;
    while (p < end && kClass.cls[*p] == 0) ++p;
    if (p > run) out.put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    unsigned char c = *p++;
    switch (c) {
      case 0:
        return TextEnd::kZeroByte;
      case '"':
        out.lit("\\\"");
        break;
      case '\\':
        out.lit("\\\\");
        break;
      case '\n':
        out.lit("\\n");
        break;
      case '\r':
        out.lit("\\r");
        break;
      case '\t':
        out.lit("\\t");
        break;
      default: {
        char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.put(u, sizeof u);
      }
    }
  }
  return TextEnd::kEndOfData;
}

}  // namespace pr
