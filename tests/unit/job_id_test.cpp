#include "job_id.h"

#include <gtest/gtest.h>

#include <string>

namespace pr {
namespace {

TEST(SafeId, AcceptsAndRejects) {
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {"a.b-c_D9", true},
      {"job-1", true},
      {"...", true},
      {".hidden", true},
      {std::string(400, 'x'), true},
      {std::string(401, 'x'), false},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"a b", false},
      {"a\"b", false},
      {"a'b", false},
      {"a;b", false},
      {"a\tb", false},
      {"caf\xc3\xa9", false},
      {"\x7f", false},
      // A leading "-" would reach a tool as an option; inside, it is fine.
      {"-", false},
      {"--help", false},
      {"-j1", false},
      {"j-1-", true},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_id(c.id.c_str()), c.ok) << c.id;
}

TEST(JumpPriority, ConvertsLikeTheCLibraryAndClamps) {
  struct Case {
    const char* text;
    int priority;
  };
  const Case cases[] = {
      {"", 0},    {"abc", 0}, {"7x", 7},       {" 5", 5},  {"\t5", 5}, {"-1", 10},
      {"11", 10}, {"0", 0},   {"10", 10},      {"007", 7}, {"+3", 3},  {"0000000", 0},
      {"-0", 0},  {"3.9", 3}, {"9999999", 10}, {"- 1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(jump_priority(c.text), c.priority) << '"' << c.text << '"';
}

}  // namespace
}  // namespace pr
