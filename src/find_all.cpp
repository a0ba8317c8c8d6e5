#include "find_all.h"

#include <cstdio>
#include <cstring>

#include "byte_search.h"
#include "platform/job_file.h"
#include "query.h"
#include "runner_home.h"
#include "scan_budget.h"

namespace pr {

namespace {

// The state directories, in the order they are scanned: the order a job's
// file is looked for under them by action=log.
constexpr const char* kStates[] = {"running", "starting", "done", "failed", "killed"};
constexpr int kStateCount = 5;

constexpr size_t kTextCap = 3 * kMaxNeedle + 1;  // as log&find: each byte may come as "%XX"
constexpr size_t kFlagCap = 8;
constexpr size_t kRelCap = 512;
constexpr size_t kBlock = 256 * 1024;

// ---------------------------------------------------------------------
// The cursor.

// A decimal number without leading zeros, at most INT64_MAX, ending at
// `stop` (or the text's end when `stop` is 0); moves `*p` past it.
bool read_number(const char** p, char stop, int64_t* value) {
  const char* s = *p;
  if (*s < '0' || *s > '9') return false;
  if (*s == '0' && s[1] >= '0' && s[1] <= '9') return false;
  uint64_t v = 0;
  int digits = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    if (++digits > 19) return false;
    v = v * 10 + static_cast<uint64_t>(*s - '0');
  }
  if (v > static_cast<uint64_t>(INT64_MAX) || *s != stop) return false;
  *value = static_cast<int64_t>(v);
  *p = stop == '\0' ? s : s + 1;
  return true;
}

// ---------------------------------------------------------------------
// One file.

// How far a file has been scanned: the first offset whose place is not
// counted yet, the places counted before it and the first of them.
struct FileScan {
  int64_t offset = 0;
  int64_t count = 0;
  int64_t first = 0;
  bool capped = false;  // a place past kFindAllCountCap was found
};

enum class Scanned {
  kEnded,    // read to its end (or to its kFindAllCountCap + 1st place)
  kStopped,  // the request's step or budget ended inside it: `offset` says where
  kFailed,   // a read failed: the file is skipped
};

// What a request has left, and what it has spent.
struct Step {
  int64_t left = kFindAllStep;
  int64_t read = 0;
  int files = 0;
  bool spent = false;  // the processor budget
};

// Scans `file` from `s.offset` for at most what `step` has left. A place
// is counted by the request whose read holds all of it: one that runs past
// where the read stops is left to the next request, which starts the text's
// length less one byte earlier. A file whose rest does not fit is read as
// far as the step goes, unless what is left is shorter than the text: then
// none of it is read here.
Scanned scan_file(const platform::JobFile& file, const Needle& needle, Step& step,
                  ScanBudget& budget, FileScan& s) {
  alignas(64) static char block[kBlock];
  const int64_t size = file.size();
  const int64_t from = s.offset < size ? s.offset : size;
  const int64_t len = static_cast<int64_t>(needle.size());
  if (size - from > step.left && step.left < len) return Scanned::kStopped;
  int64_t limit = size - from > step.left ? from + step.left : size;
  const int64_t overlap = len - 1;
  int64_t pos = from;         // file offset of block[0]
  int64_t next_start = from;  // no place before this offset is counted
  int64_t end = limit;        // where this request's read of the file ends
  bool ended = limit == size;
  while (pos < limit) {
    const int64_t want =
        limit - pos < static_cast<int64_t>(kBlock) ? limit - pos : static_cast<int64_t>(kBlock);
    const int64_t n = platform::read_job_file(file, block, static_cast<size_t>(want), pos);
    if (n < 0) return Scanned::kFailed;
    const size_t got = static_cast<size_t>(n);
    size_t at = static_cast<size_t>(next_start - pos);
    while ((at = needle.find(block, got, at)) < got) {
      if (s.count == kFindAllCountCap) {
        s.capped = true;
        step.left -= pos + n - from;
        step.read += pos + n - from;
        return Scanned::kEnded;
      }
      if (s.count == 0) s.first = pos + static_cast<int64_t>(at);
      ++s.count;
      next_start = pos + static_cast<int64_t>(at) + 1;
      ++at;
    }
    const bool spent = budget.spend(n);
    if (n < want) {  // the file is shorter than it was: it ends here
      end = pos + n;
      ended = true;
      step.spent = spent;
      break;
    }
    if (pos + n >= limit) {
      step.spent = spent;
      break;
    }
    if (spent) {  // the read ends here, as if the step did
      step.spent = true;
      end = pos + n;
      ended = false;
      break;
    }
    // Go on where a place could still start that is not whole in this block.
    const int64_t resume = pos + n - overlap;
    if (resume > next_start) next_start = resume;
    pos = resume > pos ? resume : pos + n;
  }
  step.left -= end - from;
  step.read += end - from;
  if (ended) return Scanned::kEnded;
  s.offset = end - overlap;
  return Scanned::kStopped;
}

// ---------------------------------------------------------------------
// The names of a state directory, a batch at a time.

// The smallest names after `after` that end in `ext` and whose id passes
// the id rule, at most kFindAllBatch, in byte order.
class Batch {
 public:
  Batch(const char* after, const char* ext)
      : after_(after), ext_(ext), ext_len_(std::strlen(ext)) {}

