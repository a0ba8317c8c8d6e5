#include "json_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "string_sink.h"

namespace pr {
namespace {

std::string escaped(const std::string& in, TextEnd* end = nullptr) {
  std::string s;
  {
    Out out(testing::string_sink(&s));
    TextEnd e = write_json_text(out, in.data(), in.size());
    if (end) *end = e;
  }
  return s;
}

TEST(JsonText, EscapesByTable) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"l1\nl2\r\n\tx", "l1\\nl2\\r\\n\\tx"},
      {"\x1b[31m", "\\u001b[31m"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9 \xc3", "\xc3\xa9 \xc3"},
      {"/", "/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(JsonText, ZeroByteEndsTheText) {
  TextEnd end;
  EXPECT_EQ(escaped(std::string("ab\0cd", 5), &end), "ab");
  EXPECT_EQ(end, TextEnd::kZeroByte);
  EXPECT_EQ(escaped("abc", &end), "abc");
  EXPECT_EQ(end, TextEnd::kEndOfData);
}

TEST(JsonText, LongTextCrossesBlocks) {
  // Worst case: every byte grows six-fold, well past one output block.
  std::string in(200000, '\x01');
  std::string out = escaped(in);
  ASSERT_EQ(out.size(), in.size() * 6);
  EXPECT_EQ(out.substr(0, 12), "\\u0001\\u0001");
  std::string mixed;
  for (int i = 0; i < 100000; ++i) mixed += "line \"" + std::to_string(i) + "\"\n";
  std::string expect;
  for (int i = 0; i < 100000; ++i) expect += "line \\\"" + std::to_string(i) + "\\\"\\n";
  EXPECT_EQ(escaped(mixed), expect);
}

}  // namespace
}  // namespace pr
