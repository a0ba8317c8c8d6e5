// Searching every job file on the node (action=find): the order of the
// scan, the cursor across files and across the step's edge, the files it
// must not read, and the whole scan against a plain one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kStep = 64 * 1024 * 1024;
const char* const kStates[] = {"running", "starting", "done", "failed", "killed"};

// One result row as the answer writes it.
struct Row {
  std::string id;
  std::string state;
  int64_t bytes;
  int64_t first;
  int64_t count;
  bool complete = true;
};

std::string row(const Row& r) {
  return "{\"id\":\"" + r.id + "\",\"state\":\"" + r.state +
         "\",\"bytes\":" + std::to_string(r.bytes) + ",\"first\":" + std::to_string(r.first) +
         ",\"count\":" + std::to_string(r.count) +
         ",\"count_complete\":" + (r.complete ? "true" : "false") + "}";
}

// The whole answer; an empty cursor stands for null.
std::string answer(const std::vector<Row>& rows, int64_t bytes, int files,
                   const std::string& cursor) {
  std::string list;
  for (const Row& r : rows) list += (list.empty() ? "" : ",") + row(r);
  return kJsonHdr + "{\"ok\":true,\"results\":[" + list +
         "],\"scanned_bytes\":" + std::to_string(bytes) +
         ",\"scanned_files\":" + std::to_string(files) +
         ",\"cursor\":" + (cursor.empty() ? "null" : "\"" + cursor + "\"") + "}\n";
}

class FindAll : public CgiTest {
 protected:
  std::string find(const std::string& params, std::vector<std::string> extra = {}) {
    return request("action=find&" + params, std::move(extra)).out;
  }
  // A sparse file of `size` bytes under the home with `text` at each of `at`.
  void sparse(const std::string& rel, int64_t size, const std::string& text,
              const std::vector<int64_t>& at) {
    write_home_file(rel, "");
    const std::string path = home_ + "/" + rel;
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (int64_t a : at) {
      std::fseek(f, static_cast<long>(a), SEEK_SET);
      std::fputs(text.c_str(), f);
    }
    std::fclose(f);
  }
  void link(const std::string& target, const std::string& rel) {
    const std::filesystem::path at = std::filesystem::path(home_) / rel;
    std::filesystem::create_directories(at.parent_path());
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << rel;
  }
};

// The step's end, not the processor budget, is what some cases look at:
// a slow run (under valgrind) must not end the step first.
const std::vector<std::string> kStepOnly = {"QZ_SCAN_CPU_MS=60000"};
const std::vector<std::string> kEveryLook = {"QZ_SCAN_CPU_MS=0"};

TEST_F(FindAll, StatesInOrderNamesInByteOrderOnlyIdsOfTheRule) {
  write_home_file("jobs/killed/k.log", "err");
  write_home_file("jobs/failed/f.log", "an err and err");
  write_home_file("jobs/done/b.log", "err");
  write_home_file("jobs/done/C.log", "err");  // capitals sort first
  write_home_file("jobs/done/a.b.log", "err");
  write_home_file("jobs/done/a.log", "no");
  write_home_file("jobs/done/a.trace.jsonl", "err in the trace");
  write_home_file("jobs/starting/s.log", "xerr");
  write_home_file("jobs/running/r.log", "ERR");
  write_home_file("jobs/queue/q.log", "err");  // queued jobs have no files
  // Names whose id fails the rule, and entries that are no file.
  for (const char* bad : {"jobs/done/-x.log", "jobs/done/.log", "jobs/done/a b.log",
                          "jobs/done/%41.log", "jobs/done/x.LOG", "jobs/done/x.log.1"}) {
    write_home_file(bad, "err");
  }
  std::filesystem::create_directories(home_ + "/jobs/done/dir.log");
  if (!on_windows()) {
    ASSERT_EQ(mkfifo((home_ + "/jobs/done/fifo.log").c_str(), 0600), 0);
  }
  const std::vector<Row> plain = {
      {"s", "starting", 4, 1, 1}, {"C", "done", 3, 0, 1},    {"a.b", "done", 3, 0, 1},
      {"b", "done", 3, 0, 1},     {"f", "failed", 14, 3, 2}, {"k", "killed", 3, 0, 1},
  };
  EXPECT_EQ(find("text=err"), answer(plain, 35, 8, ""));
  std::vector<Row> icase = plain;
  icase.insert(icase.begin(), Row{"r", "running", 3, 0, 1});
  EXPECT_EQ(find("text=ERR&icase=1"), answer(icase, 35, 8, ""));
  EXPECT_EQ(find("text=err&icase=0"), answer(plain, 35, 8, ""));
  // The trace view reads the traces, as action=log finds them.
  EXPECT_EQ(find("text=err&view=trace"), answer({{"a", "done", 16, 0, 1}}, 16, 1, ""));
  EXPECT_EQ(find("text=err&view=other"), answer(plain, 35, 8, ""));
}

