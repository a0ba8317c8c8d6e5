// The error and warning lines of a job file read backwards from a place
// (marks=1&before=N), and the rule of the events and trace views, whose
// lines are JSON objects.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kStep = 64 * 1024 * 1024;

class LogMarksBack : public CgiTest {
 protected:
  std::string marks(const std::string& params, const std::string& view = "log") {
    // The step's end is what these tests look at, not the processor-time
    // budget: a slow run (under valgrind) must not end a step first.
    return request("action=log&id=j&view=" + view + "&marks=1&" + params, {"QZ_SCAN_CPU_MS=60000"})
        .out;
  }
  static std::string answer(int64_t bytes, const std::string& errors, const std::string& warnings,
                            int64_t next) {
    return kJsonHdr +
           "{\"ok\":true,\"id\":\"j\",\"state\":\"done\",\"bytes\":" + std::to_string(bytes) +
           ",\"errors\":[" + errors + "],\"warnings\":[" + warnings +
           "],\"next\":" + (next < 0 ? std::string("null") : std::to_string(next)) + "}\n";
  }
  // A sparse file of `size` bytes with `text` written at `at`.
  void sparse(int64_t size, int64_t at, const std::string& text) {
    write_home_file("jobs/done/j.log", "");
    const std::string path = home_ + "/jobs/done/j.log";
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

TEST_F(LogMarksBack, TheLinesThatStartBeforeThePlace) {
  // ok\n at 0, ERROR a\n at 3, WARN b\n at 11, fine\n at 18, x ERROR\n at
  // 23, and a last line without its LF at 31.
  const std::string log = "ok\nERROR a\nWARN b\nfine\nx ERROR\ntail FATAL";
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  struct Case {
    std::string params;
    std::string errors;
    std::string warnings;
  };
  const Case cases[] = {
      {"before=" + std::to_string(n), "3,23,31", "11"},
      {"before=" + std::to_string(n + 1), "3,23,31", "11"},  // past the end: the end
      {"before=9007199254740991", "3,23,31", "11"},
      {"before=23", "3", "11"},  // a line's start: the lines before it
      {"before=22", "3", "11"},
      {"before=12", "3", "11"},  // inside a line: that line, read to its end
      {"before=11", "3", ""},
      {"before=4", "3", ""},
      {"before=3", "", ""},
      {"before=1", "", ""},
      {"before=0", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(marks(c.params), answer(n, c.errors, c.warnings, -1)) << c.params;
  // The whole file backwards is the whole file forwards.
  EXPECT_EQ(marks("before=" + std::to_string(n)), marks("from=0"));
}

TEST_F(LogMarksBack, AStepOf64MiBEndsAtThePlaceAndLosesNothingBeforeIt) {
  // A sparse file one step and 100 bytes long, read from its end: the
  // step starts at byte 100. An error line starting there, just before it
  // or just after it is in exactly one of the two answers.
  const int64_t size = kStep + 100;
  struct Case {
    int64_t lf;          // where the LF before "ERROR x" is
    std::string first;   // errors of the answer from the end
    std::string second;  // errors of the answer from where it said to go on
  };
  const Case cases[] = {
      {98, "", "99"},   // starts at 99, before the step: the next answer's
      {99, "100", ""},  // starts at the step's first byte
      {100, "101", ""},
  };
  for (const Case& c : cases) {
    sparse(size, c.lf, "\nERROR x\n");
    EXPECT_EQ(marks("before=" + std::to_string(size)), answer(size, c.first, "", 100)) << c.lf;
    EXPECT_EQ(marks("before=100"), answer(size, c.second, "", -1)) << c.lf;
  }
  // One line longer than the step: found by the answer where it starts.
  sparse(size, 0, "ERROR at the start of a long line");
  EXPECT_EQ(marks("before=" + std::to_string(size)), answer(size, "", "", 100));
  EXPECT_EQ(marks("before=100"), answer(size, "0", "", -1));
}

TEST_F(LogMarksBack, AFullListKeepsTheLastLinesAndTheRestComeNext) {
  // 1500 error lines of 11 bytes, a warning line after every hundredth.
  std::string log;
  std::vector<int64_t> errors;
  std::vector<int64_t> warnings;
  for (int i = 0; i < 1500; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "ERROR %04d\n", i);
    errors.push_back(static_cast<int64_t>(log.size()));
    log += line;
    if (i % 100 == 0) {
      warnings.push_back(static_cast<int64_t>(log.size()));
      log += "WARN\n";
    }
  }
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  auto list = [](const std::vector<int64_t>& v, int64_t from, int64_t to) {
    std::string s;
    for (int64_t x : v) {
      if (x < from || x >= to) continue;
      if (!s.empty()) s += ',';
      s += std::to_string(x);
    }
    return s;
  };
  // The last 1000 errors; the warnings from the first of them on.
  const int64_t cut = errors[500];
  EXPECT_EQ(marks("before=" + std::to_string(n)),
            answer(n, list(errors, cut, n), list(warnings, cut, n), cut));
  EXPECT_EQ(marks("before=" + std::to_string(cut)),
            answer(n, list(errors, 0, cut), list(warnings, 0, cut), -1));
}

TEST_F(LogMarksBack, EventsAndTraceLinesAreMarkedByTheirJsonMembers) {
  struct Case {
    const char* line;
    const char* kind;  // "e", "w" or ""
  };
  const Case cases[] = {
      {R"({"level":"error","msg":"x"})", "e"},
      {R"({"t":1,"level": "error"})", "e"},
      {"{\"level\"\t:\t\"error\"}", "e"},
      {R"({"error":"boom"})", "e"},
      {R"({"error" : {"code":1}})", "e"},
      {R"({"a":{"error":null}})", "e"},  // a member at any depth
      {R"({"level":"warn"})", "w"},
      {R"({"level":"warning","error":"x"})", "e"},  // both: an error
      {R"({"level":"warning"})", "w"},
      {R"({"level":"info","msg":"ERROR in the text"})", ""},  // the log's words do not count
      {R"({"type":"error"})", ""},
      {R"({"msg":"error"})", ""},
      {R"({"errors":[]})", ""},
      {R"({"level":"errors"})", ""},
      {R"({"level":"ERROR"})", "e"},  // the level in either case
      {R"({"level":"Warning"})", "w"},
      {R"({"Level":"error"})", ""},  // the key as written, in small letters
      {R"({"ERROR":"x"})", ""},
      {R"({"msg":"error: failed"})", ""},
      {R"(not json: "error": yes)", "e"},  // the rule reads text, not a parse
  };
  std::string trace;
  std::string errors;
  std::string warnings;
  for (const Case& c : cases) {
    const std::string at = std::to_string(trace.size());
    if (c.kind[0] == 'e') errors += (errors.empty() ? "" : ",") + at;
    if (c.kind[0] == 'w') warnings += (warnings.empty() ? "" : ",") + at;
    trace += std::string(c.line) + "\n";
  }
  const int64_t n = static_cast<int64_t>(trace.size());
  write_home_file("jobs/done/j.trace.jsonl", trace);
  EXPECT_EQ(marks("from=0", "trace"), answer(n, errors, warnings, -1));
  EXPECT_EQ(marks("before=" + std::to_string(n), "trace"), answer(n, errors, warnings, -1));
  // Each line alone, so a case's kind is its own.
  for (const Case& c : cases) {
    const std::string line = std::string(c.line) + "\n";
    write_home_file("jobs/done/j.trace.jsonl", line);
    const int64_t len = static_cast<int64_t>(line.size());
    EXPECT_EQ(marks("from=0", "trace"),
              answer(len, c.kind[0] == 'e' ? "0" : "", c.kind[0] == 'w' ? "0" : "", -1))
        << c.line;
  }
  // The same text as a log: the log's rule.
  write_home_file("jobs/done/j.log", R"({"level":"info","msg":"ERROR in the text"})");
  EXPECT_EQ(marks("from=0"), answer(42, "0", "", -1));
}

TEST_F(LogMarksBack, BadPlaces) {
  write_home_file("jobs/done/j.log", "ERROR\n");
  for (const char* bad : {"before=x", "before=-1", "before=", "before=1&from=0", "before=1&after=0",
                          "before=%00", "before=1x"}) {
    EXPECT_EQ(marks(bad), json_error("bad offset")) << bad;
  }
  // No file: the job has none to show.
  EXPECT_EQ(request("action=log&id=none&marks=1&before=5").out,
            kJsonHdr + "{\"ok\":true,\"id\":\"none\",\"state\":null,\"text\":\"\"}\n");
}

}  // namespace
}  // namespace cgi
