// The whole-file search's scanner against the obvious search: every place
// a text occurs in a block, with and without regard to ASCII case.
// Input: one byte of flags (bit 0: icase; bits 1-7 with the next byte: how
// many times the block is repeated, so that short inputs make blocks long
// enough for the scanner to change its way), one byte for the text's
// length less one, the text, then the block's unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_search.h"

namespace {

unsigned char fold(unsigned char c, bool icase) {
  return icase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

std::vector<size_t> reference(const std::string& hay, const std::string& needle, bool icase) {
  std::vector<size_t> at;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && fold(static_cast<unsigned char>(hay[i + k]), icase) ==
                                    fold(static_cast<unsigned char>(needle[k]), icase)) {
      ++k;
    }
    if (k == needle.size()) at.push_back(i);
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool icase = (data[0] & 1) != 0;
  const size_t repeat = 1 + ((static_cast<size_t>(data[0] >> 1) << 8 | data[1]) % 2048);
  size_t n = 1 + data[2];
  if (n > size - 3) n = size - 3;
  if (n == 0) return 0;
  const std::string needle(reinterpret_cast<const char*>(data + 3), n);
  const std::string unit(reinterpret_cast<const char*>(data + 3 + n), size - 3 - n);
  std::string hay;
  for (size_t i = 0; i < repeat && hay.size() < 65536; ++i) hay += unit;
  // A block of exactly its size, so that any read past it is caught.
  const std::unique_ptr<char[]> block(new char[hay.size()]);
  std::memcpy(block.get(), hay.data(), hay.size());
  const pr::Needle search(needle.data(), needle.size(), icase);
  std::vector<size_t> got;
  for (size_t i = 0; (i = search.find(block.get(), hay.size(), i)) < hay.size(); ++i) {
    got.push_back(i);
  }
  if (got != reference(hay, needle, icase)) std::abort();
  return 0;
}
