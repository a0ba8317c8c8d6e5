#include "output.h"

namespace pr {

void Out::flush() {
  if (used_ == 0) return;
  deliver(buf_, used_);
  used_ = 0;
}

void Out::put_slow(const char* data, size_t len) {
  // Fill the block, then send whole blocks straight from the caller's
  // memory without copying them.
  size_t room = kCapacity - used_;
  std::memcpy(buf_ + used_, data, room);
  used_ = kCapacity;
  data += room;
  len -= room;
  flush();
  if (len >= kCapacity) {
    size_t whole = len - len % kCapacity;
    deliver(data, whole);
    data += whole;
    len -= whole;
  }
  std::memcpy(buf_, data, len);
  used_ = len;
}

void json_hdr(Out& out) {
  out.lit(
      "Content-Type: application/json; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "\r\n");
}

void html_hdr_lines(Out& out) {
  out.lit(
      "Content-Type: text/html; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n");
}

void html_hdr(Out& out) {
  html_hdr_lines(out);
  out.lit("\r\n");
}

void error_body(Out& out, const char* message) {
  out.lit("{\"ok\":false,\"error\":\"");
  out.put(message);
  out.lit("\"}\n");
}

}  // namespace pr
