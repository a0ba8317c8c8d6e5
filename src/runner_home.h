// Where the runner keeps its data: the runner home.
#pragma once

#include <cstddef>

#include "request_env.h"

namespace pr {

inline constexpr size_t kHomeCap = 1024;

// The runner home: QZ_RUNNER_HOME when set and not empty, otherwise
// LOCALAPPDATA (or "." when absent) followed by "kestrune" and "runner",
// joined with the platform's separator ("\" on Windows, "/" elsewhere).
// A longer value is cut to `cap` - 1 bytes.
void runner_home(const RequestEnv& env, char* out, size_t cap);

}  // namespace pr
