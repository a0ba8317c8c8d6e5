// The scanner of the events and trace views' rule against its obvious
// reading: every line on its own, every member looked for at every
// quotation mark. The scanner is given the text in blocks of sizes the
// input picks, as a scan of a file would read it, and its lists may be
// small, so that the stop at a full list is checked too.
// Input: one byte for the lists' room (bit 7 set: room for all), one for
// where the stretch starts, one that seeds the blocks' sizes, then the
// text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log_marks.h"

namespace {

using pr::LineKind;

// The offset past up to kJsonBlanks spaces and tabs from `at`.
size_t blanks(const std::string& s, size_t at) {
  size_t n = 0;
  while (at < s.size() && n < pr::kJsonBlanks && (s[at] == ' ' || s[at] == '\t')) ++at, ++n;
  return at;
}

bool at_text(const std::string& s, size_t at, const char* text) {
  return s.compare(at, std::strlen(text), text) == 0;
}

bool at_text_icase(const std::string& s, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  if (s.size() < at || s.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != text[i]) return false;
  }
  return true;
}

LineKind classify(const std::string& line) {
  LineKind kind = LineKind::kPlain;
  for (size_t q = line.find('"'); q != std::string::npos; q = line.find('"', q + 1)) {
    const bool error = at_text(line, q, "\"error\"");
    if (!error && !at_text(line, q, "\"level\"")) continue;
    size_t i = blanks(line, q + 7);
    if (i >= line.size() || line[i] != ':') continue;
    if (error) return LineKind::kError;
    i = blanks(line, i + 1);
    if (at_text_icase(line, i, "\"error\"")) return LineKind::kError;
    if (at_text_icase(line, i, "\"warn\"") || at_text_icase(line, i, "\"warning\"")) {
      kind = LineKind::kWarning;
    }
  }
  return kind;
}

struct Marked {
  std::vector<std::pair<int64_t, LineKind>> lines;
  size_t room;
  size_t errors = 0;
  size_t warnings = 0;
};

bool take(void* ctx, int64_t at, LineKind kind) {
  Marked& m = *static_cast<Marked*>(ctx);
  size_t& count = kind == LineKind::kError ? m.errors : m.warnings;
  if (count == m.room) return false;
  ++count;
  m.lines.emplace_back(at, kind);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t room = (data[0] & 0x80) != 0 ? SIZE_MAX : 1 + data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t from = data[1] % (text.size() + 1);
  uint32_t seed = data[2] * 2654435761u + 1;

  std::vector<std::pair<int64_t, LineKind>> want;
  int64_t stop = -1;
  size_t errors = 0;
  size_t warnings = 0;
  for (size_t start = from; start < text.size();) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string::npos ? text.size() : lf;
    const LineKind kind = classify(text.substr(start, end - start));
    if (kind != LineKind::kPlain) {
      size_t& count = kind == LineKind::kError ? errors : warnings;
      if (count == room) {
        stop = static_cast<int64_t>(start);
        break;
      }
      ++count;
      want.emplace_back(static_cast<int64_t>(start), kind);
    }
    start = end + 1;
  }

  Marked got{{}, room};
  pr::JsonMarkScanner scanner(static_cast<int64_t>(from), take, &got);
  int64_t base = static_cast<int64_t>(from);
  while (base < static_cast<int64_t>(text.size())) {
    seed = seed * 1103515245u + 12345u;
    const size_t block = pr::kMarkLookahead + 2 + (seed >> 16) % 200;
    const size_t left = text.size() - static_cast<size_t>(base);
    const size_t len = left < block ? left : block;
    // A block of exactly its size, so that any read past it is caught.
    const std::unique_ptr<char[]> copy(new char[len]);
    std::memcpy(copy.get(), text.data() + base, len);
    const bool last = len == left;
    scanner.scan(copy.get(), len, base, last);
    if (scanner.stopped() || last) break;
    const int64_t next = scanner.resume() - 1;
    if (next <= base) std::abort();  // no headway
    base = next;
  }
  if (got.lines != want) std::abort();
  if (scanner.stopped() != (stop >= 0)) std::abort();
  if (stop >= 0 && scanner.stopped_at() != stop) std::abort();
  return 0;
}