  // Reads the directory once; false when it does not open.
  bool fill(const char* home, const char* rel) {
    n_ = 0;
    return platform::list_job_dir(home, rel, &Batch::take, this);
  }
  size_t size() const { return n_; }
  const char* at(size_t i) const { return names_[order_[i]]; }

 private:
  static void take(void* ctx, const char* name, size_t len) {
    static_cast<Batch*>(ctx)->offer(name, len);
  }
  void offer(const char* name, size_t len) {
    if (len <= ext_len_ || len - ext_len_ > kMaxIdLength) return;
    const size_t id_len = len - ext_len_;
    if (std::memcmp(name + id_len, ext_, ext_len_) != 0) return;
    char id[kMaxIdLength + 1];
    std::memcpy(id, name, id_len);
    id[id_len] = '\0';
    if (!safe_id(id) || std::strcmp(id, after_) <= 0) return;
    if (n_ == kFindAllBatch && std::strcmp(id, at(n_ - 1)) >= 0) return;
    // Where it goes: after every name smaller than it.
    size_t lo = 0;
    size_t hi = n_;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (std::strcmp(at(mid), id) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    uint16_t slot;
    if (n_ == kFindAllBatch) {
      slot = order_[--n_];  // the largest makes room
    } else {
      slot = static_cast<uint16_t>(n_);
    }
    std::memmove(order_ + lo + 1, order_ + lo, (n_ - lo) * sizeof order_[0]);
    order_[lo] = slot;
    std::memcpy(names_[slot], id, id_len + 1);
    ++n_;
  }

  const char* after_;
  const char* ext_;
  size_t ext_len_;
  size_t n_ = 0;
  uint16_t order_[kFindAllBatch];
  static char names_[kFindAllBatch][kMaxIdLength + 1];
};

char Batch::names_[kFindAllBatch][kMaxIdLength + 1];

// ---------------------------------------------------------------------
// The request.

struct FindRequest {
  char text[kTextCap];
  size_t len = 0;
  bool icase = false;
  const char* ext = ".log";
  bool resume = false;
  FindCursor cursor;
};

const char* read_find_request(const char* query, FindRequest* r) {
  if (qval_whole(query, "text", r->text, sizeof r->text) != Param::kOk) return "bad search";
  r->len = std::strlen(r->text);
  if (r->len == 0 || r->len > kMaxNeedle) return "bad search";
  char flag[kFlagCap];
  qval(query, "icase", flag, sizeof flag);
  r->icase = std::strcmp(flag, "1") == 0;
  char view[kViewCap];
  qval(query, "view", view, sizeof view);
  // A session's events lie in its work directory, not in the state
  // directories: there is nothing of that view to scan here.
  if (std::strcmp(view, "events") == 0) return "bad view";
  if (std::strcmp(view, "trace") == 0) r->ext = ".trace.jsonl";
  char cursor[kCursorMax + 1];
  switch (qval_whole(query, "cursor", cursor, sizeof cursor)) {
    case Param::kAbsent:
      return nullptr;
    case Param::kOk:
      if (parse_find_cursor(cursor, &r->cursor)) {
        r->resume = true;
        return nullptr;
      }
      return "bad cursor";
    case Param::kTooLong:
    case Param::kZeroByte:
      break;
  }
  return "bad cursor";
}

// Writes the answer while it scans.
class Finder {
 public:
  Finder(const RequestEnv& env, const FindRequest& req, Out& out)
      : req_(req),
        needle_(req.text, req.len, req.icase),
        budget_(scan_cpu_ms(env.scan_cpu_ms)),
        out_(out) {
    runner_home(env, home_, sizeof home_);
  }

  void run() {
    out_.lit("{\"ok\":true,\"results\":[");
    const FindCursor& c = req_.cursor;
    const int start = req_.resume ? c.state : 0;
    for (int s = start; s < kStateCount; ++s) {
      const char* after = s == start && req_.resume ? c.id : "";
      if (s == start && req_.resume && c.within) {
        FileScan f;
        f.offset = c.offset;
        f.count = c.count;
        f.first = c.first;
        if (file(s, c.id, f)) return;
      }
      if (names(s, after)) return;
    }
    finish(nullptr);
  }

 private:
  // Scans the state's names after `after`; true when the request ended.
  bool names(int s, const char* after) {
    char rel[kRelCap];
    std::snprintf(rel, sizeof rel, "jobs/%s", kStates[s]);
    char last[kMaxIdLength + 1];
    std::snprintf(last, sizeof last, "%s", after);
    for (;;) {
      Batch batch(last, req_.ext);
      if (!batch.fill(home_, rel) || batch.size() == 0) return false;
      for (size_t i = 0; i < batch.size(); ++i) {
        FileScan f;
        if (file(s, batch.at(i), f)) return true;
      }
      std::snprintf(last, sizeof last, "%s", batch.at(batch.size() - 1));
      // Each reading of a directory costs time of its own.
      if ((step_.files > 0 || step_.read > 0) && budget_.look()) {
        FindCursor next;
        next.state = s;
        std::snprintf(next.id, sizeof next.id, "%s", last);
        finish(&next);
        return true;
      }
    }
  }

