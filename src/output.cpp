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

namespace {

void put_lines(Out& out, HeaderLines lines) {
  for (std::string_view piece : lines) out.put(piece.data(), piece.size());
}

}  // namespace

void write_header_block(Out& out, Body body, Status status, HeaderLines about, HeaderLines policy) {
  switch (status) {
    case Status::kOk:
      break;
    case Status::kUnauthorized:
      out.lit("Status: 401 Unauthorized\r\n");
      break;
    case Status::kForbidden:
      out.lit("Status: 403 Forbidden\r\n");
      break;
    case Status::kNotFound:
      out.lit("Status: 404 Not Found\r\n");
      break;
  }
  switch (body) {
    case Body::kJson:
      out.lit("Content-Type: application/json; charset=utf-8\r\n");
      break;
    case Body::kHtml:
      out.lit("Content-Type: text/html; charset=utf-8\r\n");
      break;
    case Body::kText:
      out.lit("Content-Type: text/plain; charset=utf-8\r\n");
      break;
    case Body::kMetrics:
      out.lit("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n");
      break;
  }
  put_lines(out, about);
  // No answer is to be kept (each shows the queue as it is when asked, and
  // the page's address may hold the password), nor read as a type other
  // than the one it names.
  out.lit(
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n");
  put_lines(out, policy);
  out.lit("\r\n");
}

void error_body(Out& out, const char* message) {
  out.lit("{\"ok\":false,\"error\":\"");
  out.put(message);
  out.lit("\"}\n");
}

}  // namespace pr