TEST_F(FindAll, BadSearchesViewsAndCursors) {
  write_home_file("jobs/done/j.log", "abc");
  const std::string none = answer({}, 3, 1, "");
  std::string escaped256;
  for (int i = 0; i < 256; ++i) escaped256 += "%74";
  EXPECT_EQ(find("text=" + std::string(256, 't')), none);
  EXPECT_EQ(find("text=" + escaped256), none);
  for (const std::string& bad :
       {std::string("nothing=1"), std::string("text="), "text=" + std::string(257, 't'),
        "text=" + escaped256 + "t", std::string("text=%00"), std::string("text=a%00b")}) {
    EXPECT_EQ(find(bad), json_error("bad search")) << bad.substr(0, 20);
  }
  // Behind the node password like every action, by any method.
  EXPECT_EQ(find("text=a", {"BOT_PASSWORD=pw"}).rfind("Status: 401 Unauthorized\r\n", 0), 0u);
  EXPECT_EQ(find("text=t", {"BOT_PASSWORD=pw", "HTTP_X_BOT_PASSWORD=pw"}), none);
  EXPECT_EQ(find("text=t", {"REQUEST_METHOD=POST"}), none);
  // A session's events are no file of the state directories.
  EXPECT_EQ(find("text=a&view=events"), json_error("bad view"));
  EXPECT_EQ(find("text=&view=events&cursor=x"), json_error("bad search"));
  EXPECT_EQ(find("text=a&view=events&cursor=x"), json_error("bad view"));
  const std::string id400(400, 'i');
  const std::string longest = "w4.9223372036854775807.1000.9223372036854775806." + id400;
  ASSERT_EQ(longest.size(), 448u);
  // Cursors of the grammar: each answers as a scan from there.
  for (const std::string& good :
       {std::string("a0."), std::string("a0.j"), std::string("a4.") + id400, longest,
        std::string("w2.0.0.0.j"), std::string("w2.7.1.6.j"), std::string("w0.5.1000.0.x"),
        std::string("a%30.j")}) {
    EXPECT_EQ(find("text=a&cursor=" + good).rfind(kJsonHdr + "{\"ok\":true,", 0), 0u) << good;
  }
  const std::vector<std::string> bads = {"",
                                         "x",
                                         "a",
                                         "a0",
                                         "a5.",
                                         "a9.",
                                         "a-1.",
                                         "b0.j",
                                         "A0.j",
                                         "a0.j/k",
                                         "a0.-j",
                                         "a0..",
                                         "a0...",
                                         "a0.a b",
                                         "a0.j%00",
                                         "a0." + id400 + "i",
                                         "a00.j",
                                         " a0.j",
                                         "w0.",
                                         "w0.0.0.0.",
                                         "w0.1.0.0",
                                         "w0.01.0.0.j",
                                         "w0.1.00.0.j",
                                         "w0.1.0.00.j",
                                         "w0.1.0.1.j",
                                         "w0.1.1.1.j",
                                         "w0.1.1.2.j",
                                         "w0.5.1001.0.j",
                                         "w0.-1.0.0.j",
                                         "w0.+1.0.0.j",
                                         "w0.9223372036854775808.0.0.j",
                                         "w0.99999999999999999999.0.0.j",
                                         "w0.1..0.0.j",
                                         "w0.1.0..0.j",
                                         longest + "i",
                                         "w5.1.0.0.j",
                                         "w0.x.0.0.j"};
  for (const std::string& bad : bads) {
    EXPECT_EQ(find("text=a&cursor=" + bad), json_error("bad cursor")) << bad;
  }
}

