// The marks scanner against the obvious reading of the rule: every line
// on its own, every text looked for at every place, the colours followed
// byte by byte. The scanner is given the text in blocks of sizes the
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

bool word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Colour { kNone, kRed, kYellow };

// Applies the fields of a colour sequence's parameters.
Colour colours(const std::string& params, Colour now) {
  if (params.find_first_of("<=>?") != std::string::npos) return now;
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t semi = params.find(';', at);
    fields.push_back(params.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  for (size_t j = 0; j < fields.size(); ++j) {
    const std::string& f = fields[j];
    const bool sub = f.find(':') != std::string::npos;
    long long v = 0;
    for (char c : f.substr(0, f.find(':'))) v = v > 100000 ? v : v * 10 + (c - '0');
    if (v == 38 || v == 48 || v == 58) {
      if (v == 38) now = Colour::kNone;
      if (!sub && j + 1 < fields.size()) {
        // The colour's kind, by its number: 5 (N follows) or 2 (R;G;B).
        const std::string kind = fields[j + 1].substr(0, fields[j + 1].find(':'));
        const size_t digits = kind.find_first_not_of('0');
        const std::string n = digits == std::string::npos ? "0" : kind.substr(digits);
        j += n == "5" ? 2 : n == "2" ? 4 : 1;
      }
    } else if (v == 31 || v == 91) {
      now = Colour::kRed;
    } else if (v == 33 || v == 93) {
      now = Colour::kYellow;
    } else if (v == 0 || v == 39 || (v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
      now = Colour::kNone;
    }
  }
  return now;
}

LineKind classify(const std::string& line) {
  LineKind kind = LineKind::kPlain;
  auto raise = [&](LineKind k) { kind = k > kind ? k : kind; };
  for (const pr::MarkText& t : pr::kMarkTexts) {
    const std::string text(t.text);
    for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) {
      const size_t end = at + text.size();
      if (t.whole_word &&
          ((at > 0 && word_byte(static_cast<unsigned char>(line[at - 1]))) ||
           (end < line.size() && word_byte(static_cast<unsigned char>(line[end]))))) {
        continue;
      }
      raise(t.kind);
    }
  }
  Colour colour = Colour::kNone;
  for (size_t i = 0; i < line.size();) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      const size_t limit = std::min(line.size(), i + pr::kMaxSgr);
      size_t k = i + 2;
      while (k < limit && line[k] >= 0x30 && line[k] <= 0x3F) ++k;
      const size_t params_end = k;
      while (k < limit && line[k] >= 0x20 && line[k] <= 0x2F) ++k;
      if (k < limit && line[k] >= 0x40 && line[k] <= 0x7E) {
        if (line[k] == 'm' && k == params_end) {
          colour = colours(line.substr(i + 2, params_end - i - 2), colour);
        }
        i = k + 1;
        continue;
      }
    }
    const bool visible = (c > 0x20 && c < 0x7F) || c >= 0x80;
    if (visible && colour != Colour::kNone) {
      raise(colour == Colour::kRed ? LineKind::kError : LineKind::kWarning);
    }
    ++i;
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

  // What the rule says, line by line, and where a list of `room` fills.
  std::vector<std::pair<int64_t, LineKind>> want;
  int64_t stop = -1;
  size_t errors = 0;
  size_t warnings = 0;
  for (size_t start = from; start < text.size();) {
    size_t lf = text.find('\n', start);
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
  pr::MarkScanner scanner(static_cast<int64_t>(from), take, &got);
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
