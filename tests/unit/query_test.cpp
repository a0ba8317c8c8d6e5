#include "query.h"

#include <gtest/gtest.h>

#include <string>

namespace pr {
namespace {

struct QvalCase {
  const char* query;  // null: QUERY_STRING absent
  const char* name;
  size_t cap;
  bool found;
  std::string value;
};

class QvalTest : public ::testing::TestWithParam<QvalCase> {};

TEST_P(QvalTest, FindsAndDecodes) {
  const QvalCase& c = GetParam();
  std::string buf(c.cap, 'X');
  bool found = qval(c.query, c.name, buf.data(), c.cap);
  EXPECT_EQ(found, c.found);
  EXPECT_EQ(std::string(buf.c_str()), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QvalTest,
    ::testing::Values(
        QvalCase{nullptr, "id", 512, false, ""}, QvalCase{"", "id", 512, false, ""},
        QvalCase{"id=abc&view=log", "id", 512, true, "abc"},
        QvalCase{"id=abc&view=log", "view", 16, true, "log"}, QvalCase{"id=", "id", 512, true, ""},
        QvalCase{"id", "id", 512, false, ""}, QvalCase{"id&x=1", "id", 512, false, ""},
        QvalCase{"xid=1", "id", 512, false, ""}, QvalCase{"xid=1&id=2", "id", 512, true, "2"},
        QvalCase{"a=1&&id=2", "id", 512, true, "2"}, QvalCase{"a=1&", "id", 512, false, ""},
        QvalCase{"&id=7", "id", 512, true, "7"}, QvalCase{"id=1&id=2", "id", 512, true, "1"},
        QvalCase{"id=%41%2", "id", 512, true, "A%2"}, QvalCase{"id=%zz", "id", 512, true, "%zz"},
        QvalCase{"id=%4", "id", 512, true, "%4"}, QvalCase{"id=100%", "id", 512, true, "100%"},
        QvalCase{"id=a+b", "id", 512, true, "a b"}, QvalCase{"id=%2B", "id", 512, true, "+"},
        QvalCase{"id=%2541", "id", 512, true, "%41"}, QvalCase{"id=%6a%6A", "id", 512, true, "jj"},
        QvalCase{"id=ab%00cd", "id", 512, true, "ab"}, QvalCase{"%69d=1", "id", 512, false, ""},
        QvalCase{"ID=1", "id", 512, false, ""},
        // The cut comes before decoding: a cut escape stays literal.
        QvalCase{"priority=00000005", "priority", 8, true, "0000000"},
        QvalCase{"priority=123456%41", "priority", 8, true, "123456%"},
        QvalCase{"view=abcdefghijklmnopq", "view", 16, true, "abcdefghijklmno"},
        QvalCase{"a=x=y", "a", 8, true, "x=y"}),
    [](const ::testing::TestParamInfo<QvalCase>& info) { return std::to_string(info.index); });

TEST(Qval, LongValueKeepsCapacityMinusOneRawBytes) {
  std::string q = "id=" + std::string(600, 'a');
  char buf[512];
  ASSERT_TRUE(qval(q.c_str(), "id", buf, sizeof buf));
  EXPECT_EQ(std::string(buf), std::string(511, 'a'));
}

TEST(Qval, NeverWritesPastCapacity) {
  // Guard bytes after the capacity stay untouched whatever the value.
  for (size_t cap : {1u, 2u, 8u, 32u}) {
    std::string buf(cap + 16, '#');
    qval("v=%41%42%43aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "v", buf.data(), cap);
    EXPECT_EQ(buf.substr(cap), std::string(16, '#')) << "cap " << cap;
  }
}

TEST(QvalWhole, ValuesThatDoNotFitAreNotCut) {
  struct Case {
    std::string query;
    size_t cap;
    Param result;
    std::string value;
  };
  const Case cases[] = {
      {"id=" + std::string(511, 'a'), 512, Param::kOk, std::string(511, 'a')},
      // 512 raw bytes: cut, then decoded, it would name another job.
      {"id=" + std::string(512, 'a'), 512, Param::kTooLong, ""},
      // The raw length counts, not the decoded one: 170 escapes are 510 raw
      // bytes and 170 decoded ones.
      {"id=" +
           [] {
             std::string s;
             for (int i = 0; i < 170; ++i) s += "%61";
             return s + "bb";
           }(),
       512, Param::kTooLong, ""},
      {"id=%61%62&x=1", 512, Param::kOk, "ab"},
      {"x=1&idx=2", 512, Param::kAbsent, ""},
      {"from=" + std::string(31, '9'), 32, Param::kOk, std::string(31, '9')},
      {"from=" + std::string(32, '0'), 32, Param::kTooLong, ""},
      // A zero byte would end the value early: the job before it, the
      // number before it, the secret's first bytes.
      {"id=j1%00-decoy", 512, Param::kZeroByte, ""},
      {"id=%00", 512, Param::kZeroByte, ""},
      {"id=j1%00", 512, Param::kZeroByte, ""},
      {"from=1%00x", 32, Param::kZeroByte, ""},
      // Not an escape of a zero byte: kept as it is.
      {"id=j1%0", 512, Param::kOk, "j1%0"},
      {"id=j1%2500", 512, Param::kOk, "j1%00"},
      // The capacity is looked at first.
      {"id=" + std::string(509, 'a') + "%00", 512, Param::kTooLong, ""},
      {"id=" + std::string(508, 'a') + "%00", 512, Param::kZeroByte, ""},
  };
  for (const Case& c : cases) {
    std::string buf(c.cap + 8, '#');
    const std::string name = c.query.compare(0, 5, "from=") == 0 ? "from" : "id";
    EXPECT_EQ(qval_whole(c.query.c_str(), name.c_str(), buf.data(), c.cap), c.result) << c.query;
    EXPECT_EQ(std::string(buf.c_str()), c.value) << c.query;
    EXPECT_EQ(buf.substr(c.cap), std::string(8, '#')) << c.query;
  }
}

TEST(Qval, OutputEmptiedEvenWhenNotFound) {
  char buf[8] = "stale";
  EXPECT_FALSE(qval("a=1", "b", buf, sizeof buf));
  EXPECT_STREQ(buf, "");
}

}  // namespace
}  // namespace pr
