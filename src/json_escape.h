// Writing raw bytes as the inside of a JSON string.
#pragma once

#include <cstddef>

#include "output.h"

namespace pr {

enum class TextEnd { kEndOfData, kZeroByte };

// What a zero byte does to the text.
enum class ZeroByte {
  kEnds,     // the text ends before it (the plain tail's rule)
  kEscaped,  // it is written as \u0000 and the text goes on
};

// Escapes `data` into `out`: '"' and '\' get a backslash, LF/CR/TAB are
// \n \r \t, other bytes below 0x20 are \u00XX, and everything else (0x7F
// and up included) is copied as it is. With ZeroByte::kEnds a zero byte
// ends the text; the result says whether one was met.
TextEnd write_json_text(Out& out, const char* data, size_t len,
                        ZeroByte zero = ZeroByte::kEnds);

}  // namespace pr
