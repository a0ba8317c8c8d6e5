#include "job_log.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "byte_search.h"
#include "job_id.h"
#include "json_escape.h"
#include "log_grep.h"
#include "log_marks.h"
#include "offset.h"
#include "platform/job_file.h"
#include "query.h"
#include "runner_home.h"
#include "scan_budget.h"
#include "session_key.h"
#include "utf8.h"

namespace pr {

namespace {

// Where the runner keeps a job's files, searched in this order. Queued
// jobs have none yet.
constexpr const char* states[] = {"running", "starting", "done", "failed", "killed"};

constexpr size_t kReadChunk = 64 * 1024;
constexpr int64_t kWindow = static_cast<int64_t>(kLogWindow);

// Sends `window` bytes of the file from `start` as escaped text, in
// chunks, up to the file's end. `zero` says whether a zero byte ends the
// text or is sent escaped like any other control byte.
void write_text(const platform::JobFile& file, int64_t start, size_t window, ZeroByte zero,
                Out& out) {
  char chunk[kReadChunk];
  size_t left = window;
  int64_t pos = start;
  while (left > 0) {
    size_t want = left < sizeof chunk ? left : sizeof chunk;
    int64_t n = platform::read_job_file(file, chunk, want, pos);
    if (n <= 0) break;  // cut short (the file shrank) or unreadable
    if (write_json_text(out, chunk, static_cast<size_t>(n), zero) == TextEnd::kZeroByte) break;
    if (out.closed()) break;  // the client is gone: nothing more is read
    pos += n;
    left -= static_cast<size_t>(n);
  }
}

// A download is copied in blocks of this size, read into the stack and
// written straight out: twice the output block, as large as what `cat`
// moves per call, so a download keeps pace with copying the file by hand
// while memory stays the same however large the file is.
constexpr size_t kDownloadChunk = 128 * 1024;

// Copies the file from its start up to its size at open, unchanged.
void write_raw(const platform::JobFile& file, Out& out) {
  char chunk[kDownloadChunk];
  int64_t pos = 0;
  while (pos < file.size()) {
    const int64_t left = file.size() - pos;
    const size_t want =
        left < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(left) : sizeof chunk;
    const int64_t n = platform::read_job_file(file, chunk, want, pos);
    if (n <= 0) break;  // the file shrank or cannot be read: the copy ends here
    out.put_direct(chunk, static_cast<size_t>(n));
    if (out.closed()) break;  // the client is gone: nothing more is read
    pos += n;
  }
}

// The file a request asks for: which one, and under which state it was
// found (null when none opens).
struct FoundFile {
  platform::JobFile file;
  const char* state = nullptr;
  const char* ext = "log";  // the download's file name extension
};

// Job files are looked up beneath the runner home: a job controls what
// lies in its own directories and must not reach further through a link.
FoundFile find_file(const char* home, const char* id, const char* view) {
  FoundFile f;
  char rel[kPathCap];
  if (std::strcmp(view, "events") == 0) {
    char key[kSessionKeyCap];
    session_key(id, key, sizeof key);
    std::snprintf(rel, sizeof rel, "work/%s/.kestrune/sessions/%s/events.jsonl", id, key);
    f.ext = "events.jsonl";
    f.file = platform::open_job_file(home, rel);
    if (f.file.is_open()) f.state = "work";
    return f;
  }
  f.ext = std::strcmp(view, "trace") == 0 ? "trace.jsonl" : "log";
  for (const char* s : states) {
    std::snprintf(rel, sizeof rel, "jobs/%s/%s.%s", s, id, f.ext);
    f.file = platform::open_job_file(home, rel);
    if (f.file.is_open()) {
      f.state = s;
      break;
    }
  }
  return f;
}

// What part of the file a request asks for.
enum class Ask { kTail, kFrom, kBefore, kAfter };

struct Range {
  int64_t start;
  int64_t end;
};

// Moves the ends of `r` off the middle of multi-byte characters: the start
// forward over up to 3 continuation bytes (when `move_start`), the end back
// before a last sequence whose bytes are not all in the window yet. Both
// stay within the window, so the end never goes below the start. A window
// that cannot be looked at (the file shrank) is left as it is.
void keep_characters_whole(const platform::JobFile& file, Range& r, bool move_start) {
  unsigned char b[3];
  if (move_start && r.start > 0) {
    const int64_t want = r.end - r.start < 3 ? r.end - r.start : 3;
    const int64_t n = want > 0 ? platform::read_job_file(file, reinterpret_cast<char*>(b),
                                                         static_cast<size_t>(want), r.start)
                               : 0;
    if (n > 0)
      r.start += static_cast<int64_t>(utf8::continuations_at_start(b, static_cast<size_t>(n)));
  }
  const int64_t want = r.end - r.start < 3 ? r.end - r.start : 3;
  if (want <= 0) return;
  if (platform::read_job_file(file, reinterpret_cast<char*>(b), static_cast<size_t>(want),
                              r.end - want) != want)
    return;
  r.end -= static_cast<int64_t>(utf8::cut_at_end(b, static_cast<size_t>(want)));
}

Range window_for(Ask ask, int64_t offset, int64_t size) {
  const int64_t tail = size > kWindow ? size - kWindow : 0;
  switch (ask) {
    case Ask::kFrom:
      // Past the end: the file was cut or replaced, so the tail again.
      return {offset <= size && offset > tail ? offset : tail, size};
    case Ask::kBefore: {
      const int64_t end = offset < size ? offset : size;
      return {end > kWindow ? end - kWindow : 0, end};
    }
    case Ask::kAfter: {
      const int64_t start = offset < size ? offset : size;
      return {start, size - start > kWindow ? start + kWindow : size};
    }
    case Ask::kTail:
      break;
  }
  return {tail, size};
}

// An offset parameter: absent, a plain decimal number, or bad (anything
// else, or too long for its room: cut, it would be another offset).
enum class OffsetParam { kAbsent, kOk, kBad };

OffsetParam read_offset(const char* query, const char* name, int64_t* value) {
  char text[kOffsetCap];
  switch (qval_whole(query, name, text, sizeof text)) {
    case Param::kAbsent:
      return OffsetParam::kAbsent;
    case Param::kTooLong:
    case Param::kZeroByte:
      return OffsetParam::kBad;
    case Param::kOk:
      break;
  }
  return parse_offset(text, value) == OffsetParse::kOk ? OffsetParam::kOk : OffsetParam::kBad;
}

// Reads "from", "before" and "after": at most one of them, each a plain
// decimal number. None gives kTail; anything else gives false.
bool read_offsets(const char* query, Ask* ask, int64_t* offset) {
  struct Named {
    const char* name;
    Ask ask;
  };
  static constexpr Named kOffsets[] = {
      {"from", Ask::kFrom}, {"before", Ask::kBefore}, {"after", Ask::kAfter}};
  *ask = Ask::kTail;
  int found = 0;
  for (const Named& o : kOffsets) {
    int64_t v = 0;
    const OffsetParam p = read_offset(query, o.name, &v);
    if (p == OffsetParam::kBad) return false;
    if (p == OffsetParam::kOk) {
      *ask = o.ask;
      *offset = v;
      ++found;
    }
  }
  return found <= 1;
}

// A search of the whole file: what to look for and where to start.
struct Search {
  char text[kFindCap];
  size_t len = 0;
  bool icase = false;
  int64_t from = 0;
};

// How a request asks for a search: not at all, well, or badly (with the
// message to answer).
enum class SearchAsk { kNone, kOk, kBadSearch, kBadOffset };

// Reads the text to look for from `name` ("find", or "grep" for the
// matching lines), with "icase" and "from".
SearchAsk read_search(const char* query, const char* name, Search* s) {
  switch (qval_whole(query, name, s->text, sizeof s->text)) {
    case Param::kAbsent:
      return SearchAsk::kNone;
    case Param::kTooLong:
    case Param::kZeroByte:
      return SearchAsk::kBadSearch;
    case Param::kOk:
      break;
  }
  s->len = std::strlen(s->text);
  if (s->len == 0 || s->len > kMaxNeedle) return SearchAsk::kBadSearch;
  char flag[kDownloadCap];
  qval(query, "icase", flag, sizeof flag);
  s->icase = std::strcmp(flag, "1") == 0;
  // The scan starts at "from"; the window parameters mean nothing here.
  int64_t unused = 0;
  if (read_offset(query, "before", &unused) != OffsetParam::kAbsent ||
      read_offset(query, "after", &unused) != OffsetParam::kAbsent) {
    return SearchAsk::kBadOffset;
  }
  switch (read_offset(query, "from", &s->from)) {
    case OffsetParam::kBad:
      return SearchAsk::kBadOffset;
    case OffsetParam::kAbsent:
      s->from = 0;
      break;
    case OffsetParam::kOk:
      break;
  }
  return SearchAsk::kOk;
}

// Writes the offsets where the text starts, scanning at most kFindStep
// bytes from `from` and for at most the budget's processor time, at most
// kMaxMatches of them, then where to go on (null at the end of the file).
// A match is reported by the request whose step holds all of it: one that
// runs past the step's end is left to the next request, which starts
// early enough to see it whole. A scan that spends its budget ends its
// step early, after the block it was in, and answers the same way.
void write_matches(const platform::JobFile& file, const Search& s, ScanBudget& budget, Out& out) {
  const Needle needle(s.text, s.len, s.icase);
  const int64_t size = file.size();
  const int64_t from = s.from < size ? s.from : size;
  int64_t limit = size - from > kFindStep ? from + kFindStep : size;
  const int64_t overlap = static_cast<int64_t>(s.len) - 1;

  // The block ends on a whole step of file bytes; each next block starts
  // again `overlap` bytes before the previous one ended, so no match
  // between two blocks is missed.
  alignas(64) static char block[kFindBlock];
  int64_t pos = from;         // file offset of block[0]
  int64_t next_start = from;  // no match before this offset is reported
  size_t found = 0;
  bool full = false;
  bool first = true;
  out.lit(",\"matches\":[");
  while (pos < limit && !full) {
    const int64_t want64 = limit - pos < static_cast<int64_t>(sizeof block)
                               ? limit - pos
                               : static_cast<int64_t>(sizeof block);
    const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(want64), pos);
    if (n <= 0) break;  // cut short (the file shrank) or unreadable
    const size_t len = static_cast<size_t>(n);
    size_t at = static_cast<size_t>(next_start - pos);
    while ((at = needle.find(block, len, at)) < len) {
      char num[24];
      const int k = std::snprintf(num, sizeof num, first ? "%lld" : ",%lld",
                                  static_cast<long long>(pos + static_cast<int64_t>(at)));
      out.put(num, static_cast<size_t>(k));
      first = false;
      next_start = pos + static_cast<int64_t>(at) + 1;
      ++at;
      if (++found == kMaxMatches) {
        full = true;
        break;
      }
    }
    if (out.closed()) return;  // the client is gone: nothing more is read
    if (full) break;
    if (pos + n >= limit || n < want64) {
      pos += n;
      break;
    }
    if (budget.spend(n)) {
      limit = pos + n;  // the step ends here, as if it were this long
      pos = limit;
      break;
    }
    // Go on where a match could still start that is not whole in this block.
    const int64_t resume = pos + n - overlap;
    if (resume > next_start) next_start = resume;
    pos = resume > pos ? resume : pos + n;
  }
  out.lit("],\"next\":");
  int64_t next = -1;  // null: the scan reached the end
  if (full) {
    next = next_start;
  } else if (limit < size) {
    next = limit - overlap > from ? limit - overlap : limit;
  } else if (pos < size) {
    next = pos;  // the file could not be read to its end
  }
  if (next < 0) {
    out.lit("null}\n");
  } else {
    char num[32];
    const int k = std::snprintf(num, sizeof num, "%lld}\n", static_cast<long long>(next));
    out.put(num, static_cast<size_t>(k));
  }
}

// Where the marks' scan starts: "from", 0 when absent, as for a search.
// The window parameters mean nothing there: false when one is given, or
// when "from" is bad.
bool read_scan_start(const char* query, int64_t* from) {
  int64_t unused = 0;
  if (read_offset(query, "before", &unused) != OffsetParam::kAbsent ||
      read_offset(query, "after", &unused) != OffsetParam::kAbsent) {
    return false;
  }
  switch (read_offset(query, "from", from)) {
    case OffsetParam::kBad:
      return false;
    case OffsetParam::kAbsent:
      *from = 0;
      break;
    case OffsetParam::kOk:
      break;
  }
  return true;
}

// The error and warning lines of one answer, in the order of the file.
struct Marks {
  int64_t errors[kMaxMarks];
  int64_t warnings[kMaxMarks];
  size_t error_count = 0;
  size_t warning_count = 0;
};

// Takes a marked line; false when its list is full.
bool take_mark(void* ctx, int64_t line_start, LineKind kind) {
  Marks& m = *static_cast<Marks*>(ctx);
  const bool error = kind == LineKind::kError;
  size_t& count = error ? m.error_count : m.warning_count;
  if (count == kMaxMarks) return false;
  (error ? m.errors : m.warnings)[count++] = line_start;
  return true;
}

// Where the stretch of a step that ends at `limit` ends: after the LF of
// the line that holds the byte before `limit` (`limit` itself when that
// byte is the LF) when the LF comes within kMarksLinePast bytes past
// `limit`, or at the file's end; else at that line's start, so that the
// next answer reads the line whole. Only a line that started with the
// stretch (longer than a whole step) is cut, kMarksLinePast bytes past
// `limit`.
int64_t stretch_end(const platform::JobFile& file, int64_t from, int64_t limit, char* block) {
  const int64_t size = file.size();
  if (limit >= size) return size;
  const int64_t start = limit - 1;  // a limit past the stretch's start: at least 1
  const int64_t stop = size - limit > kMarksLinePast ? limit + kMarksLinePast : size;
  const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(stop - start), start);
  if (n <= 0) return limit;  // cut short (the file shrank) or unreadable
  const void* lf = std::memchr(block, '\n', static_cast<size_t>(n));
  if (lf != nullptr) return start + (static_cast<const char*>(lf) - block) + 1;
  if (start + n >= size) return size;  // the file's end ends the line
  for (int64_t at = limit; at > from;) {
    const int64_t back =
        at - from < static_cast<int64_t>(kFindBlock) ? from : at - static_cast<int64_t>(kFindBlock);
    const size_t len = static_cast<size_t>(at - back);
    if (platform::read_job_file(file, block, len, back) != static_cast<int64_t>(len)) break;
    const unsigned char* p = last_lf(reinterpret_cast<const unsigned char*>(block), len);
    if (p != nullptr) return back + (reinterpret_cast<const char*>(p) - block) + 1;
    at = back;
  }
  return stop;
}

