// The job id rule and the priority value of a jump.
#pragma once

#include <cstddef>

#include "output.h"

namespace pr {

inline constexpr size_t kMaxIdLength = 400;

// A job id may reach a command line, a file path and JSON unquoted:
// 1 to 400 bytes of ASCII letters, digits, "_", "-" and ".", not "." or
// "..", and not starting with "-" (a tool would take it for an option).
bool safe_id(const char* id);

// Reads the "id" parameter into `id` (kIdCap bytes); true when it is
// there, its raw value fits the capacity whole, and it is a valid id.
bool read_id(const char* query, char* id);

// Reads the "id" parameter into `id` (kIdCap bytes) and checks it. When
// it is missing or not a valid id, answers "bad id" and returns false.
bool read_job_id(const char* query, char* id, Out& out);

// The priority of a jump from its decoded parameter: the leading
// integer as the C library reads it (white space, sign, digits; no
// digits gives 0), and 10 for anything outside 0..10.
int jump_priority(const char* text);

}  // namespace pr
