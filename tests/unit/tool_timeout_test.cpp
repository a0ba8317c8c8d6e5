#include <gtest/gtest.h>

#include "process.h"

namespace pr {
namespace {

TEST(ToolTimeout, WholeSecondsFromOneToADayElseTheDefault) {
  struct Case {
    const char* value;  // null: unset
    int ms;
  };
  const Case cases[] = {
      {nullptr, 30000}, {"1", 1000},     {"2", 2000},     {"86400", 86400000}, {"0001", 1000},
      {"0", 30000},     {"86401", 30000}, {"-1", 30000},  {"1.5", 30000},      {" 1", 30000},
      {"1s", 30000},    {"", 30000},     {"x", 30000},    {"99999999999999999999", 30000},
  };
  for (const Case& c : cases) {
    RequestEnv env;
    env.tool_timeout = c.value;
    EXPECT_EQ(tool_timeout_ms(env), c.ms) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace pr