void write_offsets(const int64_t* list, size_t count, Out& out) {
  for (size_t i = 0; i < count; ++i) {
    char num[24];
    const int k =
        std::snprintf(num, sizeof num, i == 0 ? "%lld" : ",%lld", static_cast<long long>(list[i]));
    out.put(num, static_cast<size_t>(k));
  }
}

// The lists and where to go on (null: -1), which end a marks answer.
void write_marks_tail(const int64_t* errors, size_t error_count, const int64_t* warnings,
                      size_t warning_count, int64_t next, Out& out) {
  out.lit(",\"errors\":[");
  write_offsets(errors, error_count, out);
  out.lit("],\"warnings\":[");
  write_offsets(warnings, warning_count, out);
  out.lit("],\"next\":");
  if (next < 0) {
    out.lit("null}\n");
  } else {
    char num[32];
    const int k = std::snprintf(num, sizeof num, "%lld}\n", static_cast<long long>(next));
    out.put(num, static_cast<size_t>(k));
  }
}

// Writes where the error and warning lines start that start in the
// stretch from `asked_from` up to stretch_end() of the kFindStep bytes
// from there, at most kMaxMarks of each, then where to go on (null at the
// end of the file). A list that fills ends the answer at the start of the
// line that did not fit. A scan that spends its budget ends its step
// early, after the block it was in, and its stretch as that of a step so
// long.
template <class Scanner>
void write_marks(const platform::JobFile& file, int64_t asked_from, ScanBudget& budget, Out& out) {
  const int64_t size = file.size();
  const int64_t from = asked_from < size ? asked_from : size;
  // In the stack, as a download's: touched only while the marks are read.
  char block[kFindBlock];
  int64_t end = stretch_end(file, from, size - from > kFindStep ? from + kFindStep : size, block);
  Marks marks;
  Scanner scanner(from, take_mark, &marks);
  int64_t pos = from;
  // The stretch ends with the last block, given as such, or, once the
  // budget moved its end to a line's start, before the block that would
  // hold it: the line the scan was in is then left to the next answer,
  // nothing of it taken.
  while (pos < end) {
    // Each block after the first starts a byte early: what lies before a
    // word decides whether it is one.
    const int64_t base = pos == from ? from : pos - 1;
    const int64_t want = end - base < static_cast<int64_t>(kFindBlock)
                             ? end - base
                             : static_cast<int64_t>(kFindBlock);
    const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(want), base);
    if (n <= 0) {  // cut short (the file shrank) or unreadable: it ends here
      end = pos;
      break;
    }
    if (n < want) end = base + n;
    const bool last = base + n >= end;
    scanner.scan(block, static_cast<size_t>(n), base, last);
    if (scanner.stopped() || last) break;
    pos = scanner.resume();
    if (budget.spend(n)) {
      const int64_t e = stretch_end(file, from, base + n, block);
      if (e < end) end = e;
    }
  }
  int64_t next = -1;  // null: the scan reached the end
  if (scanner.stopped()) {
    next = scanner.stopped_at();
  } else if (end < size) {
    next = end;
  }
  write_marks_tail(marks.errors, marks.error_count, marks.warnings, marks.warning_count, next, out);
}

