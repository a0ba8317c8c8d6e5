// Response output: every byte the program answers goes through one Out,
// which collects it in a large block and hands it to its sink when full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace pr {

// Where finished blocks go. The program writes to standard output
// (platform/std_streams.h); tests and fuzz targets collect the answer in
// memory.
// A sink returns false when the bytes could not all be delivered (the
// reader is gone): nothing more is sent after that.
struct Sink {
  bool (*write)(void* ctx, const char* data, size_t len);
  void* ctx;
  // The descriptor or handle the sink writes to, when it writes to one
  // (standard output); -1 for a sink in memory. A tool's output can then
  // be moved there without passing through the block.
  intptr_t handle = -1;
};

class Out {
 public:
  static constexpr size_t kCapacity = 64 * 1024;

  // Collects in a block of its own.
  explicit Out(Sink sink) : sink_(sink), own_(new char[kCapacity]), buf_(own_.get()) {}
  // Collects in `block`, kCapacity bytes the caller keeps for as long as
  // the Out lives.
  Out(Sink sink, char* block) : sink_(sink), buf_(block) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { flush(); }

  // True once a block could not be delivered: the client went away or
  // the output is closed. Everything written after that is dropped, and
  // whoever produces a long answer (a download, a tool's output) stops.
  bool closed() const { return closed_; }
  // For a caller that wrote past the block straight to the sink's handle
  // and found the reader gone.
  void close() { closed_ = true; }
  // The sink's handle (see Sink), once what is collected has been sent.
  intptr_t direct_handle() {
    if (sink_.handle == -1) return -1;  // nothing to send early for
    flush();
    return closed_ ? -1 : sink_.handle;
  }

  void put(const char* data, size_t len) {
    if (len <= kCapacity - used_) {
      std::memcpy(buf_ + used_, data, len);
      used_ += len;
      return;
    }
    put_slow(data, len);
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  template <size_t N>
  void lit(const char (&text)[N]) {
    put(text, N - 1);
  }
  void byte(char c) {
    if (used_ == kCapacity) flush();
    buf_[used_++] = c;
  }
  // Free space at the end of the block, for callers that read straight
  // into it (a runner tool's output); commit() then takes `n` bytes of it.
  char* space(size_t* avail) {
    if (used_ == kCapacity) flush();
    *avail = kCapacity - used_;
    return buf_ + used_;
  }
  void commit(size_t n) { used_ += n; }
  void flush();
  // Sends what is collected, then `data` straight to the sink: for a
  // caller that already holds its bytes in blocks larger than ours (a raw
  // download), one write per block instead of a copy and two writes.
  void put_direct(const char* data, size_t len) {
    flush();
    deliver(data, len);
  }

 private:
  void put_slow(const char* data, size_t len);
  void deliver(const char* data, size_t len) {
    if (!closed_ && !sink_.write(sink_.ctx, data, len)) closed_ = true;
  }

  Sink sink_;
  bool closed_ = false;
  size_t used_ = 0;
  std::unique_ptr<char[]> own_;
  char* const buf_;
};

// The status of an answer. 200 OK is CGI's default and gets no Status
// line.
enum class Status { kOk, kUnauthorized, kForbidden, kNotFound };

// What a body is, as its Content-Type line names it.
enum class Body {
  kJson,     // the API's answers
  kHtml,     // the page
  kText,     // plain text: a download, a refusal outside the API
  kMetrics,  // the Prometheus text exposition format
};

// Lines an answer adds to its header block, given as pieces that together
// end in CRLF.
using HeaderLines = std::span<const std::string_view>;

// Writes a response's header block: the Status line, the Content-Type of
// `body`, the `about` lines (what the body is: a download's
// Content-Disposition), the two lines every answer carries (it is not to
// be stored, nor its type guessed), the `policy` lines (the page's own),
// and the empty line that ends the block.
void write_header_block(Out& out, Body body, Status status = Status::kOk, HeaderLines about = {},
                        HeaderLines policy = {});

// `{"ok":false,"error":"<message>"}` and LF; messages are fixed texts.
void error_body(Out& out, const char* message);

}  // namespace pr
