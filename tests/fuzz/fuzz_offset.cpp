// The log viewer's byte offsets (from=, before=) against a plain reading
// of the rule: one or more ASCII digits, nothing else, at most INT64_MAX.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "offset.h"

namespace {

pr::OffsetParse reference(const std::string& t, int64_t* value) {
  if (t.empty()) return pr::OffsetParse::kEmpty;
  for (char c : t) {
    if (c < '0' || c > '9') return pr::OffsetParse::kNotDigits;
  }
  // Compare as decimal strings: leading zeros off, then length and digits.
  size_t first = t.find_first_not_of('0');
  std::string digits = first == std::string::npos ? "0" : t.substr(first);
  const std::string max = "9223372036854775807";
  if (digits.size() > max.size() || (digits.size() == max.size() && digits > max)) {
    return pr::OffsetParse::kTooLarge;
  }
  int64_t v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  *value = v;
  return pr::OffsetParse::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));  // a parameter value ends at a zero byte
  constexpr int64_t kUntouched = -12345;
  int64_t got = kUntouched;
  int64_t want = kUntouched;
  pr::OffsetParse r = pr::parse_offset(text.c_str(), &got);
  if (r != reference(text, &want)) std::abort();
  if (got != want) std::abort();  // set exactly on success, left alone otherwise
  return 0;
}
