// The query reader against a plain reference reader, and never past its
// capacity; the whole-value reader never hands out a value that was cut,
// by its capacity or by a zero byte. Input: capacity byte, name length
// byte, name, query.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "query.h"

namespace {

// The reader as the rules read: first segment "name=" wins, raw cut to
// cap-1, then one left-to-right decoding pass.
// The raw value and whether the parameter was found.
bool raw_value(const std::string& q, const std::string& name, std::string* raw) {
  raw->clear();
  if (q.empty()) return false;
  size_t seg = 0;
  for (;;) {
    if (q.compare(seg, name.size(), name) == 0 && seg + name.size() < q.size() &&
        q[seg + name.size()] == '=')
      break;
    size_t amp = q.find('&', seg);
    if (amp == std::string::npos || amp + 1 == q.size()) return false;
    seg = amp + 1;
  }
  size_t v = seg + name.size() + 1;
  size_t end = q.find('&', v);
  *raw = q.substr(v, (end == std::string::npos ? q.size() : end) - v);
  return true;
}

// One left-to-right decoding pass; zero bytes are kept.
std::string decode(const std::string& raw) {
  std::string out;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < raw.size();) {
    if (raw[i] == '%' && i + 2 < raw.size() + 0 && hex(raw[i + 1]) && hex(raw[i + 2])) {
      out.push_back(static_cast<char>(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
      ++i;
    }
  }
  return out;
}

// The reader as the rules read: first segment "name=" wins, raw cut to
// cap-1, then one decoding pass; a zero byte ends the value.
bool reference(const std::string& q, const std::string& name, size_t cap, std::string* out) {
  std::string raw;
  if (!raw_value(q, name, &raw)) {
    out->clear();
    return false;
  }
  if (raw.size() > cap - 1) raw.resize(cap - 1);
  *out = decode(raw);
  size_t zero = out->find('\0');
  if (zero != std::string::npos) out->resize(zero);
  return true;
}

// The whole-value reader: not cut, and no zero byte once decoded.
pr::Param reference_whole(const std::string& q, const std::string& name, size_t cap,
                          std::string* out) {
  std::string raw;
  out->clear();
  if (!raw_value(q, name, &raw)) return pr::Param::kAbsent;
  if (raw.size() > cap - 1) return pr::Param::kTooLong;
  std::string value = decode(raw);
  if (value.find('\0') != std::string::npos) return pr::Param::kZeroByte;
  *out = value;
  return pr::Param::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t cap = 1 + data[0] % 64;
  size_t name_len = 1 + data[1] % 8;
  if (size < 2 + name_len) return 0;
  std::string name(reinterpret_cast<const char*>(data + 2), name_len);
  if (name.find('\0') != std::string::npos) return 0;
  std::string query(reinterpret_cast<const char*>(data + 2 + name_len), size - 2 - name_len);
  query.resize(std::strlen(query.c_str()));  // the environment ends it at a zero byte

  constexpr size_t kGuard = 32;
  char* buf = static_cast<char*>(std::malloc(cap + kGuard));
  std::memset(buf, 0x5a, cap + kGuard);
  bool found = pr::qval(query.c_str(), name.c_str(), buf, cap);
  for (size_t i = cap; i < cap + kGuard; ++i) {
    if (static_cast<unsigned char>(buf[i]) != 0x5a) std::abort();  // wrote past capacity
  }
  std::string want;
  bool want_found = reference(query, name, cap, &want);
  if (found != want_found || want != buf) std::abort();

  std::memset(buf, 0x5a, cap + kGuard);
  const pr::Param whole = pr::qval_whole(query.c_str(), name.c_str(), buf, cap);
  for (size_t i = cap; i < cap + kGuard; ++i) {
    if (static_cast<unsigned char>(buf[i]) != 0x5a) std::abort();
  }
  const pr::Param want_whole = reference_whole(query, name, cap, &want);
  if (whole != want_whole || want != buf) std::abort();
  std::free(buf);
  return 0;
}
