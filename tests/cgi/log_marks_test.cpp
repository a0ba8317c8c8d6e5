// Where a job file's error and warning lines start (marks=1), step by step.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kStep = 64 * 1024 * 1024;
constexpr int64_t kLinePast = 64 * 1024;  // how far the line across a step is read
const std::string kEsc = "\x1b";

// The step's end is what a case looks at, not the processor-time budget:
// a slow run (under valgrind) must not end the step first.
const std::vector<std::string> kStepOnly = {"QZ_SCAN_CPU_MS=60000"};

std::string list(const std::vector<int64_t>& at) {
  std::string s;
  for (int64_t a : at) s += (s.empty() ? "" : ",") + std::to_string(a);
  return s;
}

class LogMarks : public CgiTest {
 protected:
  std::string marks(const std::string& params, std::vector<std::string> extra = {}) {
    return request("action=log&id=j&marks=1" + (params.empty() ? "" : "&" + params),
                   std::move(extra))
        .out;
  }
  static std::string answer(int64_t bytes, const std::vector<int64_t>& errors,
                            const std::vector<int64_t>& warnings, int64_t next,
                            const std::string& state = "done") {
    return kJsonHdr + "{\"ok\":true,\"id\":\"j\",\"state\":\"" + state +
           "\",\"bytes\":" + std::to_string(bytes) + ",\"errors\":[" + list(errors) +
           "],\"warnings\":[" + list(warnings) +
           "],\"next\":" + (next < 0 ? std::string("null") : std::to_string(next)) + "}\n";
  }
  // What the line is, written between two plain lines: "error",
  // "warning", "plain", or the answer when it is none of these.
  std::string kind_of(const std::string& line) {
    const std::string log = "x\n" + line + "\nx\n";
    write_home_file("jobs/done/j.log", log);
    const int64_t n = static_cast<int64_t>(log.size());
    const std::string out = marks("");
    if (out == answer(n, {2}, {}, -1)) return "error";
    if (out == answer(n, {}, {2}, -1)) return "warning";
    if (out == answer(n, {}, {}, -1)) return "plain";
    return out;
  }
  // A sparse file of `size` bytes (zero bytes, no LF) with `texts` at
  // their offsets.
  void write_sparse(int64_t size, const std::vector<std::pair<int64_t, std::string>>& texts) {
    write_home_file("jobs/done/j.log", "");
    const std::string path = home_ + "/jobs/done/j.log";
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    for (const auto& [at, text] : texts) {
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      std::fwrite(text.data(), 1, text.size(), f);
    }
    std::fclose(f);
  }
};

struct Kind {
  std::string line;
  const char* kind;
};