// The backward form reads its stretch in pieces of this size, from the
// last one to the first, and looks at its budget after each.
constexpr int64_t kMarksPiece = 4 * 1024 * 1024;

// The marks of one piece of a backward scan: of each kind, the last
// `room` found (a ring), and how many were found in all.
struct PieceMarks {
  int64_t list[2][kMaxMarks];
  size_t room[2];
  size_t found[2] = {0, 0};
};

bool take_piece_mark(void* ctx, int64_t line_start, LineKind kind) {
  PieceMarks& p = *static_cast<PieceMarks*>(ctx);
  const int k = kind == LineKind::kError ? 0 : 1;
  if (p.room[k] > 0) p.list[k][p.found[k] % p.room[k]] = line_start;
  ++p.found[k];
  return true;
}

// Where the line that holds the byte before `limit` ends: after its LF
// (`limit` itself when that byte is the LF), the file's end, or, for a
// line that goes on further, kMarksLinePast bytes past `limit`, where a
// backward scan, which has no next answer on that side, ends it.
int64_t line_end_near(const platform::JobFile& file, int64_t limit, char* block) {
  const int64_t size = file.size();
  if (limit >= size) return size;
  if (limit <= 0) return 0;
  const int64_t start = limit - 1;
  const int64_t stop = size - limit > kMarksLinePast ? limit + kMarksLinePast : size;
  const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(stop - start), start);
  if (n <= 0) return limit;  // cut short (the file shrank) or unreadable
  const void* lf = std::memchr(block, '\n', static_cast<size_t>(n));
  return lf == nullptr ? start + n : start + (static_cast<const char*>(lf) - block) + 1;
}

