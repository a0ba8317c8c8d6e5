#include <windows.h>

#include "platform/cpu_time.h"

namespace pr::platform {

namespace {

// A FILETIME counts 100-nanosecond units.
int64_t as_ns(const FILETIME& t) {
  const uint64_t units = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<int64_t>(units) * 100;
}

}  // namespace

int64_t process_cpu_ns() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return as_ns(kernel) + as_ns(user);
}

}  // namespace pr::platform
