#include "offset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pr {
namespace {

struct OffsetCase {
  std::string text;
  OffsetParse result;
  int64_t value;  // when kOk
};

class OffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(OffsetTest, Parses) {
  const OffsetCase& c = GetParam();
  int64_t value = -7;
  EXPECT_EQ(parse_offset(c.text.c_str(), &value), c.result);
  EXPECT_EQ(value, c.result == OffsetParse::kOk ? c.value : -7) << "value left alone on error";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, OffsetTest,
    ::testing::Values(
        OffsetCase{"0", OffsetParse::kOk, 0},
        OffsetCase{"262144", OffsetParse::kOk, 262144},
        OffsetCase{"007", OffsetParse::kOk, 7},
        OffsetCase{"9223372036854775807", OffsetParse::kOk, INT64_MAX},
        OffsetCase{"09223372036854775807", OffsetParse::kOk, INT64_MAX},
        OffsetCase{"00000000000000000000000000000001", OffsetParse::kOk, 1},
        OffsetCase{"9223372036854775806", OffsetParse::kOk, INT64_MAX - 1},
        OffsetCase{"9223372036854775808", OffsetParse::kTooLarge, 0},
        OffsetCase{"9223372036854775810", OffsetParse::kTooLarge, 0},
        OffsetCase{"18446744073709551615", OffsetParse::kTooLarge, 0},
        OffsetCase{"18446744073709551616", OffsetParse::kTooLarge, 0},  // would wrap a uint64
        OffsetCase{"99999999999999999999999999999", OffsetParse::kTooLarge, 0},
        OffsetCase{"", OffsetParse::kEmpty, 0},
        OffsetCase{"-1", OffsetParse::kNotDigits, 0},
        OffsetCase{"+1", OffsetParse::kNotDigits, 0},
        OffsetCase{" 1", OffsetParse::kNotDigits, 0},
        OffsetCase{"1 ", OffsetParse::kNotDigits, 0},
        OffsetCase{"1x", OffsetParse::kNotDigits, 0},
        OffsetCase{"0x10", OffsetParse::kNotDigits, 0},
        OffsetCase{"1e3", OffsetParse::kNotDigits, 0},
        OffsetCase{"1.0", OffsetParse::kNotDigits, 0},
        OffsetCase{"\xd9\xa1", OffsetParse::kNotDigits, 0},  // a digit, but not ASCII
        OffsetCase{"99999999999999999999x", OffsetParse::kNotDigits, 0}));
// clang-format on

}  // namespace
}  // namespace pr