TEST_F(FindAll, TheCursorGoesOnFromFileToFile) {
  // The budget spent at every look at the clock: each answer finishes one
  // file, and the next goes on after it, from state to state.
  write_home_file("jobs/running/r.log", "x");
  write_home_file("jobs/done/d1.log", "xx");
  write_home_file("jobs/done/d2.log", "");
  write_home_file("jobs/done/d3.log", "no");
  write_home_file("jobs/killed/k.log", "axa");
  struct Step {
    std::string cursor;  // asked
    std::string want;
  };
  const Step steps[] = {
      {"", answer({{"r", "running", 1, 0, 1}}, 1, 1, "a0.r")},
      {"a0.r", answer({{"d1", "done", 2, 0, 2}}, 2, 1, "a2.d1")},
      {"a2.d1", answer({}, 0, 1, "a2.d2")},
      {"a2.d2", answer({}, 2, 1, "a2.d3")},
      {"a2.d3", answer({{"k", "killed", 3, 1, 1}}, 3, 1, "a4.k")},
      {"a4.k", answer({}, 0, 0, "")},
      // From a state's start, and after a name that is not there.
      {"a2.", answer({{"d1", "done", 2, 0, 2}}, 2, 1, "a2.d1")},
      {"a2.d0", answer({{"d1", "done", 2, 0, 2}}, 2, 1, "a2.d1")},
      {"a2.d2a", answer({}, 2, 1, "a2.d3")},
      {"a1.zzz", answer({{"d1", "done", 2, 0, 2}}, 2, 1, "a2.d1")},
      // Within a file that is gone: on to the next name, its count dropped.
      {"w2.5.3.1.d15", answer({}, 0, 1, "a2.d2")},
      // Within a file that is now shorter than where the scan stood: what
      // was counted before is its answer.
      {"w2.5.3.1.d3", answer({{"d3", "done", 2, 1, 3}}, 0, 1, "a2.d3")},
      {"w2.1.0.0.d1", answer({{"d1", "done", 2, 1, 1}}, 1, 1, "a2.d1")},
      {"w2.1.1.0.d1", answer({{"d1", "done", 2, 0, 2}}, 1, 1, "a2.d1")},
  };
  for (const Step& s : steps) {
    const std::string q = "text=x" + (s.cursor.empty() ? "" : "&cursor=" + s.cursor);
    EXPECT_EQ(find(q, kEveryLook), s.want) << s.cursor;
  }
  // Files added or removed between answers: a name before the cursor is
  // not read again, one after it is; the others stay as they were.
  write_home_file("jobs/done/d0.log", "x");
  write_home_file("jobs/done/d4.log", "x");
  std::filesystem::remove(home_ + "/jobs/done/d3.log");
  EXPECT_EQ(find("text=x&cursor=a2.d2", kEveryLook),
            answer({{"d4", "done", 1, 0, 1}}, 1, 1, "a2.d4"));
  // Without the budget spent, one answer holds it all.
  EXPECT_EQ(find("text=x"), answer({{"r", "running", 1, 0, 1},
                                    {"d0", "done", 1, 0, 1},
                                    {"d1", "done", 2, 0, 2},
                                    {"d4", "done", 1, 0, 1},
                                    {"k", "killed", 3, 1, 1}},
                                   8, 6, ""));
}

TEST_F(FindAll, AtMostAThousandPlacesPerFile) {
  write_home_file("jobs/done/a.log", std::string(1000, 'x'));
  write_home_file("jobs/done/b.log", std::string(1001, 'x'));
  write_home_file("jobs/done/c.log", std::string(999, 'x') + "yx");
  EXPECT_EQ(find("text=x"), answer({{"a", "done", 1000, 0, 1000, true},
                                    {"b", "done", 1001, 0, 1000, false},
                                    {"c", "done", 1001, 0, 1000, true}},
                                   3002, 3, ""));
  // Counted up to the cap before, and one more place after it.
  EXPECT_EQ(find("text=x&cursor=w2.1000.1000.0.b"),
            answer({{"b", "done", 1001, 0, 1000, false}, {"c", "done", 1001, 0, 1000, true}}, 1002,
                   2, ""));
}

