// The job id rule and the priority value of a jump.
#pragma once

#include <cstddef>

namespace pr {

inline constexpr size_t kMaxIdLength = 400;

// A job id may reach a command line, a file path and JSON unquoted:
// 1 to 400 bytes of ASCII letters, digits, "_", "-" and ".", and not
// "." or "..".
bool safe_id(const char* id);

// The priority of a jump from its decoded parameter: the leading
// integer as the C library reads it (white space, sign, digits; no
// digits gives 0), and 10 for anything outside 0..10.
int jump_priority(const char* text);

}  // namespace pr
