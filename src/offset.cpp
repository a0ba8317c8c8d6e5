#include "offset.h"

namespace pr {

OffsetParse parse_offset(const char* text, int64_t* value) {
  if (*text == '\0') return OffsetParse::kEmpty;
  uint64_t v = 0;
  bool too_large = false;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return OffsetParse::kNotDigits;
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // Checked before each step so the sum never wraps; later bytes are
    // still looked at, so "99999999999999999999x" is not digits at all.
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) too_large = true;
    if (!too_large) v = v * 10 + d;
  }
  if (too_large) return OffsetParse::kTooLarge;
  *value = static_cast<int64_t>(v);
  return OffsetParse::kOk;
}

}  // namespace pr