TEST_F(FindAll, AtMost2000FilesPerAnswer) {
  char name[32];
  for (int i = 0; i < 2001; ++i) {
    std::snprintf(name, sizeof name, "jobs/done/f%04d.log", i);
    write_home_file(name, i == 1999 || i == 2000 ? "x" : "");
  }
  EXPECT_EQ(find("text=x", kStepOnly), answer({{"f1999", "done", 1, 0, 1}}, 1, 2000, "a2.f1999"));
  EXPECT_EQ(find("text=x&cursor=a2.f1999", kStepOnly),
            answer({{"f2000", "done", 1, 0, 1}}, 1, 1, ""));
  std::filesystem::remove(home_ + "/jobs/done/f2000.log");
  EXPECT_EQ(find("text=x&cursor=a2.f1999", kStepOnly), answer({}, 0, 0, ""));
}

TEST_F(FindAll, AStepEndsAt64MiBAndLosesNothingAcrossIt) {
  // One file a little longer than the step, "needle" placed whole before
  // the edge, across it, and right after it.
  const int64_t size = kStep + 100;
  const std::string resume = std::to_string(kStep - 5);  // the text's length less one back
  struct Case {
    std::vector<int64_t> at;
    std::string cursor;  // after the first answer
    Row last;            // the second answer's row
  };
  const Case cases[] = {
      {{kStep - 6},
       "w2." + resume + ".1." + std::to_string(kStep - 6) + ".j",
       {"j", "done", size, kStep - 6, 1}},
      {{kStep - 5}, "w2." + resume + ".0.0.j", {"j", "done", size, kStep - 5, 1}},
      {{kStep - 1}, "w2." + resume + ".0.0.j", {"j", "done", size, kStep - 1, 1}},
      {{10, kStep - 3, kStep + 10}, "w2." + resume + ".1.10.j", {"j", "done", size, 10, 3}},
  };
  for (const Case& c : cases) {
    sparse("jobs/done/j.log", size, "needle", c.at);
    EXPECT_EQ(find("text=needle", kStepOnly), answer({}, kStep, 0, c.cursor)) << c.at[0];
    EXPECT_EQ(find("text=needle&cursor=" + c.cursor, kStepOnly), answer({c.last}, 105, 1, ""))
        << c.at[0];
  }
  // The step counts across files: what is left after the first is read
  // from the second, and a file whose rest is longer than what is left
  // and what is left shorter than the text is left whole for the next.
  std::filesystem::remove(home_ + "/jobs/done/j.log");
  sparse("jobs/done/a.log", kStep - 100, "needle", {0});
  sparse("jobs/done/b.log", 200, "needle", {94, 100});
  EXPECT_EQ(find("text=needle", kStepOnly),
            answer({{"a", "done", kStep - 100, 0, 1}}, kStep, 1, "w2.95.1.94.b"));
  EXPECT_EQ(find("text=needle&cursor=w2.95.1.94.b", kStepOnly),
            answer({{"b", "done", 200, 94, 2}}, 105, 1, ""));
  sparse("jobs/done/a.log", kStep - 3, "needle", {0});
  EXPECT_EQ(find("text=needle", kStepOnly),
            answer({{"a", "done", kStep - 3, 0, 1}}, kStep - 3, 1, "w2.0.0.0.b"));
  // Exactly the step: both whole in one answer.
  sparse("jobs/done/a.log", kStep - 200, "needle", {0});
  EXPECT_EQ(find("text=needle", kStepOnly),
            answer({{"a", "done", kStep - 200, 0, 1}, {"b", "done", 200, 94, 2}}, kStep, 2, ""));
}

