#include "session_key.h"

#include <cstdio>
#include <cstring>

namespace pr {

uint64_t session_hash(const char* data, size_t len) {
  uint64_t h = 0x14650fb0739d0383ULL;
  for (size_t i = 0; i < len; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 0x100000001b3ULL;
  }
  return h;
}

void session_key(const char* id, char* out, size_t cap) {
  size_t len = std::strlen(id);
  if (len < kShortIdLimit) {
    std::snprintf(out, cap, "%s", id);
  } else {
    std::snprintf(out, cap, "%.16s-%016llx", id,
                  static_cast<unsigned long long>(session_hash(id, len)));
  }
}

}  // namespace pr