// The first line start in [at, top]: the offset after the first LF at or
// after at - 1; `top` when there is none before it (or the file is cut).
int64_t line_start_from(const platform::JobFile& file, int64_t at, int64_t top, char* block) {
  for (int64_t pos = at - 1; pos < top;) {
    const int64_t want =
        top - pos < static_cast<int64_t>(kFindBlock) ? top - pos : static_cast<int64_t>(kFindBlock);
    const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(want), pos);
    if (n <= 0) break;
    const void* lf = std::memchr(block, '\n', static_cast<size_t>(n));
    if (lf != nullptr) return pos + (static_cast<const char*>(lf) - block) + 1;
    pos += n;
  }
  return top;
}

// Scans the lines that start in [from, end) with `scanner`, to `end`; a
// file cut short ends the scan where it ends, its last line not taken.
template <class Scanner>
void scan_range(const platform::JobFile& file, int64_t from, int64_t end, Scanner& scanner,
                char* block) {
  for (int64_t pos = from; pos < end;) {
    const int64_t base = pos == from ? from : pos - 1;
    const int64_t want = end - base < static_cast<int64_t>(kFindBlock)
                             ? end - base
                             : static_cast<int64_t>(kFindBlock);
    const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(want), base);
    if (n <= 0) break;  // cut short (the file shrank) or unreadable: it ends here
    const bool last = base + n >= end || n < want;
    scanner.scan(block, static_cast<size_t>(n), base, last);
    if (last) return;
    pos = scanner.resume();
  }
}