TEST_F(FindAll, LinksOutOfTheHomeAreNeverFollowed) {
  ONLY_ON_POSIX("symbolic links");
  const std::string outside = dir_ + "/outside";
  std::filesystem::create_directories(outside + "/jobdir");
  {
    FILE* f = std::fopen((outside + "/secret.log").c_str(), "wb");
    std::fputs("SECRET", f);
    std::fclose(f);
    f = std::fopen((outside + "/jobdir/x.log").c_str(), "wb");
    std::fputs("SECRET", f);
    std::fclose(f);
  }
  write_home_file("shared/inside.txt", "SECRET inside");
  write_home_file("jobs/done/plain.log", "SECRET plain");
  link(outside + "/secret.log", "jobs/done/abs.log");
  link("../../../outside/secret.log", "jobs/done/rel.log");
  link("/proc/self/root" + outside + "/secret.log", "jobs/done/proc.log");
  link(outside + "/jobdir", "jobs/killed");
  link(outside, "jobs/failed");
  // Links that stay inside are followed, as action=log follows them.
  link("../../shared/inside.txt", "jobs/done/in.log");
  link(home_ + "/shared/inside.txt", "jobs/running/inabs.log");
  EXPECT_EQ(find("text=SECRET"), answer({{"inabs", "running", 13, 0, 1},
                                         {"in", "done", 13, 0, 1},
                                         {"plain", "done", 12, 0, 1}},
                                        38, 3, ""));
}

// ---------------------------------------------------------------------
// The whole scan, over every cursor, against a plain reading of each file.

struct Found {
  std::vector<Row> rows;
  std::string cursor;
  int64_t files = 0;
};

// The number after `key` at or after `*at`; moves `*at` past it.
bool number_after(const std::string& out, const std::string& key, size_t* at, int64_t* v) {
  const size_t k = out.find(key, *at);
  if (k == std::string::npos) return false;
  size_t end = k + key.size();
  while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
  if (end == k + key.size()) return false;
  *v = std::stoll(out.substr(k + key.size(), end - k - key.size()));
  *at = end;
  return true;
}

// The rows and the cursor of an answer; false when it is none.
bool parse(const std::string& out, Found* f) {
  const std::string head = kJsonHdr + "{\"ok\":true,\"results\":[";
  if (out.rfind(head, 0) != 0) return false;
  const size_t rows_end = out.find("],\"scanned_bytes\":");
  if (rows_end == std::string::npos) return false;
  for (size_t at = head.size(); at < rows_end;) {
    const std::string id_key = "{\"id\":\"";
    const size_t id = out.find(id_key, at);
    if (id == std::string::npos || id > rows_end) break;
    Row r;
    const size_t id_end = out.find('"', id + id_key.size());
    r.id = out.substr(id + id_key.size(), id_end - id - id_key.size());
    const size_t st = out.find("\"state\":\"", id_end) + 9;
    r.state = out.substr(st, out.find('"', st) - st);
    at = st;
    if (!number_after(out, "\"bytes\":", &at, &r.bytes) ||
        !number_after(out, "\"first\":", &at, &r.first) ||
        !number_after(out, "\"count\":", &at, &r.count)) {
      return false;
    }
    r.complete = out.compare(at, 22, ",\"count_complete\":true") == 0;
    f->rows.push_back(r);
  }
  size_t at = rows_end;
  int64_t bytes = 0;
  if (!number_after(out, "\"scanned_bytes\":", &at, &bytes) ||
      !number_after(out, "\"scanned_files\":", &at, &f->files)) {
    return false;
  }
  const std::string null_tail = ",\"cursor\":null}\n";
  const std::string text_tail = ",\"cursor\":\"";
  if (out.compare(at, std::string::npos, null_tail) == 0) return true;
  if (out.compare(at, text_tail.size(), text_tail) != 0) return false;
  const size_t c = at + text_tail.size();
  f->cursor = out.substr(c, out.find('"', c) - c);
  return out.compare(c + f->cursor.size(), std::string::npos, "\"}\n") == 0;
}

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// The row a plain reading of the whole file gives, if it has any place.
bool naive(const std::string& text, const std::string& needle, bool icase, Row* r) {
  r->count = 0;
  r->complete = true;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() &&
           (icase ? fold(text[i + k]) == fold(needle[k]) : text[i + k] == needle[k])) {
      ++k;
    }
    if (k < needle.size()) continue;
    if (r->count == 1000) {
      r->complete = false;
      break;
    }
    if (r->count == 0) r->first = static_cast<int64_t>(i);
    ++r->count;
  }
  r->bytes = static_cast<int64_t>(text.size());
  return r->count > 0;
}

