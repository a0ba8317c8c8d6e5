// Finding a short literal in a block of bytes: the scanner behind a search
// of a whole job file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr {

// The longest text a search looks for.
inline constexpr size_t kMaxNeedle = 256;

// A text to look for, 1 to kMaxNeedle bytes, matched byte for byte or,
// with `icase`, with ASCII letters matched without regard to case (other
// bytes, those of UTF-8 sequences included, match only themselves).
//
// A search takes time in proportion to the bytes it looks at, whatever the
// text and the block: places that look likely are compared whole only
// while that stays cheap; once the comparing costs more than the bytes
// passed, the rest of the block goes through an automaton that looks at
// each byte a bounded number of times (Knuth-Morris-Pratt).
class Needle {
 public:
  Needle(const char* text, size_t len, bool icase);
  size_t size() const { return len_; }

  // The first place at or after `from` in [data, data + len) where the
  // whole text starts and ends inside the block; `len` when there is none.
  size_t find(const char* data, size_t len, size_t from) const;

 private:
  // How many of the text's first bytes match those at `p`, counted in
  // whole comparisons: len_ when all do, less when one does not.
  size_t matched_at(const unsigned char* p) const;
  // The automaton's search, from `from` to the end of the block.
  size_t find_linear(const unsigned char* d, size_t len, size_t from) const;
  // The first place at or after `from` that holds the text's first byte.
  size_t next_first(const unsigned char* d, size_t len, size_t from) const;

  unsigned char text_[kMaxNeedle];  // folded to lower case with icase
  // Where the automaton goes on after q matched bytes when the next byte
  // is not text_[q]: the length of the longest proper prefix of the first
  // q bytes that is also their suffix and is not followed by text_[q].
  uint16_t border_[kMaxNeedle + 1];
  // The two places in the text whose bytes the quick test looks for:
  // ones that seldom turn up in a log, the rarer first.
  size_t probe_rare_ = 0;
  size_t probe_other_ = 0;
  size_t len_;
  bool icase_;
};

}  // namespace pr