// The backward form: the error and warning lines that start in the
// stretch of at most kFindStep bytes that ends at `asked_before` (the
// file's end when that lies past it), the last kMaxMarks of each kind;
// then where to go on backwards: the start of what was scanned, or, when
// a list filled, the start of its first line kept (the lines before it
// belong to the next answer); null at the file's start. The line that
// holds the stretch's last byte is read to its end (at most
// kMarksLinePast further), as a forward answer reads it. The stretch is
// read piece by piece from its end; a scan that spends its budget ends
// after the piece it was in, and says where it got to.
template <class Scanner>
void write_marks_before(const platform::JobFile& file, int64_t asked_before, ScanBudget& budget,
                        Out& out) {
  const int64_t size = file.size();
  const int64_t end = asked_before < size ? asked_before : size;
  const int64_t floor = end > kFindStep ? end - kFindStep : 0;
  // In the stack, as a download's: touched only while the marks are read.
  char block[kFindBlock];
  // What was found, kept at the back of each list, ascending.
  int64_t held[2][kMaxMarks];
  size_t count[2] = {0, 0};
  int64_t top = end;  // the lines that start in [top, end) have been scanned
  const int64_t last_end = line_end_near(file, end, block);
  int64_t low = end;  // no line starts in [low, top): the start of what was scanned
  int64_t next = -1;
  PieceMarks piece;
  while (low > floor) {
    const int64_t raw = low - floor > kMarksPiece ? low - kMarksPiece : floor;
    const int64_t lo = raw == 0 ? 0 : line_start_from(file, raw, top, block);
    if (lo < top) {
      piece.room[0] = kMaxMarks - count[0];
      piece.room[1] = kMaxMarks - count[1];
      piece.found[0] = piece.found[1] = 0;
      Scanner scanner(lo, take_piece_mark, &piece);
      scan_range(file, lo, top == end ? last_end : top, scanner, block);
      bool full = false;
      for (int k = 0; k < 2; ++k) {
        const size_t room = piece.room[k];
        const size_t n = piece.found[k] < room ? piece.found[k] : room;
        const size_t first = piece.found[k] > room ? piece.found[k] % room : 0;
        int64_t* const into = held[k] + (kMaxMarks - count[k] - n);
        for (size_t i = 0; i < n; ++i) into[i] = piece.list[k][(first + i) % room];
        count[k] += n;
        full = full || piece.found[k] > room;
      }
      budget.spend(top - lo);
      top = lo;
      if (full) {
        // The first line kept of a list that filled: the answer starts
        // there, the other list's lines before it go to the next one.
        for (int k = 0; k < 2; ++k) {
          if (piece.found[k] > piece.room[k]) {
            const int64_t first = held[k][kMaxMarks - count[k]];
            if (first > next) next = first;
          }
        }
        for (int k = 0; k < 2; ++k) {
          while (count[k] > 0 && held[k][kMaxMarks - count[k]] < next) --count[k];
        }
        break;
      }
    }
    low = raw;
    if (budget.spend(0)) break;
  }
  if (next < 0 && low > 0) next = low;
  write_marks_tail(held[0] + (kMaxMarks - count[0]), count[0], held[1] + (kMaxMarks - count[1]),
                   count[1], next, out);
}