TEST_F(LogMarks, EveryTextOfTheRuleAndItsWordEdges) {
  const Kind cases[] = {
      // Whole words: alone on the line, and between other bytes.
      {"ERROR", "error"},
      {"FATAL", "error"},
      {"PANIC", "error"},
      {"CRITICAL", "error"},
      {"WARN", "warning"},
      {"WARNING", "warning"},
      {"12:00:01 ERROR runner: x", "error"},
      {"[ERROR]", "error"},
      {"level=FATAL,", "error"},
      {"(PANIC)", "error"},
      {"-CRITICAL-", "error"},
      {"ERROR:", "error"},
      {"x.WARN.y", "warning"},
      {"WARNING:", "warning"},
      {"\tWARN\t", "warning"},
      {std::string("\0ERROR\0", 7), "error"},  // zero bytes are no word bytes
      {"\xc3\xa9"
       "ERROR\xc3\xa9",
       "error"},  // nor are those of other characters
      // Not whole: a letter, a digit or "_" on either side.
      {"NO_ERROR", "plain"},
      {"ERROR_CODE", "plain"},
      {"ERRORS", "plain"},
      {"TERROR", "plain"},
      {"ERROR2", "plain"},
      {"2FATAL", "plain"},
      {"PANICKED", "plain"},
      {"CRITICALLY", "plain"},
      {"WARNINGS", "plain"},
      {"_WARN", "plain"},
      {"WARNED", "plain"},
      {"WARN_ONCE ERROR_MSG", "plain"},
      // Case counts.
      {"Fatal", "plain"},
      {"Panic", "plain"},
      {"error", "plain"},
      {"Warn", "plain"},
      // Anywhere on the line.
      {"error: could not compile", "error"},
      {"Error: no such file", "error"},
      {"fatal: not a git repository", "error"},
      {"panic: runtime error", "error"},
      {"thread 'main' panicked at src/main.rs:2:5", "error"},
      {"Traceback (most recent call last):", "error"},
      {"warning: unused variable", "warning"},
      {"Warning: deprecated", "warning"},
      {"stderror: x", "error"},
      {"RuntimeWarning: x", "warning"},
      {"ERROR:x", "error"},
      {"error :", "plain"},
      {"Error", "plain"},
      {"ERROR_ error:", "error"},
      {"fatal :", "plain"},
      {"FATAL: x", "error"},
      {"Fatal: x", "plain"},
      {"panic", "plain"},
      {"panicked", "plain"},
      {"panicked  at", "plain"},
      {"Traceback", "plain"},
      {"Traceback (most recent call first)", "plain"},
      {"warnings: 3", "plain"},
      {"warning", "plain"},
      {"WARN: x", "warning"},
      // Both: an error line only.
      {"WARN then ERROR", "error"},
      {"warning: x error: y", "error"},
      {"ERROR then WARNING", "error"},
  };
  for (const Kind& c : cases) EXPECT_EQ(kind_of(c.line), c.kind) << c.line;
}

TEST_F(LogMarks, TextDrawnInRedOrYellow) {
  const Kind cases[] = {
      {kEsc + "[31mfailed", "error"},
      {kEsc + "[91mfailed", "error"},
      {kEsc + "[1;31mfailed", "error"},
      {kEsc + "[31;1mfailed", "error"},
      {kEsc + "[0;91mfailed", "error"},
      {kEsc + "[031mfailed", "error"},
      {kEsc + "[;31mfailed", "error"},
      {"x " + kEsc + "[31m!" + kEsc + "[0m y", "error"},
      {kEsc + "[33mslow", "warning"},
      {kEsc + "[93mslow", "warning"},
      {kEsc + "[1;33mslow", "warning"},
      {kEsc + "[33mslow" + kEsc + "[31mfailed", "error"},
      {kEsc + "[31m" + kEsc + "[1mfailed", "error"},  // bold leaves the colour
      {kEsc + "[31m" + kEsc + "[Kfailed", "error"},   // so does erasing the line
      {kEsc + "[31m  \t" + kEsc + "[2Kfailed", "error"},
      // Reset before any visible byte: nothing drawn in red.
      {kEsc + "[31m" + kEsc + "[0mok", "plain"},
      {kEsc + "[31m" + kEsc + "[mok", "plain"},
      {kEsc + "[31m  " + kEsc + "[0m ok", "plain"},
      {kEsc + "[31m" + kEsc + "[39mok", "plain"},
      {kEsc + "[31m" + kEsc + "[32mok", "plain"},
      {kEsc + "[31;0mok", "plain"},
      {kEsc + "[31;mok", "plain"},  // an empty field is 0
      {kEsc + "[31m", "plain"},
      {kEsc + "[31m\xc3\xa9", "error"},  // a character other than ASCII is drawn
      {kEsc + "[31m\x7f", "plain"},
      {kEsc + "[31m" + std::string(1, '\0') + "\x01\x02", "plain"},
      {kEsc + "[31m   \r", "plain"},
      {kEsc + "[33m" + kEsc + "[0mok", "plain"},
      // Other colours and ways of picking them.
      {kEsc + "[32mok", "plain"},
      {kEsc + "[1m" + kEsc + "[32m   Compiling" + kEsc + "[0m foo", "plain"},
      {kEsc + "[41mred ground", "plain"},
      {kEsc + "[101mred ground", "plain"},
      {kEsc + "[38;5;1mred by number", "plain"},
      {kEsc + "[38;5;31mx", "plain"},
      {kEsc + "[38;5;9mx", "plain"},
      {kEsc + "[38;2;255;0;0mx", "plain"},
      {kEsc + "[38;2;31;33;31mx", "plain"},
      {kEsc + "[48;5;31mx", "plain"},
      {kEsc + "[38:5:31mx", "plain"},
      {kEsc + "[31m" + kEsc + "[38;5;1mx", "plain"},
      {kEsc + "[38;5;1;31mx", "error"},  // 31 after the colour's own fields
      {kEsc + "[?31mx", "plain"},        // a private sequence
      {kEsc + "[31 mx", "plain"},        // not a colour (an intermediate byte)
      {kEsc + "31mx", "plain"},
      {kEsc + "[31", "plain"},
      // The texts are read in the bytes as they stand, a sequence's last
      // byte included.
      {kEsc + "[WARN", "warning"},
      {kEsc + "[1WARN", "plain"},
      {kEsc + "[" + std::string(70, '1') + ";31mx", "plain"},  // longer than 64 bytes
      {kEsc + "[" + std::string(59, '0') + "31mx", "error"},   // 64 bytes
      {kEsc + "[" + std::string(60, '0') + "31mx", "plain"},   // 65 bytes
  };
  for (const Kind& c : cases) EXPECT_EQ(kind_of(c.line), c.kind) << c.line.substr(1, 80);
}

