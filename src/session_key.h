// The name of a job's session directory, shared by the runner that
// creates it and the log viewer that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pr {

inline constexpr size_t kSessionKeyCap = 64;
inline constexpr size_t kShortIdLimit = 48;

// 64-bit FNV-1a over the id's bytes, with the runner's own start value.
uint64_t session_hash(const char* data, size_t len);

// An id shorter than 48 bytes is its own key; a longer one gives its
// first 16 bytes, "-" and the 16 hex digits of its hash. Writes a
// terminated key of at most cap - 1 bytes into `out`.
void session_key(const char* id, char* out, size_t cap);

}  // namespace pr