void write_download(const char* id, const FoundFile& f, Out& out) {
  const std::string_view disposition[] = {"Content-Disposition: attachment; filename=\"", id, ".",
                                          f.ext, "\"\r\n"};
  write_header_block(out, Body::kText, Status::kOk, disposition);
  write_raw(f.file, out);
}

// What a request asks of the job's file, read whole before any file is
// looked up.
enum class Answer { kTail, kWindow, kSearch, kGrep, kMarks, kDownload };

struct LogRequest {
  char id[kIdCap];
  char view[kViewCap];
  Answer answer = Answer::kTail;
  Ask ask = Ask::kTail;  // a window's: by which offset
  int64_t offset = 0;
  Search search;
  int context = 0;  // the matching lines': lines around each
  int64_t marks_from = 0;
  bool marks_back = false;  // marks_from is where a backward scan ends (before=)
};

// Reads the request: null when it is good, else the error to answer. A
// download reads only its id and view: the window, search and marks
// parameters mean nothing to it.
const char* read_log_request(const char* query, LogRequest* r) {
  char flag[kDownloadCap];
  qval(query, "download", flag, sizeof flag);
  const bool download = std::strcmp(flag, "1") == 0;
  if (!read_id(query, r->id)) return "bad id";
  qval(query, "view", r->view, sizeof r->view);
  if (download) {
    r->answer = Answer::kDownload;
    return nullptr;
  }
  // The marks come next: a search or a window asked for beside them
  // means nothing.
  qval(query, "marks", flag, sizeof flag);
  if (std::strcmp(flag, "1") == 0) {
    r->answer = Answer::kMarks;
    // Backwards from "before": no other offset means anything beside it.
    int64_t unused = 0;
    switch (read_offset(query, "before", &r->marks_from)) {
      case OffsetParam::kBad:
        return "bad offset";
      case OffsetParam::kOk:
        r->marks_back = true;
        if (read_offset(query, "from", &unused) != OffsetParam::kAbsent ||
            read_offset(query, "after", &unused) != OffsetParam::kAbsent) {
          return "bad offset";
        }
        return nullptr;
      case OffsetParam::kAbsent:
        break;
    }
    if (!read_scan_start(query, &r->marks_from)) return "bad offset";
    return nullptr;
  }
  // The matching lines come before the places of a search: with "grep"
  // the "find" parameter means nothing.
  switch (read_search(query, "grep", &r->search)) {
    case SearchAsk::kBadSearch:
      return "bad search";
    case SearchAsk::kBadOffset:
      return "bad offset";
    case SearchAsk::kOk:
      if (!read_context(query, &r->context)) return "bad context";
      r->answer = Answer::kGrep;
      return nullptr;
    case SearchAsk::kNone:
      break;
  }
  switch (read_search(query, "find", &r->search)) {
    case SearchAsk::kBadSearch:
      return "bad search";
    case SearchAsk::kBadOffset:
      return "bad offset";
    case SearchAsk::kOk:
      r->answer = Answer::kSearch;
      return nullptr;
    case SearchAsk::kNone:
      break;
  }
  if (!read_offsets(query, &r->ask, &r->offset)) return "bad offset";
  r->answer = r->ask == Ask::kTail ? Answer::kTail : Answer::kWindow;
  return nullptr;
}