TEST_F(LogMarks, LinesOffsetsAndWhereTheScanStarts) {
  // LF ends a line, CR does not; zero bytes are bytes like others. A
  // colour set on one line does not carry over to the next.
  const std::string log = std::string("a\r\nERROR\r\nb\0WARN\0\n", 18) + kEsc + "[31m\nred\n" +
                          "\r\rFATAL\rx\nlast WARN";
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  struct Case {
    std::string params;
    std::vector<int64_t> errors;
    std::vector<int64_t> warnings;
  };
  const Case cases[] = {
      {"", {3, 28}, {10, 38}},
      {"from=0", {3, 28}, {10, 38}},
      {"from=003", {3, 28}, {10, 38}},
      {"from=4", {28}, {10, 38}},  // "RROR": the scan's start starts a line
      {"from=10", {28}, {10, 38}},
      {"from=11", {28}, {11, 38}},  // from the zero byte before "WARN"
      {"from=12", {28}, {12, 38}},
      {"from=13", {28}, {38}},
      {"from=29", {29}, {38}},
      {"from=30", {30}, {38}},
      {"from=31", {}, {38}},
      {"from=43", {}, {43}},  // "WARN": the end of the file ends it
      {"from=44", {}, {}},
      {"from=" + std::to_string(n), {}, {}},
      {"from=" + std::to_string(n + 100), {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marks(c.params), answer(n, c.errors, c.warnings, -1)) << c.params;
  }
  write_home_file("jobs/done/j.log", "");
  EXPECT_EQ(marks(""), answer(0, {}, {}, -1));
  // The other views, and the state the file was found under.
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "{\"level\":\"ERROR\"}\n{}\n");
  EXPECT_EQ(marks("view=events"), answer(21, {0}, {}, -1, "work"));
  // Their lines are JSON objects, marked by their members
  // (log_marks_back_test.cpp has the rule's table): a word is not enough.
  write_home_file("jobs/running/j.trace.jsonl", "{}\nWARN\n{\"level\":\"warn\"}\n");
  EXPECT_EQ(marks("view=trace"), answer(25, {}, {8}, -1, "running"));
}

