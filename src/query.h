// Reading one parameter out of the raw CGI query string.
#pragma once

#include <cstddef>

namespace pr {

// Capacities of the parameters the program reads (bytes, terminator
// included): a value keeps at most capacity - 1 raw bytes.
inline constexpr size_t kActionCap = 32;
inline constexpr size_t kEmbedCap = 8;
inline constexpr size_t kPwdCap = 256;
inline constexpr size_t kIdCap = 512;
inline constexpr size_t kViewCap = 16;
inline constexpr size_t kPriorityCap = 8;
// The longest list of job states, all six once each (41 bytes, 51 with
// its commas written %2C), fits with room to spare.
inline constexpr size_t kStatesCap = 64;

// Finds the first parameter `name` in `query` (may be null) and copies
// its value into `out`, cut to cap - 1 raw bytes, then percent-decoded
// in place. `out` always holds a terminated string, empty when the
// parameter is absent. Returns true when the parameter was found.
// `cap` must be at least 1.
bool qval(const char* query, const char* name, char* out, size_t cap);

// What a parameter that names something was found to be.
enum class Param {
  kAbsent,
  kOk,        // found, and its whole raw value fit
  kTooLong,   // found, but its raw value does not fit in cap - 1 bytes
  kZeroByte,  // found, but it decodes to a zero byte, which would end it early
};

// As qval, for values that name a thing (a job, a search text, an offset,
// a secret): a value cut short would name another one. One that does not
// fit its capacity, and one that decodes to a zero byte (everything after
// it would be lost to whoever reads the value as text), are reported as
// such and `out` is left empty. Every such value is read here, so no
// reader of one can forget the check.
Param qval_whole(const char* query, const char* name, char* out, size_t cap);

// Percent-decodes the terminated string `s` in place ("%XX" to a byte,
// "+" to a space, a stray "%" kept); returns the decoded length.
size_t url_decode_in_place(char* s);

}  // namespace pr