  // Scans one file from where `f` says; true when the request ended.
  bool file(int s, const char* id, FileScan& f) {
    char rel[kRelCap];
    std::snprintf(rel, sizeof rel, "jobs/%s/%s%s", kStates[s], id, req_.ext);
    // Opened as action=log opens it: beneath the home, never through a
    // link out of it. One that is gone, or is no regular file, is skipped.
    const platform::JobFile jf = platform::open_job_file(home_, rel);
    if (!jf.is_open()) return false;
    FindCursor next;
    next.state = s;
    std::snprintf(next.id, sizeof next.id, "%s", id);
    switch (scan_file(jf, needle_, step_, budget_, f)) {
      case Scanned::kFailed:
        return false;
      case Scanned::kStopped:
        next.within = true;
        next.offset = f.offset;
        next.count = f.count;
        next.first = f.first;
        finish(&next);
        return true;
      case Scanned::kEnded:
        break;
    }
    ++step_.files;
    if (f.count > 0) result(s, id, jf.size(), f);
    if (out_.closed()) return true;  // the client is gone: nothing more is read
    if (step_.files == kFindAllFiles || step_.spent || budget_.look()) {
      finish(&next);
      return true;
    }
    return false;
  }

  void result(int s, const char* id, int64_t bytes, const FileScan& f) {
    if (!first_result_) out_.byte(',');
    first_result_ = false;
    out_.lit("{\"id\":\"");
    out_.put(id);
    char tail[160];
    const int n =
        std::snprintf(tail, sizeof tail,
                      "\",\"state\":\"%s\",\"bytes\":%lld,\"first\":%lld,\"count\":%lld,"
                      "\"count_complete\":%s}",
                      kStates[s], static_cast<long long>(bytes), static_cast<long long>(f.first),
                      static_cast<long long>(f.count), f.capped ? "false" : "true");
    out_.put(tail, static_cast<size_t>(n));
  }

  // Ends the answer: where to go on, or null at the end.
  void finish(const FindCursor* next) {
    char tail[96];
    const int n = std::snprintf(tail, sizeof tail, "],\"scanned_bytes\":%lld,\"scanned_files\":%d,",
                                static_cast<long long>(step_.read), step_.files);
    out_.put(tail, static_cast<size_t>(n));
    if (next == nullptr) {
      out_.lit("\"cursor\":null}\n");
      return;
    }
    char cursor[kCursorMax + 1];
    const size_t len = format_find_cursor(*next, cursor, sizeof cursor);
    out_.lit("\"cursor\":\"");
    out_.put(cursor, len);
    out_.lit("\"}\n");
  }

  const FindRequest& req_;
  const Needle needle_;
  ScanBudget budget_;
  Out& out_;
  char home_[kHomeCap];
  Step step_;
  bool first_result_ = true;
};

}  // namespace

bool parse_find_cursor(const char* text, FindCursor* c) {
  FindCursor r;
  const char* p = text;
  if (*p != 'a' && *p != 'w') return false;
  r.within = *p == 'w';
  ++p;
  if (*p < '0' || *p >= '0' + kStateCount || p[1] != '.') return false;
  r.state = *p - '0';
  p += 2;
  if (r.within) {
    if (!read_number(&p, '.', &r.offset) || !read_number(&p, '.', &r.count) ||
        !read_number(&p, '.', &r.first)) {
      return false;
    }
    if (r.count > kFindAllCountCap) return false;
    if (r.count == 0 ? r.first != 0 : r.first >= r.offset) return false;
  }
  const size_t len = std::strlen(p);
  if (len > kMaxIdLength) return false;
  // After the state's start needs no name; within a file does.
  if (len == 0 ? r.within : !safe_id(p)) return false;
  std::memcpy(r.id, p, len + 1);
  *c = r;
  return true;
}

size_t format_find_cursor(const FindCursor& c, char* out, size_t cap) {
  int n;
  if (c.within) {
    n = std::snprintf(out, cap, "w%d.%lld.%lld.%lld.%s", c.state, static_cast<long long>(c.offset),
                      static_cast<long long>(c.count), static_cast<long long>(c.first), c.id);
  } else {
    n = std::snprintf(out, cap, "a%d.%s", c.state, c.id);
  }
  if (n < 0) return 0;
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

void act_find(const RequestEnv& env, const char* query, Out& out) {
  write_header_block(out, Body::kJson);
  FindRequest req;
  if (const char* error = read_find_request(query, &req)) {
    error_body(out, error);
    return;
  }
  Finder(env, req, out).run();
}

}  // namespace pr
