#include "byte_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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
  // A block of exactly its size, so that a sanitizer sees any read past it.
  const std::unique_ptr<char[]> block(new char[hay.size()]);
  std::memcpy(block.get(), hay.data(), hay.size());
  std::vector<size_t> at;
  for (size_t i = 0; (i = n.find(block.get(), hay.size(), i)) < hay.size(); ++i) at.push_back(i);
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

// Texts whose first and last bytes are everywhere, over blocks made of
// little else: every place looks likely, so these are the cases where the
// search must leave comparing places whole for its automaton and still
// find exactly what the obvious search finds.
TEST(ByteSearch, TextsThatLookLikelyEverywhere) {
  const std::string a254ba = std::string(254, 'a') + "ba";
  std::string ab128;
  for (int i = 0; i < 128; ++i) ab128 += "ab";
  std::string aab;  // "aab" repeated to the longest text
  while (aab.size() + 3 <= kMaxNeedle) aab += "aab";
  std::string mixed = ab128;  // the same, half in capitals
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = 'A';
  const std::string high(kMaxNeedle, '\xc3');  // bytes >= 0x80: never folded
  struct Case {
    const char* name;
    std::string hay;
    std::string needle;
  };
  const std::string as(100000, 'a');
  std::string abs;
  for (int i = 0; i < 50000; ++i) abs += (i % 97 == 0 ? "aB" : "ab");
  std::string aabs;
  while (aabs.size() < 100000) aabs += "aab";
  std::string high_hay(100000, '\xc3');
  high_hay[70000] = '\xe3';  // folding 0xc3 (as some locales would) must not reach here
  const Case cases[] = {
      {"a*254+ba over a", as, a254ba},
      {"a*254+ba over a, found at the end", as + "ba", a254ba},
      {"a*254+ba in the middle", as + "ba" + as, a254ba},
      {"(ab)*128 over abab", abs, ab128},
      {"(Ab)*128 over abab", abs, mixed},
      {"(aab)* over aabaab", aabs, aab},
      {"(aab)* over aabaab with a break", aabs.substr(0, 30000) + "b" + aabs, aab},
      {"a*256 over a", as, std::string(kMaxNeedle, 'a')},
      {"A*256 over a", as, std::string(kMaxNeedle, 'A')},
      {"0xc3*256 over 0xc3", high_hay, high},
      {"0xe3*256 over 0xc3", high_hay, std::string(kMaxNeedle, '\xe3')},
  };
  for (const Case& c : cases) {
    for (bool icase : {false, true}) {
      EXPECT_EQ(all(c.hay, c.needle, icase), naive(c.hay, c.needle, icase))
          << c.name << " icase " << icase;
    }
  }
}

// Every edge of a block and of a text, each compared with the obvious
// search in both modes.
TEST(ByteSearch, EdgesOfBlocksAndTexts) {
  const std::string max(kMaxNeedle, 'n');
  struct Case {
    std::string hay;
    std::string needle;
  };
  const Case cases[] = {
      {"", "a"},                                 // an empty block
      {"a", "a"},                                // the whole block
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa", "a"},  // the last byte
      {std::string(1000, 'x') + "abc", "abc"},   // ends the block
      {std::string(1000, 'x') + "ab", "abc"},    // would run past it
      {std::string(1000, 'x') + max, max},       // the longest text at the end
      {max.substr(1), max},                      // a block shorter than the text
      {"x" + max + "N", max + "N"},              // longer than the longest: cut
      {"\xc3\xa9\xc3\x89", "\xc3\xa9"},          // bytes of letters other than ASCII
      {"[@`{", "{"},
      {"[@`{", "@"},
      {"Z z", "z"},
  };
  for (const Case& c : cases) {
    for (bool icase : {false, true}) {
      EXPECT_EQ(all(c.hay, c.needle, icase), naive(c.hay, c.needle.substr(0, kMaxNeedle), icase))
          << c.hay.size() << "/" << c.needle.size() << " icase " << icase;
    }
  }
}

TEST(ByteSearch, LongBlocksAgreeWithTheObviousSearch) {
  // Blocks long enough for the search to change its way mid-block, over
  // alphabets of two or three letters in both cases, with texts up to the
  // longest, periodic ones among them.
  std::mt19937 rng(20270104);
  const std::string alphabets[] = {"ab", "aA", "abB", std::string("a\xc3\xe3", 3)};
  for (int round = 0; round < 60; ++round) {
    const std::string& abc = alphabets[round % 4];
    std::string hay(20000 + rng() % 20000, ' ');
    // Mostly one letter, so that texts of mostly that letter almost match
    // everywhere.
    for (char& c : hay) c = rng() % 16 == 0 ? abc[rng() % abc.size()] : abc[0];
    std::string unit(1 + rng() % 4, ' ');
    for (char& c : unit) c = rng() % 2 == 0 ? abc[rng() % abc.size()] : abc[0];
    const size_t n = 1 + rng() % kMaxNeedle;
    std::string needle;
    while (needle.size() < n) needle += unit;
    needle.resize(n);
    if (rng() % 2 == 0) needle[rng() % n] = abc[rng() % abc.size()];
    const bool icase = rng() % 2 == 0;
    ASSERT_EQ(all(hay, needle, icase), naive(hay, needle, icase))
        << "round " << round << " icase " << icase << " length " << n;
  }
}

}  // namespace
}  // namespace pr