// A job none of whose files of that view opens: a download is not found;
// a JSON answer says the job has no state to show.
void write_no_file(const LogRequest& r, Out& out) {
  write_header_block(out, Body::kJson,
                     r.answer == Answer::kDownload ? Status::kNotFound : Status::kOk);
  out.lit("{\"ok\":true,\"id\":\"");
  out.put(r.id);
  out.lit("\",\"state\":null,\"text\":\"\"}\n");
}

// The fields a tail and a window open with.
void write_text_head(const char* id, const FoundFile& f, bool truncated, Out& out) {
  char head[kIdCap + 160];
  const int n = std::snprintf(head, sizeof head,
                              "{\"ok\":true,\"id\":\"%s\",\"state\":\"%s\",\"truncated\":%s,"
                              "\"bytes\":%lld",
                              id, f.state, truncated ? "true" : "false",
                              static_cast<long long>(f.file.size()));
  out.put(head, static_cast<size_t>(n));
}

// The end of the file, cut where it falls, for a request without offsets:
// no "start" or "end", and the text ends at a zero byte.
void write_tail(const char* id, const FoundFile& f, Out& out) {
  write_header_block(out, Body::kJson);
  const Range r = window_for(Ask::kTail, 0, f.file.size());
  write_text_head(id, f, r.start > 0, out);
  out.lit(",\"text\":\"");
  write_text(f.file, r.start, static_cast<size_t>(r.end - r.start), ZeroByte::kEnds, out);
  out.lit("\"}\n");
}

