#include "scan_budget.h"

#include <gtest/gtest.h>

namespace pr {
namespace {

TEST(ScanBudget, SettingIsAWholeNumberOfMillisecondsUpToAMinute) {
  struct Case {
    const char* setting;
    int64_t ms;
  };
  const Case cases[] = {
      {nullptr, kDefaultScanCpuMs},
      {"", kDefaultScanCpuMs},
      {"0", 0},
      {"1", 1},
      {"00250", 250},
      {"60000", 60000},
      {"60001", kDefaultScanCpuMs},
      {"-1", kDefaultScanCpuMs},
      {"1.5", kDefaultScanCpuMs},
      {" 5", kDefaultScanCpuMs},
      {"5ms", kDefaultScanCpuMs},
      {"99999999999999999999", kDefaultScanCpuMs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_cpu_ms(c.setting), c.ms) << (c.setting ? c.setting : "unset");
  }
}

TEST(ScanBudget, TheClockIsLookedAtOncePerMebibyte) {
  // A budget of nothing is spent at the first look, and not before.
  ScanBudget none(0);
  EXPECT_FALSE(none.spend(kScanCheckBytes - 1));
  EXPECT_TRUE(none.spend(1));
  EXPECT_TRUE(none.spend(0));  // and stays spent
  ScanBudget minute(kMaxScanCpuMs);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(minute.spend(kScanCheckBytes));
}

TEST(ScanBudget, ALookAtTheClockNeedsNoBytes) {
  ScanBudget none(0);
  EXPECT_TRUE(none.look());
  EXPECT_TRUE(none.spend(0));  // spent for the byte count too
  ScanBudget minute(kMaxScanCpuMs);
  EXPECT_FALSE(minute.look());
}

}  // namespace
}  // namespace pr
