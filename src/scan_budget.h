// How much processor time one request may spend scanning a file. A scan
// that runs out stops between two blocks and answers where to go on, as it
// does at the end of its byte step, so no request holds the machine for
// long whatever it asks for, and a client that went away is noticed when
// the answer is written, at most a budget later.
#pragma once

#include <cstdint>

namespace pr {

// QZ_SCAN_CPU_MS: the budget in milliseconds, a whole number from 0 to
// kMaxScanCpuMs; unset or anything else gives the default. 0 (for tests)
// stops a scan at its first look at the clock.
inline constexpr int64_t kDefaultScanCpuMs = 1000;
inline constexpr int64_t kMaxScanCpuMs = 60000;
// The clock is looked at once for every this many bytes scanned: often
// enough that a scan overruns its budget by a millisecond or so, rarely
// enough that looking costs nothing measurable.
inline constexpr int64_t kScanCheckBytes = 1024 * 1024;

// The budget a setting (QZ_SCAN_CPU_MS) gives, in milliseconds (null: unset).
int64_t scan_cpu_ms(const char* setting);

class ScanBudget {
 public:
  // A budget of `cpu_ms` milliseconds of the process's processor time,
  // counted from now.
  explicit ScanBudget(int64_t cpu_ms);

  // Counts `bytes` more scanned. True once the budget is spent, which is
  // found out at the first look at the clock after it ran out.
  bool spend(int64_t bytes);
  // Looks at the clock now, whatever was scanned since the last look: for
  // a scan whose work is not all in bytes (a file opened, a directory
  // read). True once the budget is spent.
  bool look();

 private:
  int64_t start_ns_;
  int64_t limit_ns_;
  int64_t unchecked_ = 0;  // bytes scanned since the last look at the clock
  bool spent_ = false;
};

}  // namespace pr
