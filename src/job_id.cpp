#include "job_id.h"

#include <cstdlib>
#include <cstring>

#include "query.h"

namespace pr {

bool safe_id(const char* id) {
  size_t len = 0;
  for (const char* p = id; *p; ++p, ++len) {
    if (len >= kMaxIdLength) return false;
    unsigned char c = static_cast<unsigned char>(*p);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  if (len == 0) return false;
  // An id reaches a tool's command line as a word of its own: one that
  // starts with "-" would be read as an option, not a job.
  if (id[0] == '-') return false;
  return std::strcmp(id, ".") != 0 && std::strcmp(id, "..") != 0;
}

bool read_id(const char* query, char* id) {
  // An id cut to its capacity and then decoded could name another job.
  return qval_whole(query, "id", id, kIdCap) == Param::kOk && safe_id(id);
}

bool read_job_id(const char* query, char* id, Out& out) {
  if (read_id(query, id)) return true;
  error_body(out, "bad id");
  return false;
}

int jump_priority(const char* text) {
  // The value holds at most seven bytes, so the number cannot overflow
  // a long; strtol gives exactly the conversion a jump promises.
  long value = std::strtol(text, nullptr, 10);
  if (value < 0 || value > 10) return 10;
  return static_cast<int>(value);
}

}  // namespace pr
