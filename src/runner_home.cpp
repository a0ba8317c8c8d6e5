#include "runner_home.h"

#include <cstdio>

#include "platform/env.h"

namespace pr {

void runner_home(const RequestEnv& env, char* out, size_t cap) {
  if (env.runner_home != nullptr && env.runner_home[0] != '\0') {
    std::snprintf(out, cap, "%s", env.runner_home);
    return;
  }
  const char* base = env.local_app_data != nullptr ? env.local_app_data : ".";
  std::snprintf(out, cap, "%s%s", base, platform::kDefaultHomeTail);
}

}  // namespace pr
