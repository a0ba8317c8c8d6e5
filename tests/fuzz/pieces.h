// What the fuzz targets that read a document as a stream share: the
// document handed over in pieces whose size comes from the input, so that
// every token may be cut at every place, and the answer collected whole.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace fuzz {

inline bool collect(void* ctx, const char* d, size_t n) {
  static_cast<std::string*>(ctx)->append(d, n);
  return true;
}

struct Pieces {
  const char* data;
  size_t len;
  size_t at = 0;
  size_t step;
};

inline size_t read_piece(void* ctx, char* buf, size_t cap) {
  Pieces* p = static_cast<Pieces*>(ctx);
  size_t n = p->len - p->at;
  if (n > p->step) n = p->step;
  if (n > cap) n = cap;
  std::memcpy(buf, p->data + p->at, n);
  p->at += n;
  return n;
}

}  // namespace fuzz
