#include "utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pr {
namespace {

// What each operation makes of one byte string:
// - read: read_character() on its first byte, the rest given one at a
//   time: the length of the character, 0 when it is not well-formed;
//   taken: how many bytes it took, the first included;
// - cut: cut_at_end() of the whole string;
// - skip: continuations_at_start() of the whole string.
struct Case {
  const char* what;
  std::string bytes;
  size_t read;
  size_t taken;
  size_t cut;
  size_t skip;
};

// clang-format off
const Case kCases[] = {
    // what                          bytes                       read taken cut skip
    {"ASCII",                        "A",                          1, 1, 0, 0},
    {"2 bytes",                      "\xC3\xA9",                   2, 2, 0, 0},
    {"3 bytes",                      "\xE2\x82\xAC",               3, 3, 0, 0},
    {"4 bytes",                      "\xF0\x9F\x98\x80",           4, 4, 0, 0},
    {"lowest of 3 bytes",            "\xE0\xA0\x80",               3, 3, 0, 0},
    {"lowest of 4 bytes",            "\xF0\x90\x80\x80",           4, 4, 0, 0},
    {"U+D7FF, before surrogates",    "\xED\x9F\xBF",               3, 3, 0, 0},
    {"U+FFFD",                       "\xEF\xBF\xBD",               3, 3, 0, 0},
    {"U+10FFFF, the last",           "\xF4\x8F\xBF\xBF",           4, 4, 0, 0},
    {"a whole one, then more",       "\xC3\xA9\x80",               2, 2, 0, 0},
    // Cut at the end of the buffer.
    {"1 of 2",                       "\xC3",                       0, 1, 1, 0},
    {"1 of 3",                       "\xE2",                       0, 1, 1, 0},
    {"2 of 3",                       "\xE2\x82",                   0, 2, 2, 0},
    {"3 of 4",                       "\xF0\x9F\x98",               0, 3, 3, 0},
    {"text, then 2 of 3",            "ab\xE2\x82",                 1, 1, 2, 0},
    {"whole ones, then 1 of 2",      "\x80\x80\x80\xC3",           0, 1, 1, 3},
    // Overlong forms: never well-formed; whole by their bit patterns.
    {"C0 80",                        "\xC0\x80",                   0, 1, 0, 0},
    {"C1 BF",                        "\xC1\xBF",                   0, 1, 0, 0},
    {"C0 alone",                     "\xC0",                       0, 1, 1, 0},
    {"E0 80 80",                     "\xE0\x80\x80",               0, 2, 0, 0},
    {"E0 9F BF",                     "\xE0\x9F\xBF",               0, 2, 0, 0},
    {"F0 8F BF BF",                  "\xF0\x8F\xBF\xBF",           0, 2, 0, 0},
    // Surrogates.
    {"U+D800",                       "\xED\xA0\x80",               0, 2, 0, 0},
    {"U+DFFF",                       "\xED\xBF\xBF",               0, 2, 0, 0},
    {"U+D800, cut",                  "\xED\xA0",                   0, 2, 2, 0},
    // Past U+10FFFF, and bytes from F5 up.
    {"U+110000",                     "\xF4\x90\x80\x80",           0, 2, 0, 0},
    {"F5 and 3 more",                "\xF5\x80\x80\x80",           0, 1, 0, 0},
    {"F5 and 2 more",                "\xF5\x80\x80",               0, 1, 3, 0},
    {"F7 and 1 more",                "\xF7\xBF",                   0, 1, 2, 0},
    {"F8 announces nothing",         "\xF8\x80\x80",               0, 1, 0, 0},
    {"FF",                           "\xFF",                       0, 1, 0, 0},
    // Lone continuation bytes: never a character, never held back, and
    // at most 3 passed over.
    {"one",                          "\x80",                       0, 1, 0, 1},
    {"two, then text",               "\x82\xACx",                  0, 1, 0, 2},
    {"four",                         "\x80\x80\x80\x80",           0, 1, 0, 3},
    // A byte that cannot go on the character is the last one taken.
    {"ASCII inside",                 "\xE2\x41\x82",               0, 2, 0, 0},
    {"a new lead inside",            "\xE2\xC3\xA9",               0, 2, 0, 0},
};
// clang-format on

TEST(Utf8, EachOperationOnEachCase) {
  for (const Case& c : kCases) {
    const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
    size_t at = 1;
    auto next = [&]() -> int { return at < c.bytes.size() ? data[at++] : -1; };
    char out[4] = {};
    const size_t read = utf8::read_character(data[0], next, out);
    EXPECT_EQ(read, c.read) << c.what;
    EXPECT_EQ(at, c.taken) << c.what;
    EXPECT_EQ(std::string(out, read), c.bytes.substr(0, read)) << c.what;
    EXPECT_EQ(utf8::cut_at_end(data, c.bytes.size()), c.cut) << c.what;
    EXPECT_EQ(utf8::continuations_at_start(data, c.bytes.size()), c.skip) << c.what;
  }
}

TEST(Utf8, EmptyBuffers) {
  EXPECT_EQ(utf8::cut_at_end(nullptr, 0), 0u);
  EXPECT_EQ(utf8::continuations_at_start(nullptr, 0), 0u);
}

// Every lead byte against the well-formed table: each length, and which
// second bytes each lead allows.
TEST(Utf8, LeadsAndSecondBytes) {
  for (int c = 0; c < 256; ++c) {
    const auto lead = static_cast<unsigned char>(c);
    const size_t want = c < 0x80   ? 1
                        : c < 0xC2 ? 0
                        : c < 0xE0 ? 2
                        : c < 0xF0 ? 3
                        : c < 0xF5 ? 4
                                   : 0;
    EXPECT_EQ(utf8::well_formed_length(lead), want) << c;
  }
  struct Second {
    unsigned char lead;
    unsigned char low;
    unsigned char high;
  };
  const Second seconds[] = {{0xC2, 0x80, 0xBF}, {0xE0, 0xA0, 0xBF}, {0xE1, 0x80, 0xBF},
                            {0xED, 0x80, 0x9F}, {0xEE, 0x80, 0xBF}, {0xF0, 0x90, 0xBF},
                            {0xF3, 0x80, 0xBF}, {0xF4, 0x80, 0x8F}};
  for (const Second& s : seconds) {
    for (int b = 0; b < 256; ++b) {
      EXPECT_EQ(utf8::continues(s.lead, 1, static_cast<unsigned char>(b)),
                b >= s.low && b <= s.high)
          << static_cast<int>(s.lead) << " " << b;
    }
  }
}

// Each length's first and last character, and U+FFFD: the bytes, and
// what the reader makes of them again.
TEST(Utf8, EncodesAtEachLengthsEnds) {
  struct Encoded {
    uint32_t cp;
    std::string bytes;
  };
  const Encoded cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Encoded& c : cases) {
    char out[4];
    const size_t n = utf8::encode(c.cp, out);
    EXPECT_EQ(std::string(out, n), c.bytes) << c.cp;
    size_t at = 1;
    auto next = [&]() -> int { return at < n ? static_cast<unsigned char>(out[at++]) : -1; };
    char back[4];
    EXPECT_EQ(utf8::read_character(static_cast<unsigned char>(out[0]), next, back), n) << c.cp;
  }
}

}  // namespace
}  // namespace pr
