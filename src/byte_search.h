// Finding a short literal in a block of bytes: the scanner behind a search
// of a whole job file.
#pragma once

#include <cstddef>

namespace pr {

// The longest text a search looks for.
inline constexpr size_t kMaxNeedle = 256;

// A text to look for, 1 to kMaxNeedle bytes, matched byte for byte or,
// with `icase`, with ASCII letters matched without regard to case (other
// bytes, those of UTF-8 sequences included, match only themselves).
class Needle {
 public:
  Needle(const char* text, size_t len, bool icase);
  size_t size() const { return len_; }

  // The first place at or after `from` in [data, data + len) where the
  // whole text starts and ends inside the block; `len` when there is none.
  size_t find(const char* data, size_t len, size_t from) const;

 private:
  bool matches_at(const unsigned char* p) const;

  unsigned char text_[kMaxNeedle];  // folded to lower case with icase
  size_t len_;
  bool icase_;
};

}  // namespace pr