// A window asked for by offset, with its "start" and "end": the client
// follows the file from that end.
void write_window(const LogRequest& req, const FoundFile& f, Out& out) {
  write_header_block(out, Body::kJson);
  Range r = window_for(req.ask, req.offset, f.file.size());
  // A poll boundary must not split a character: it would come out
  // garbled on both sides. A start the client asked for is where the
  // previous window ended, already whole.
  keep_characters_whole(f.file, r, !(req.ask == Ask::kFrom && r.start == req.offset));
  write_text_head(req.id, f, r.start > 0, out);
  char num[48];
  int n = std::snprintf(num, sizeof num, ",\"start\":%lld", static_cast<long long>(r.start));
  out.put(num, static_cast<size_t>(n));
  out.lit(",\"text\":\"");
  // A zero byte that ended the text would hide everything after it from
  // a reader that follows the file, with no gap to show for it: here it
  // is sent escaped.
  write_text(f.file, r.start, static_cast<size_t>(r.end - r.start), ZeroByte::kEscaped, out);
  n = std::snprintf(num, sizeof num, "\",\"end\":%lld}\n", static_cast<long long>(r.end));
  out.put(num, static_cast<size_t>(n));
}

// The fields a search and the marks open with.
void write_scan_head(const char* id, const FoundFile& f, Out& out) {
  write_header_block(out, Body::kJson);
  char head[kIdCap + 160];
  const int n =
      std::snprintf(head, sizeof head, "{\"ok\":true,\"id\":\"%s\",\"state\":\"%s\",\"bytes\":%lld",
                    id, f.state, static_cast<long long>(f.file.size()));
  out.put(head, static_cast<size_t>(n));
}

void write_search(const RequestEnv& env, const LogRequest& req, const FoundFile& f, Out& out) {
  write_scan_head(req.id, f, out);
  ScanBudget budget(scan_cpu_ms(env.scan_cpu_ms));
  if (req.answer == Answer::kGrep) {
    const Needle needle(req.search.text, req.search.len, req.search.icase);
    write_grep_lines(f.file, needle, req.search.from, req.context, budget, out);
  } else {
    write_matches(f.file, req.search, budget, out);
  }
}

void write_marks_answer(const RequestEnv& env, const LogRequest& req, const FoundFile& f,
                        Out& out) {
  write_scan_head(req.id, f, out);
  ScanBudget budget(scan_cpu_ms(env.scan_cpu_ms));
  // The events and trace views are JSON lines, with a rule of their own.
  const bool json = std::strcmp(f.ext, "log") != 0;
  if (req.marks_back) {
    if (json) {
      write_marks_before<JsonMarkScanner>(f.file, req.marks_from, budget, out);
    } else {
      write_marks_before<MarkScanner>(f.file, req.marks_from, budget, out);
    }
  } else if (json) {
    write_marks<JsonMarkScanner>(f.file, req.marks_from, budget, out);
  } else {
    write_marks<MarkScanner>(f.file, req.marks_from, budget, out);
  }
}

}  // namespace

void act_log(const RequestEnv& env, const char* query, Out& out) {
  LogRequest req;
  if (const char* error = read_log_request(query, &req)) {
    write_header_block(out, Body::kJson);
    error_body(out, error);
    return;
  }
  char home[kHomeCap];
  runner_home(env, home, sizeof home);
  // Open for as long as the answer is being written; closed when `f` goes.
  const FoundFile f = find_file(home, req.id, req.view);
  if (f.state == nullptr) {
    write_no_file(req, out);
    return;
  }
  switch (req.answer) {
    case Answer::kTail:
      write_tail(req.id, f, out);
      break;
    case Answer::kWindow:
      write_window(req, f, out);
      break;
    case Answer::kSearch:
    case Answer::kGrep:
      write_search(env, req, f, out);
      break;
    case Answer::kMarks:
      write_marks_answer(env, req, f, out);
      break;
    case Answer::kDownload:
      write_download(req.id, f, out);
      break;
  }
}

}  // namespace pr