TEST_F(LogMarks, BadValuesAndWhatComesFirst) {
  const std::string log = "ERROR\n";
  write_home_file("jobs/done/j.log", log);
  const std::string tail = request("action=log&id=j").out;
  // Only "1" asks for the marks; any other value is as if there were none.
  for (const char* other : {"marks=", "marks=0", "marks=2", "marks=11", "marks=1x", "marks=true",
                            "marks=+1", "Marks=1"}) {
    EXPECT_EQ(request(std::string("action=log&id=j&") + other).out, tail) << other;
  }
  EXPECT_EQ(request("action=log&id=j&marks=%31").out, answer(6, {0}, {}, -1));
  for (const char* bad : {"from=x", "from=-1", "from=", "from=1x", "from=9223372036854775808",
                          "after=1", "from=1&after=1", "from=1&before=1"}) {
    EXPECT_EQ(marks(bad), json_error("bad offset")) << bad;
  }
  // The id first; a download before the marks; the marks before a search
  // or a window, whose parameters then mean nothing (a bad one included).
  EXPECT_EQ(request("action=log&id=..&marks=1&from=x").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&marks=1").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&id=j&marks=1&download=1&from=x").out,
            request("action=log&id=j&download=1").out);
  EXPECT_EQ(marks("find="), answer(6, {0}, {}, -1));
  EXPECT_EQ(marks("find=ERROR&icase=1"), answer(6, {0}, {}, -1));
  EXPECT_EQ(request("action=log&id=j&find=&marks=1").out, answer(6, {0}, {}, -1));
  EXPECT_EQ(request("action=log&id=nofile&marks=1").out,
            kJsonHdr + "{\"ok\":true,\"id\":\"nofile\",\"state\":null,\"text\":\"\"}\n");
  EXPECT_EQ(request("action=log&id=nofile&marks=1&from=x").out, json_error("bad offset"));
}

TEST_F(LogMarks, AtMostAThousandOfEachPerAnswer) {
  struct Case {
    int errors, warnings;  // "ERROR\n" lines, then "WARN\n" lines
  };
  for (const Case c : {Case{1000, 1000}, Case{1001, 0}, Case{0, 1001}, Case{1001, 1001}}) {
    std::string log;
    std::vector<int64_t> errors, warnings;
    for (int i = 0; i < c.errors; ++i) {
      errors.push_back(static_cast<int64_t>(log.size()));
      log += "ERROR\n";
    }
    for (int i = 0; i < c.warnings; ++i) {
      warnings.push_back(static_cast<int64_t>(log.size()));
      log += "WARN\n";
    }
    write_home_file("jobs/done/j.log", log);
    const int64_t n = static_cast<int64_t>(log.size());
    auto first = [](const std::vector<int64_t>& v) {
      return std::vector<int64_t>(v.begin(), v.begin() + (v.size() < 1000 ? v.size() : 1000));
    };
    auto rest = [](const std::vector<int64_t>& v) {
      return std::vector<int64_t>(v.begin() + (v.size() < 1000 ? v.size() : 1000), v.end());
    };
    if (c.errors <= 1000 && c.warnings <= 1000) {
      EXPECT_EQ(marks(""), answer(n, errors, warnings, -1));
      continue;
    }
    // The answer ends at the start of the first line that did not fit;
    // the next one starts there.
    const int64_t next = c.errors > 1000 ? errors[1000] : warnings[1000];
    EXPECT_EQ(marks(""), answer(n, first(errors),
                                c.errors > 1000 ? std::vector<int64_t>{} : first(warnings), next))
        << c.errors << " " << c.warnings;
    if (c.errors > 1000) {
      EXPECT_EQ(marks("from=" + std::to_string(next)),
                answer(n, rest(errors), first(warnings), c.warnings > 1000 ? warnings[1000] : -1));
    } else {
      EXPECT_EQ(marks("from=" + std::to_string(next)), answer(n, {}, rest(warnings), -1));
    }
  }
  // Warnings among the errors: the list that fills decides where the
  // answer ends, with what came before it in the other list.
  std::string log;
  for (int i = 0; i < 1000; ++i) log += "ERROR\n";
  log += "WARN\nERROR\nWARN\n";
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  std::vector<int64_t> errors;
  for (int i = 0; i < 1000; ++i) errors.push_back(6 * i);
  EXPECT_EQ(marks(""), answer(n, errors, {6000}, 6005));
  EXPECT_EQ(marks("from=6005"), answer(n, {6005}, {6011}, -1));
}

