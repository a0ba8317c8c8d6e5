// Only the lines of a whole job file that hold a text (grep), with their
// context, answer by answer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kStep = 64 * 1024 * 1024;

// One entry of an answer's "lines": the offset, the text as the answer
// writes it (escaped), and whether it was cut.
struct Entry {
  int64_t at;
  std::string text;
  bool cut = false;
};

std::string listed(const std::vector<Entry>& lines) {
  std::string s;
  for (const Entry& e : lines) {
    if (!s.empty()) s += ',';
    s += "[" + std::to_string(e.at) + ",\"" + e.text + "\"" + (e.cut ? ",true" : "") + "]";
  }
  return s;
}

std::string answer(int64_t bytes, const std::vector<Entry>& lines, int64_t next,
                   const std::string& state = "done") {
  return kJsonHdr + "{\"ok\":true,\"id\":\"j\",\"state\":\"" + state +
         "\",\"bytes\":" + std::to_string(bytes) + ",\"lines\":[" + listed(lines) +
         "],\"next\":" + (next < 0 ? std::string("null") : std::to_string(next)) + "}\n";
}

// A log made of lines, each with its offset.
struct Log {
  std::string bytes;
  std::vector<int64_t> at;
  Log& line(const std::string& text, const std::string& end = "\n") {
    at.push_back(static_cast<int64_t>(bytes.size()));
    bytes += text + end;
    return *this;
  }
  int64_t size() const { return static_cast<int64_t>(bytes.size()); }
};

class LogGrep : public CgiTest {
 protected:
  // Writes `bytes` as the log, a hole up to `from` and the rest there.
  void write_sparse(const std::string& bytes, int64_t from) {
    write_home_file("jobs/done/j.log", "");
    const std::string path = home_ + "/jobs/done/j.log";
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(from), SEEK_SET);
    std::fwrite(bytes.data() + from, 1, bytes.size() - static_cast<size_t>(from), f);
    std::fclose(f);
  }
  std::string grep(const std::string& params, std::vector<std::string> extra = {}) {
    return request("action=log&id=j&" + params, std::move(extra)).out;
  }
};

