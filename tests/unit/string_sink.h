// Collects an Out's blocks in a string, for tests.
#pragma once

#include <string>

#include "output.h"

namespace pr::testing {

inline bool append_to_string(void* ctx, const char* data, size_t len) {
  static_cast<std::string*>(ctx)->append(data, len);
  return true;
}

inline Sink string_sink(std::string* s) { return Sink{append_to_string, s}; }

}  // namespace pr::testing
