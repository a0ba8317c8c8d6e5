#include "byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pr {
namespace {

// Every place, found the slow and obvious way.
std::vector<size_t> naive(const std::string& hay, const std::string& needle, bool icase) {
  auto fold = [&](char c) {
    return icase && c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
  };
  std::vector<size_t> at;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && fold(hay[i + k]) == fold(needle[k])) ++k;
    if (k == needle.size()) at.push_back(i);
  }
  return at;
}

std::vector<size_t> all(const std::string& hay, const std::string& needle, bool icase) {
  const Needle n(needle.data(), needle.size(), icase);
  std::vector<size_t> at;
  for (size_t i = 0; (i = n.find(hay.data(), hay.size(), i)) < hay.size(); ++i) at.push_back(i);
  return at;
}

TEST(ByteSearch, AgreesWithTheObviousSearch) {
  // Small alphabets make many near misses; lengths cross the 16-byte
  // strides of the fast path at every offset.
  std::mt19937 rng(20261217);
  const std::string alphabets[] = {"ab", "aA", "xyzXYZ\n", std::string("a\0\xff\xc3Z", 5)};
  for (int round = 0; round < 3000; ++round) {
    const std::string& abc = alphabets[round % 4];
    std::string hay(rng() % 200, ' ');
    for (char& c : hay) c = abc[rng() % abc.size()];
    std::string needle(1 + rng() % 6, ' ');
    for (char& c : needle) c = abc[rng() % abc.size()];
    const bool icase = rng() % 2 == 0;
    ASSERT_EQ(all(hay, needle, icase), naive(hay, needle, icase))
        << "round " << round << " icase " << icase;
  }
}

TEST(ByteSearch, Edges) {
  const std::string hay = "Hello, World";
  EXPECT_EQ(all(hay, "Hello, World", false), std::vector<size_t>{0});
  EXPECT_EQ(all(hay, "Hello, World!", false), std::vector<size_t>{});
  EXPECT_EQ(all(hay, "WORLD", true), std::vector<size_t>{7});
  EXPECT_EQ(all(hay, "d", false), std::vector<size_t>{11});
  // Only ASCII letters fold: bytes of other characters match themselves.
  EXPECT_EQ(all("\xc3\x89t\xc3\xa9", "\xc3\xa9", true), std::vector<size_t>{3});
  EXPECT_EQ(all("[@`{", "{", true), std::vector<size_t>{3});
  EXPECT_EQ(all("[@`{", "[", true), std::vector<size_t>{0});
  const std::string max(kMaxNeedle, 'n');
  EXPECT_EQ(all("x" + max + "x", max, false), std::vector<size_t>{1});
}

}  // namespace
}  // namespace pr
