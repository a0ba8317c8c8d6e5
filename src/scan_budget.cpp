#include "scan_budget.h"

#include "offset.h"
#include "platform/cpu_time.h"

namespace pr {

int64_t scan_cpu_ms(const char* setting) {
  int64_t ms = 0;
  if (setting == nullptr || parse_offset(setting, &ms) != OffsetParse::kOk || ms > kMaxScanCpuMs) {
    return kDefaultScanCpuMs;
  }
  return ms;
}

ScanBudget::ScanBudget(int64_t cpu_ms)
    : start_ns_(platform::process_cpu_ns()), limit_ns_(cpu_ms * 1000000) {}

bool ScanBudget::spend(int64_t bytes) {
  if (spent_) return true;
  unchecked_ += bytes;
  if (unchecked_ < kScanCheckBytes) return false;
  return look();
}

bool ScanBudget::look() {
  if (spent_) return true;
  unchecked_ = 0;
  spent_ = platform::process_cpu_ns() - start_ns_ >= limit_ns_;
  return spent_;
}

}  // namespace pr
