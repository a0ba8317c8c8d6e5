// The find cursor against its grammar: any text the reader takes back is
// written again byte for byte as it came (one spelling per position), fits
// the room the request gives it and holds only bytes a URL carries as they
// are; a position written and read back is the same position.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "find_all.h"
#include "job_id.h"

namespace {

bool url_safe(const char* s) {
  for (; *s; ++s) {
    const char c = *s;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

bool same(const pr::FindCursor& a, const pr::FindCursor& b) {
  return a.state == b.state && a.within == b.within && std::strcmp(a.id, b.id) == 0 &&
         a.offset == b.offset && a.count == b.count && a.first == b.first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::strlen(text.c_str()));  // a parameter value ends at a zero byte
  pr::FindCursor c;
  char again[pr::kCursorMax + 1];
  if (pr::parse_find_cursor(text.c_str(), &c)) {
    if (text.size() > pr::kCursorMax || !url_safe(text.c_str())) std::abort();
    const size_t n = pr::format_find_cursor(c, again, sizeof again);
    if (std::string(again, n) != text) std::abort();
    if (c.state < 0 || c.state > 4 || c.count < 0 || c.count > 1000) std::abort();
    if (c.within ? !pr::safe_id(c.id) : c.id[0] != '\0' && !pr::safe_id(c.id)) std::abort();
  }
  // The input read as a position: written, it must read back the same.
  if (size >= 26) {
    pr::FindCursor p;
    p.state = data[0] % 5;
    p.within = (data[0] & 8) != 0;
    int64_t v[3];
    std::memcpy(v, data + 1, sizeof v);
    p.offset = v[0] & INT64_MAX;
    p.count = (v[1] & INT64_MAX) % 1001;
    p.first = p.count == 0 || p.offset == 0 ? 0 : (v[2] & INT64_MAX) % p.offset;
    if (p.count > 0 && p.offset == 0) p.count = 0;
    if (!p.within) p.offset = p.count = p.first = 0;  // after a file nothing is carried
    size_t id_len = size - 25 > pr::kMaxIdLength ? pr::kMaxIdLength : size - 25;
    std::memcpy(p.id, data + 25, id_len);
    p.id[id_len] = '\0';
    if (!pr::safe_id(p.id)) std::snprintf(p.id, sizeof p.id, "%s", p.within ? "j" : "");
    const size_t n = pr::format_find_cursor(p, again, sizeof again);
    pr::FindCursor back;
    if (n > pr::kCursorMax || !pr::parse_find_cursor(again, &back) || !same(p, back)) std::abort();
  }
  return 0;
}
