#include "output.h"

#include <iterator>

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

// The Status line of each Status, in its order; 200 OK has none.
constexpr std::string_view kStatusLines[] = {
    "",
    "Status: 401 Unauthorized\r\n",
    "Status: 403 Forbidden\r\n",
    "Status: 404 Not Found\r\n",
};
static_assert(std::size(kStatusLines) == static_cast<size_t>(Status::kNotFound) + 1);

// The Content-Type line of each Body, in its order.
constexpr std::string_view kContentTypes[] = {
    "Content-Type: application/json; charset=utf-8\r\n",
    "Content-Type: text/html; charset=utf-8\r\n",
    "Content-Type: text/plain; charset=utf-8\r\n",
    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n",
};
static_assert(std::size(kContentTypes) == static_cast<size_t>(Body::kMetrics) + 1);

}  // namespace

void write_header_block(Out& out, Body body, Status status, HeaderLines about, HeaderLines policy) {
  const std::string_view status_line = kStatusLines[static_cast<size_t>(status)];
  const std::string_view content_type = kContentTypes[static_cast<size_t>(body)];
  out.put(status_line.data(), status_line.size());
  out.put(content_type.data(), content_type.size());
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