TEST_F(LogMarks, AStepEndsAt64MiBAndTheLineAcrossItIsReadByTheAnswerWhereItStarts) {
  // Sparse files a little longer than one step and its line reach: zero
  // bytes, no LF, but where a case writes one.
  const int64_t size = kStep + 2 * kLinePast + 1000;
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, std::string>> texts;
    std::vector<int64_t> first;  // errors of the first answer
    int64_t next;
    std::vector<int64_t> second;  // errors of the answer from `next`
  };
  const Case cases[] = {
      {"a line from before the step's end to after it",
       {{kStep - 4, "\nERROR here\n"}},
       {kStep - 3},
       kStep + 8,
       {}},
      {"the line's error after the step's end",
       {{kStep - 2, "\n"}, {kStep + 100, "ERROR\n"}},
       {kStep - 1},
       kStep + 106,
       {}},
      {"a line that ends on the step's last byte",
       {{kStep - 7, "\nERROR\n"}},
       {kStep - 6},
       kStep,
       {}},
      {"a line that starts on the step's end", {{kStep - 1, "\nERROR\n"}}, {}, kStep, {kStep}},
      {"an LF on the last byte the line is read to",
       {{kStep - 10, "\n"}, {kStep + kLinePast - 6, "ERROR\n"}},
       {kStep - 9},
       kStep + kLinePast,
       {}},
      {"an LF one byte further: the line is left to the next answer",
       {{kStep - 10, "\n"}, {kStep + kLinePast - 5, "ERROR\n"}},
       {},
       kStep - 9,
       {kStep - 9}},
      {"a line that runs far past the step",
       {{kStep - 10, "\n"}, {size - 6, "ERROR"}},
       {},
       kStep - 9,
       {kStep - 9}},
      // A line as long as the step is cut where the reach ends; its rest
      // is read as a line of its own.
      {"a line from the file's start on, its text after the cut",
       {{kStep + kLinePast + 1, "ERROR\n"}},
       {},
       kStep + kLinePast,
       {kStep + kLinePast}},
      {"a line from the file's start on, its text across the cut",
       {{kStep + kLinePast - 2, "ERROR\n"}},
       {},
       kStep + kLinePast,
       {}},
      {"a line from the file's start on, its word ending with the cut",
       {{kStep + kLinePast - 5, "ERRORX\n"}},
       {0},
       kStep + kLinePast,
       {}},
  };
  for (const Case& c : cases) {
    write_sparse(size, c.texts);
    EXPECT_EQ(marks("", kStepOnly), answer(size, c.first, {}, c.next)) << c.what;
    EXPECT_EQ(marks("from=" + std::to_string(c.next), kStepOnly), answer(size, c.second, {}, -1))
        << c.what;
  }
  // A step from elsewhere ends 64 MiB after it; a file that ends within
  // a step and its reach ends the answer with null.
  write_sparse(size, {{1000 + kStep - 1, "\nWARN\n"}, {size - 5, "\nWARN"}});
  EXPECT_EQ(marks("from=1000", kStepOnly), answer(size, {}, {}, 1000 + kStep));
  EXPECT_EQ(marks("from=" + std::to_string(1000 + kStep), kStepOnly),
            answer(size, {}, {1000 + kStep, size - 4}, -1));
  write_sparse(kStep + 10, {{kStep - 1, "x"}, {kStep + 5, "WARN"}});
  EXPECT_EQ(marks("", kStepOnly), answer(kStep + 10, {}, {0}, -1));
}

