// Byte offsets into a job file as the log viewer's clients send them.
#pragma once

#include <cstdint>

namespace pr {

enum class OffsetParse {
  kOk,
  kEmpty,      // no digits at all
  kNotDigits,  // anything but 0-9: a sign, a space, a letter, a "0x"
  kTooLarge,   // more than INT64_MAX
};

// Reads a decimal byte offset: one or more ASCII digits, nothing else
// (leading zeros are fine), at most INT64_MAX. `*value` is set only on
// kOk.
OffsetParse parse_offset(const char* text, int64_t* value);

}  // namespace pr
