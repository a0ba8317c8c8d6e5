#include <cstdlib>

#include "platform/env.h"

namespace pr::platform {

const char kDefaultHomeTail[] = "/kestrune/runner";

const char* env_get(const char* name) { return std::getenv(name); }

}  // namespace pr::platform