TEST_F(LogMarks, LinesAndColoursAcrossTheBlocksOfAScan) {
  // A scan reads 256 KiB at a time: a line, a colour and the text it
  // draws all reach over the ends of blocks.
  const std::string spaces(300 * 1024, ' ');
  const std::string long_line = std::string(500 * 1024, 'x') + " ERROR " + std::string(200, 'y');
  const std::string log = "a\n" + long_line + "\n" + kEsc + "[31m" + spaces + "!\n" + kEsc +
                          "[33m" + spaces + kEsc + "[0m?\n" + kEsc + "[33m" + spaces + "?\nend\n";
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  const int64_t red = 2 + static_cast<int64_t>(long_line.size()) + 1;
  const int64_t reset = red + 5 + static_cast<int64_t>(spaces.size()) + 2;
  const int64_t yellow = reset + 5 + static_cast<int64_t>(spaces.size()) + 6;
  EXPECT_EQ(marks(""), answer(n, {2, red}, {yellow}, -1));
}

// The errors, warnings and "next" of a marks answer (-1: null); false
// when the answer has none.
bool read_marks(const std::string& out, std::vector<int64_t>* errors,
                std::vector<int64_t>* warnings, int64_t* next) {
  auto read_list = [&](const std::string& key, std::vector<int64_t>* to) {
    const size_t a = out.find(key);
    if (a == std::string::npos) return false;
    const size_t b = out.find(']', a);
    const std::string l = out.substr(a + key.size(), b - a - key.size());
    for (size_t i = 0; i < l.size();) {
      size_t comma = l.find(',', i);
      if (comma == std::string::npos) comma = l.size();
      to->push_back(std::stoll(l.substr(i, comma - i)));
      i = comma + 1;
    }
    return true;
  };
  const std::string n = "],\"next\":";
  const size_t b = out.find(n);
  if (!read_list("\"errors\":[", errors) || !read_list("\"warnings\":[", warnings) ||
      b == std::string::npos) {
    return false;
  }
  const std::string rest = out.substr(b + n.size());
  *next = rest.rfind("null", 0) == 0 ? -1 : std::stoll(rest);
  return true;
}

TEST_F(LogMarks, AScanStopsAtItsProcessorBudgetAndGoesOnFromNext) {
  // 24 MiB of lines of many lengths, some longer than a block, every
  // tenth one an error line and every tenth a warning line: wherever the budget ends a step, going
  // on from "next" finds every line once.
  std::string log;
  std::vector<int64_t> errors, warnings;
  for (int i = 0; log.size() < (24u << 20); ++i) {
    const size_t len = i % 97 == 0 ? 300000 + static_cast<size_t>(i) : 10 + i % 300;
    const int64_t at = static_cast<int64_t>(log.size());
    std::string line(len, 'a' + static_cast<char>(i % 26));
    if (i % 10 == 0) {
      line.replace(len / 2, 7, " ERROR ");
      errors.push_back(at);
    } else if (i % 10 == 1) {
      line.replace(len - 5, 5, " WARN");
      warnings.push_back(at);
    }
    log += line + (i % 2 == 0 ? "\n" : "\r\n");
  }
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  std::vector<int64_t> got_errors, got_warnings;
  int64_t from = 0;
  int answers = 0;
  for (;;) {
    const std::string out = marks("from=" + std::to_string(from), {"QZ_SCAN_CPU_MS=0"});
    int64_t next = -1;
    ASSERT_TRUE(read_marks(out, &got_errors, &got_warnings, &next)) << out.substr(0, 200);
    ++answers;
    if (next < 0) break;
    ASSERT_GT(next, from);
    ASSERT_LT(next, n);
    from = next;
  }
  EXPECT_EQ(got_errors, errors);
  EXPECT_EQ(got_warnings, warnings);
  EXPECT_GT(answers, 8);
  // Without the budget's stop one answer (the lists are short of a
  // thousand) covers it all.
  ASSERT_LT(errors.size(), 1000u);
  EXPECT_EQ(marks("", kStepOnly), answer(n, errors, warnings, -1));
  // A reader that is gone changes nothing about how the program ends.
  EXPECT_EQ(run(env("action=log&id=j&marks=1"), {}, Stdout::kClosed).exit_code, 0);
}

}  // namespace
}  // namespace cgi