TEST_F(LogGrep, MatchingLinesAndTheirContext) {
  // Lines 0 to 9; ERROR in lines 2, 3 and 7, "err" in 2, 3, 7 and 9.
  Log log;
  const char* texts[] = {"l0", "l1", "l2 ERROR a", "l3 ERROR b", "l4",
                         "l5", "l6", "l7 ERROR c", "l8",         "l9 error"};
  for (const char* t : texts) log.line(t);
  write_home_file("jobs/done/j.log", log.bytes);
  auto lines = [&](std::vector<int> which) {
    std::vector<Entry> v;
    for (int i : which) v.push_back({log.at[static_cast<size_t>(i)], texts[i]});
    return v;
  };
  struct Case {
    std::string params;
    std::vector<int> lines;
  };
  const Case cases[] = {
      {"grep=ERROR", {2, 3, 7}},
      {"grep=ERROR&context=0", {2, 3, 7}},
      // Adjacent matches share their context; so do matches whose context
      // overlaps (4 to 6 between 3 and 7) or only touches.
      {"grep=ERROR&context=1", {1, 2, 3, 4, 6, 7, 8}},
      {"grep=ERROR&context=2", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"grep=ERROR&context=10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"grep=ERROR+c&context=10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // At the file's start and end the context is what there is.
      {"grep=l0&context=3", {0, 1, 2, 3}},
      {"grep=l9&context=3", {6, 7, 8, 9}},
      {"grep=error", {9}},
      {"grep=error&icase=1", {2, 3, 7, 9}},
      {"grep=error&icase=0", {9}},
      // A text with a line end: the line where the match starts.
      {"grep=a%0Al3", {2}},
      {"grep=%0Al", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"grep=nowhere&context=10", {}},
      // "from" is where the lines start: context never reaches before it.
      {"grep=ERROR&context=2&from=" + std::to_string(log.at[3]), {3, 4, 5, 6, 7, 8, 9}},
      {"grep=ERROR&context=1&from=" + std::to_string(log.at[7]), {7, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grep(c.params), answer(log.size(), lines(c.lines), -1)) << c.params;
  }
  // "from" inside a line: what follows it is a line of its own, from there.
  const int64_t mid = log.at[3] + 3;
  EXPECT_EQ(grep("grep=ERROR&from=" + std::to_string(mid)),
            answer(log.size(), {{mid, "ERROR b"}, {log.at[7], texts[7]}}, -1));
  for (int64_t past : {log.size(), log.size() + 100}) {
    EXPECT_EQ(grep("grep=l&context=1&from=" + std::to_string(past)), answer(log.size(), {}, -1));
  }
}

TEST_F(LogGrep, LineEndsControlBytesAndTheLastLine) {
  Log log;
  log.line("a CRLF", "\r\n")
      .line("a lone \r CR")
      .line(std::string("a zero \0 byte and \x1b[31m", 23))
      .line("a \"quoted\" \\ tab\t")
      .line("")                 // an empty line
      .line("\xc3\xa9 a", "");  // the last line, no LF
  write_home_file("jobs/done/j.log", log.bytes);
  EXPECT_EQ(grep("grep=a+&context=2"), answer(log.size(),
                                              {{log.at[0], "a CRLF"},
                                               {log.at[1], "a lone \\r CR"},
                                               {log.at[2], "a zero \\u0000 byte and \\u001b[31m"},
                                               {log.at[3], "a \\\"quoted\\\" \\\\ tab\\t"},
                                               {log.at[4], ""},
                                               {log.at[5], "\xc3\xa9 a"}},
                                              -1));
  // The zero byte is text like any other: found, and ends nothing.
  EXPECT_EQ(grep("grep=byte"),
            answer(log.size(), {{log.at[2], "a zero \\u0000 byte and \\u001b[31m"}}, -1));
  // A CR before an LF ends the line; the text can still hold it.
  EXPECT_EQ(grep("grep=CRLF%0D"), answer(log.size(), {{log.at[0], "a CRLF"}}, -1));
}

TEST_F(LogGrep, ALineIsSentUpTo4KiBCutBetweenCharacters) {
  const std::string e2 = "\xc3\xa9", e3 = "\xe2\x82\xac", e4 = "\xf0\x9f\x98\x80";
  struct Case {
    std::string line;  // "x" and this, then LF
    std::string sent;  // what is sent of it
    bool cut;
  };
  const std::string a4094(4094, 'a'), a4093(4093, 'a'), a4092(4092, 'a');
  const Case cases[] = {
      {a4094 + "b", a4094 + "b", false},    // 4096 bytes in all: whole
      {a4094 + "bb", a4094 + "b", true},    // 4097: cut after 4096
      {a4094 + "b\r", a4094 + "b", false},  // a CR before the LF is not text
      {a4093 + e2, a4093 + e2, false},      // ends with a whole character
      {a4094 + e2, a4094, true},            // "é" would be split: cut before it
      {a4093 + e3, a4093, true},            // "€" split after its second byte
      {a4092 + e3, a4092 + e3, false},      // "€" ends the 4096 bytes
      {a4092 + e4, a4092, true},            // an emoji split after its third
      {a4092 + e4 + "z", a4092, true},
      {a4094 + "\x80\x80", a4094 + "\x80", true},  // a stray continuation is cut where it falls
  };
  for (const Case& c : cases) {
    write_home_file("jobs/done/j.log", "x" + c.line + "\nnext\n");
    const int64_t size = static_cast<int64_t>(c.line.size()) + 7;
    EXPECT_EQ(
        grep("grep=x&context=1"),
        answer(size, {{0, "x" + c.sent, c.cut}, {static_cast<int64_t>(c.line.size()) + 2, "next"}},
               -1))
        << c.line.size() << (c.cut ? " cut" : "");
  }
}

TEST_F(LogGrep, LinesLongerThanABlock) {
  // 300 KiB lines: longer than what is read at a time. A match far into
  // one is its line's, from the line's start; as context such a line is
  // sent cut like any other.
  const std::string longer(300 * 1024, 'q');
  Log log;
  log.line("first").line(longer + " hit").line("middle").line(longer).line("hit last");
  write_home_file("jobs/done/j.log", log.bytes);
  const std::string sent(4096, 'q');
  EXPECT_EQ(grep("grep=hit&context=1"), answer(log.size(),
                                               {{log.at[0], "first"},
                                                {log.at[1], sent, true},
                                                {log.at[2], "middle"},
                                                {log.at[3], sent, true},
                                                {log.at[4], "hit last"}},
                                               -1));
  EXPECT_EQ(grep("grep=middle&context=1"),
            answer(log.size(),
                   {{log.at[1], sent, true}, {log.at[2], "middle"}, {log.at[3], sent, true}}, -1));
  EXPECT_EQ(grep("grep=qqqq+hit"), answer(log.size(), {{log.at[1], sent, true}}, -1));
  // Context kept from before a block that holds fewer lines than asked for.
  EXPECT_EQ(grep("grep=hit+last&context=4"), answer(log.size(),
                                                    {{log.at[0], "first"},
                                                     {log.at[1], sent, true},
                                                     {log.at[2], "middle"},
                                                     {log.at[3], sent, true},
                                                     {log.at[4], "hit last"}},
                                                    -1));
}

TEST_F(LogGrep, AtMostAThousandMatchingLinesPerAnswer) {
  // A thousand matching lines, then the trailing context of the last one,
  // stopping before a matching line: the next answer starts with the line
  // after the last one sent, so nothing is sent twice or lost.
  struct Case {
    int every;  // every how many lines one matches
    int context;
    int last;  // the last line of the first answer
  };
  const Case cases[] = {
      {1, 0, 999},    // every line matches
      {1, 3, 999},    // its context lines all match: none is context
      {2, 3, 1999},   // trailing context stops before the next match
      {10, 2, 9992},  // the whole trailing context
      {4, 2, 3998},   // 3998 is sent as trailing context, not again as leading
      {10, 0, 9990},
  };
  for (const Case& c : cases) {
    auto text = [&](int i) { return (i % c.every == 0 ? "m" : "c") + std::to_string(i); };
    Log log;
    const int n = c.every * 1000 + 50;
    for (int i = 0; i < n; ++i) log.line(text(i));
    write_home_file("jobs/done/j.log", log.bytes);
    const std::string params = "grep=m&context=" + std::to_string(c.context);
    // In one pass without a cap: every line within `context` of a match.
    std::vector<Entry> all;
    for (int i = 0; i < n; ++i) {
      const int back = i % c.every, ahead = (c.every - back) % c.every;
      if (back <= c.context || (ahead <= c.context && i + ahead < n)) {
        all.push_back({log.at[static_cast<size_t>(i)], text(i)});
      }
    }
    std::vector<Entry> first, second;
    for (const Entry& e : all)
      (e.at <= log.at[static_cast<size_t>(c.last)] ? first : second).push_back(e);
    const int64_t next = log.at[static_cast<size_t>(c.last) + 1];
    EXPECT_EQ(grep(params), answer(log.size(), first, next)) << params << " every " << c.every;
    EXPECT_EQ(grep(params + "&from=" + std::to_string(next)), answer(log.size(), second, -1))
        << params << " every " << c.every;
  }
}

// A sparse file one step and a little long whose last lines sit at the
// step's end: zero bytes up to an LF, then lines of `texts`.
Log edge_log(int64_t tail_at, const std::vector<std::string>& texts, int64_t size) {
  Log log;
  log.at.push_back(0);
  log.bytes.assign(static_cast<size_t>(tail_at), '\0');
  log.bytes.back() = '\n';
  for (const std::string& t : texts) log.line(t);
  log.at.push_back(log.size());  // a last line of "z" up to the end
  log.bytes.resize(static_cast<size_t>(size), 'z');
  return log;
}

TEST_F(LogGrep, AStepEndsAt64MiBBeforeALineItCannotSeeWhole) {
  // The lines "ctx-a", "needle" (its match must end inside the step),
  // "ctx-b" and one of "z" at the step's end. The step sees a match whole when it ends
  // before the step does; a line is finished in the step when its LF comes
  // before the last place a match could start whole (the step's end less
  // the text's length less one). The next answer starts at that line, or
  // at the kept line of context before it.
  const int64_t size = kStep + 100;
  const std::vector<std::string> texts = {"ctx-a", "needle", "ctx-b"};
  struct Case {
    int64_t lf;  // where needle's LF is
    int context;
    std::vector<int> first;  // lines of the first answer (1: ctx-a, 2: needle, 3: ctx-b)
    int next;                // the line the next answer starts at
    std::vector<int> second;
  };
  const Case cases[] = {
      // The LF at the last place: the line is this step's, and so is its
      // trailing context, read past the step's end.
      {kStep - 6, 1, {1, 2, 3}, 4, {}},
      {kStep - 6, 0, {2}, 3, {}},
      // One byte later: the next answer's, with the kept line before it.
      {kStep - 5, 1, {}, 1, {1, 2, 3}},
      {kStep - 5, 0, {}, 2, {2}},
      {kStep + 1, 1, {}, 1, {1, 2, 3}},
  };
  const std::vector<std::string> step_only = {"QZ_SCAN_CPU_MS=60000"};
  for (const Case& c : cases) {
    const int64_t tail_at = c.lf - 12;  // "ctx-a\n" and "needle" before the LF
    Log log = edge_log(tail_at, texts, size);
    write_sparse(log.bytes, tail_at - 1);
    auto lines = [&](const std::vector<int>& which) {
      std::vector<Entry> v;
      for (int i : which)
        v.push_back({log.at[static_cast<size_t>(i)], texts[static_cast<size_t>(i - 1)]});
      return v;
    };
    const std::string params = "grep=needle&context=" + std::to_string(c.context);
    const int64_t next = log.at[static_cast<size_t>(c.next)];
    EXPECT_EQ(grep(params, step_only), answer(size, lines(c.first), next)) << c.lf - kStep;
    EXPECT_EQ(grep(params + "&from=" + std::to_string(next), step_only),
              answer(size, lines(c.second), -1))
        << c.lf - kStep;
  }
}

TEST_F(LogGrep, TrailingContextLongerThanABlockAcrossTheStepsEnd) {
  // The line after the match starts 300 KiB before the step's end and is
  // 400 KiB long: the scan reads on past the step until its LF, within a
  // block, and sends it.
  const std::vector<std::string> texts = {"ctx-a", "needle", std::string(400 * 1024, 'b')};
  const int64_t tail_at = kStep - 300 * 1024;
  const Log log = edge_log(tail_at, texts, kStep + 200 * 1024);
  write_sparse(log.bytes, tail_at - 1);
  const std::vector<std::string> step_only = {"QZ_SCAN_CPU_MS=60000"};
  EXPECT_EQ(
      grep("grep=needle&context=1", step_only),
      answer(
          log.size(),
          {{log.at[1], "ctx-a"}, {log.at[2], "needle"}, {log.at[3], std::string(4096, 'b'), true}},
          log.at[4]));
}

TEST_F(LogGrep, ALineLongerThanAStepIsReadInPieces) {
  // No LF at all: the first answer finds nothing in its step and goes on
  // inside the line, where the next answer takes what follows as a line
  // of its own.
  const int64_t size = kStep + 100;
  write_home_file("jobs/done/j.log", "");
  const std::string path = home_ + "/jobs/done/j.log";
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, static_cast<long>(kStep + 50), SEEK_SET);
  std::fputs("needle", f);
  std::fclose(f);
  const std::vector<std::string> step_only = {"QZ_SCAN_CPU_MS=60000"};
  const int64_t piece = kStep - 5;
  EXPECT_EQ(grep("grep=needle&context=2", step_only), answer(size, {}, piece));
  auto zeros = [](int n) {
    std::string z;
    for (int i = 0; i < n; ++i) z += "\\u0000";
    return z;
  };
  EXPECT_EQ(grep("grep=needle&context=2&from=" + std::to_string(piece), step_only),
            answer(size, {{piece, zeros(55) + "needle" + zeros(44)}}, -1));
}

// The "lines" and "next" of an answer, as (offset, raw text) pairs; false
// when the answer has neither.
bool read_lines(const std::string& out, std::vector<std::pair<int64_t, std::string>>* lines,
                int64_t* next) {
  const std::string open = "\"lines\":[";
  size_t i = out.find(open);
  if (i == std::string::npos) return false;
  i += open.size();
  while (out[i] == '[' || out[i] == ',') {
    if (out[i] == ',') ++i;
    ++i;  // [
    size_t comma = out.find(',', i);
    const int64_t at = std::stoll(out.substr(i, comma - i));
    i = comma + 2;  // ,"
    std::string text;
    while (out[i] != '"') {
      if (out[i] == '\\') ++i;
      text += out[i++];
    }
    i = out.find(']', i) + 1;
    lines->push_back({at, text});
  }
  const std::string n = "],\"next\":";
  if (out.compare(i, n.size(), n) != 0) return false;
  const std::string rest = out.substr(i + n.size());
  *next = rest.rfind("null", 0) == 0 ? -1 : std::stoll(rest);
  return true;
}

TEST_F(LogGrep, AScanStopsAtItsBudgetAndGoesOnWithTheLinesBeforeIt) {
  // 22 MiB of short lines with a match every 100,000 lines; with the
  // budget spent at the first look at the clock each answer covers a
  // little of the file. Going on from "next" sends every matching line
  // once, with its context.
  constexpr int kLines = 2'000'000;
  std::string log;
  std::vector<int64_t> at;
  for (int i = 0; i < kLines; ++i) {
    at.push_back(static_cast<int64_t>(log.size()));
    char line[24];
    std::snprintf(line, sizeof line, "%s%07d\n", i % 100000 == 77 ? "hit" : "row", i);
    log += line;
  }
  write_home_file("jobs/done/j.log", log);
  std::vector<std::pair<int64_t, std::string>> lines;
  int64_t from = 0;
  int answers = 0;
  for (;;) {
    int64_t next = -1;
    const std::string out =
        grep("grep=hit&context=2&from=" + std::to_string(from), {"QZ_SCAN_CPU_MS=0"});
    ASSERT_TRUE(read_lines(out, &lines, &next)) << out.substr(0, 200);
    ++answers;
    if (next < 0) break;
    ASSERT_GT(next, from);
    from = next;
  }
  EXPECT_GT(answers, 8);
  // Every line within two of a match, once and in order, as one answer
  // would send them: the leading context of a match after a stop is sent
  // by the next answer, the trailing context of one before it by this one.
  std::vector<std::pair<int64_t, std::string>> want;
  for (int i = 77; i < kLines; i += 100000) {
    for (int k = i - 2; k <= i + 2; ++k) {
      const int64_t o = at[static_cast<size_t>(k)];
      want.push_back({o, log.substr(static_cast<size_t>(o), 10)});
    }
  }
  EXPECT_EQ(lines, want);
}

TEST_F(LogGrep, BadValuesAndWhatComesFirst) {
  write_home_file("jobs/done/j.log", "abc\n");
  const std::vector<Entry> abc = {{0, "abc"}};
  std::string escaped256;  // 256 bytes written as 768
  for (int i = 0; i < 256; ++i) escaped256 += "%61";
  // The limits, at their edges.
  EXPECT_EQ(grep("grep=" + std::string(256, 'a')), answer(4, {}, -1));
  EXPECT_EQ(grep("grep=" + escaped256), answer(4, {}, -1));
  EXPECT_EQ(grep("grep=abc&context=10"), answer(4, abc, -1));
  EXPECT_EQ(grep("grep=abc&context=0000010"), answer(4, abc, -1));  // 7 bytes
  for (const std::string& bad : {std::string(""), std::string(257, 'a'), escaped256 + "a",
                                 std::string("%00"), std::string("ab%00c")}) {
    EXPECT_EQ(grep("grep=" + bad), json_error("bad search")) << bad.size();
    EXPECT_EQ(grep("grep=" + bad + "&context=x"), json_error("bad search")) << bad.size();
  }
  for (const char* bad : {"-1", "11", "x", "", "1.0", "+1", "%31%00", "00000010", "99999999999"}) {
    EXPECT_EQ(grep(std::string("grep=abc&context=") + bad), json_error("bad context")) << bad;
  }
  for (const char* bad : {"grep=a&from=x", "grep=a&from=-1", "grep=a&from=", "grep=a&before=1",
                          "grep=a&after=1", "grep=a&from=1&after=1", "grep=a&after=1&context=x"}) {
    EXPECT_EQ(grep(bad), json_error("bad offset")) << bad;
  }
  // The id first; a download before the lines, the lines before a search.
  EXPECT_EQ(request("action=log&id=..&grep=").out, json_error("bad id"));
  EXPECT_EQ(grep("grep=&download=1").rfind("Content-Type: text/plain", 0), 0u);
  EXPECT_EQ(grep("grep=abc&find="), answer(4, abc, -1));
  EXPECT_EQ(grep("grep=abc&find=b"), answer(4, abc, -1));
  // "context" means nothing without "grep".
  EXPECT_EQ(grep("find=b&context=x"), grep("find=b"));
  EXPECT_EQ(grep("context=x"), grep(""));
  EXPECT_EQ(request("action=log&id=nofile&grep=a").out,
            kJsonHdr + "{\"ok\":true,\"id\":\"nofile\",\"state\":null,\"text\":\"\"}\n");
  // Every view the same way.
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "{\"e\":1}\n{\"f\":2}\n");
  EXPECT_EQ(grep("view=events&grep=%22f%22"), answer(16, {{8, "{\\\"f\\\":2}"}}, -1, "work"));
  // A reader that is gone changes nothing about how the program ends.
  write_home_file("jobs/done/j.log", std::string(8 << 20, 'a') + "\n");
  EXPECT_EQ(run(env("action=log&id=j&grep=a"), {}, Stdout::kClosed).exit_code, 0);
}

}  // namespace
}  // namespace cgi
