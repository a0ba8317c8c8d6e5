// The processor time the program has used: what a long scan measures
// itself by, so that it ends after the same work however busy the machine
// is.
#pragma once

#include <cstdint>

namespace pr::platform {

// The processor time used by the whole process so far (user and system),
// in nanoseconds; 0 when the system cannot tell. Its resolution is the
// system's: about a microsecond on Linux, the 15.6 ms scheduler tick on
// Windows.
int64_t process_cpu_ns();

}  // namespace pr::platform
