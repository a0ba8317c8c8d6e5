#include "json_stream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pr::json {

void BlockStream::refill() {
  pos_ = 0;
  len_ = done_ ? 0 : source_.read(source_.ctx, buf_, sizeof buf_);
  if (len_ == 0) done_ = true;
  total_ += len_;
}

int64_t Number::magnitude() const {
  const int64_t e = exponent_negative ? -exponent : exponent;
  return (whole > 0 ? whole - 1 : -(zeros + 1)) + e;
}

double Number::value() const {
  if (n == 0) return negative ? -0.0 : 0.0;
  char text[kDigits + 40];
  size_t at = 0;
  if (negative) text[at++] = '-';
  text[at++] = '0';
  text[at++] = '.';
  std::memcpy(text + at, digits, n);
  at += n;
  if (dropped) text[at++] = '1';
  // 0.d1d2... times ten to one more than the first digit's power; far
  // below a double's smallest, any power reads as 0.
  int64_t e = magnitude() + 1;
  if (e < -100000) e = -100000;
  std::snprintf(text + at, sizeof text - at, "e%lld", static_cast<long long>(e));
  return std::strtod(text, nullptr);
}

bool Number::in_range() const {
  if (!exponent_negative && exponent > 308) return false;
  if (n == 0) return true;
  const int64_t m = magnitude();
  if (m < 308) return true;
  if (m > 308) return false;
  return std::isfinite(value());
}

}  // namespace pr::json