TEST_F(FindAll, EveryCursorTogetherEqualsAPlainScan) {
  std::mt19937 rng(29);
  // Under Wine or a checker (valgrind) a run costs some 100 ms or more:
  // there, one round of two texts.
  const char* wrapper = std::getenv("PLUGIN_WRAPPER");
  const bool slow = on_windows() || (wrapper != nullptr && *wrapper != '\0');
  const std::vector<std::string> needles = slow
                                               ? std::vector<std::string>{"abcab", "x"}
                                               : std::vector<std::string>{"abcab", "Ab", "x", "zz"};
  for (int round = 0; round < (slow ? 1 : 4); ++round) {
    std::filesystem::remove_all(home_ + "/jobs");
    // Files of every size up to a few MiB, so the budget also stops inside
    // files, with the needle's pieces planted near block edges.
    std::map<std::string, std::string> files;  // state/id -> content
    const int n = 30 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) {
      const std::string state = kStates[rng() % 5];
      const std::string id = "j" + std::to_string(rng() % 1000);
      size_t size = rng() % 4 == 0 ? (1 << 20) + rng() % (3 << 20) : rng() % 3000;
      std::string text(size, 'q');
      const char alphabet[] = "abcABCxzq\n";
      for (size_t k = 0; k < size; k += 1 + rng() % 64) text[k] = alphabet[rng() % 10];
      for (int k = 0; size > 8 && k < 3; ++k) text.replace(rng() % (size - 5), 5, "abcab");
      // Where a read block ends (every 256 KiB, less the text's length per
      // block before), and so where a spent budget stops the scan, a run
      // of places: whichever way the edge falls, one lies across it.
      std::string run;
      for (int k = 0; k < 50; ++k) run += "abcab";
      for (size_t edge = 262144; edge + 200 < size; edge += 262144)
        text.replace(edge - 125, 250, run);
      if (rng() % 8 == 0) text = std::string(1000 + rng() % 3, 'x');
      files[state + "/" + id] = text;
    }
    for (const auto& [key, text] : files) write_home_file("jobs/" + key + ".log", text);
    for (const std::string& needle : needles) {
      for (bool icase : {false, true}) {
        std::vector<Row> want;
        for (const char* s : kStates) {
          for (const auto& [key, text] : files) {
            if (key.rfind(std::string(s) + "/", 0) != 0) continue;
            Row r{key.substr(key.find('/') + 1), s, 0, 0, 0};
            if (naive(text, needle, icase, &r)) want.push_back(r);
          }
        }
        std::vector<Row> got;
        std::string cursor;
        int64_t files_seen = 0;
        for (int asked = 0;; ++asked) {
          ASSERT_LT(asked, 10000) << "no end";
          Found f;
          const std::string out = find("text=" + needle + (icase ? "&icase=1" : "") +
                                           (cursor.empty() ? "" : "&cursor=" + cursor),
                                       kEveryLook);
          ASSERT_TRUE(parse(out, &f)) << out.substr(0, 300);
          got.insert(got.end(), f.rows.begin(), f.rows.end());
          files_seen += f.files;
          if (f.cursor.empty()) break;
          ASSERT_NE(f.cursor, cursor) << "no progress";
          cursor = f.cursor;
        }
        EXPECT_EQ(files_seen, static_cast<int64_t>(files.size()));
        ASSERT_EQ(got.size(), want.size()) << needle << icase;
        for (size_t i = 0; i < want.size(); ++i) {
          EXPECT_EQ(row(got[i]), row(want[i])) << needle << " icase " << icase;
        }
        // One answer for all of it, under the default budget.
        Found whole;
        ASSERT_TRUE(parse(find("text=" + needle + (icase ? "&icase=1" : "")), &whole));
        EXPECT_EQ(whole.cursor, "");
        ASSERT_EQ(whole.rows.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(row(whole.rows[i]), row(want[i]));
      }
    }
  }
}

}  // namespace
}  // namespace cgi
