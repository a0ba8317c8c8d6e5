// Searching a whole job file on the node (find), step by step.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kStep = 64 * 1024 * 1024;

class LogSearch : public CgiTest {
 protected:
  std::string find(const std::string& params, std::vector<std::string> extra = {}) {
    return request("action=log&id=j&" + params, std::move(extra)).out;
  }
  // The answer: where the text occurs, then where to go on (-1: null).
  static std::string matches(int64_t bytes, const std::string& list, int64_t next,
                             const std::string& state = "done") {
    return kJsonHdr + "{\"ok\":true,\"id\":\"j\",\"state\":\"" + state +
           "\",\"bytes\":" + std::to_string(bytes) + ",\"matches\":[" + list +
           "],\"next\":" + (next < 0 ? std::string("null") : std::to_string(next)) + "}\n";
  }
  // The places from `from` up to `to` (not included), as an answer lists them.
  static std::string places(int from, int to) {
    std::string list;
    for (int i = from; i < to; ++i) {
      if (i > from) list += ',';
      list += std::to_string(i);
    }
    return list;
  }
};

TEST_F(LogSearch, FindsEveryPlaceInTheFile) {
  const std::string log = std::string("aaaa error Error eRRor\n") + std::string("x\0y", 3) + "\n";
  write_home_file("jobs/done/j.log", log);
  const int64_t n = static_cast<int64_t>(log.size());
  struct Case {
    std::string params;
    std::string list;
  };
  const Case cases[] = {
      {"find=aaa", "0,1"},  // overlapping places are each a match
      {"find=a", "0,1,2,3"},
      {"find=error", "5"},
      {"find=ERROR&icase=1", "5,11,17"},
      {"find=eRRoR&icase=1", "5,11,17"},
      {"find=ERROR", ""},
      {"find=ERROR&icase=0", ""},
      {"find=error+Error", "5"},  // "+" is a space, as everywhere
      {"find=%0Ax", "22"},        // a line end, decoded
      {"find=y", "25"},           // after a zero byte: bytes, not text
      {"find=aaa&from=1", "1"},
      {"find=aaa&from=2", ""},
      {"find=aaaa error Error eRRor%0A", "0"},  // the whole line
      {"find=nowhere", ""},
      {"find=error&from=" + std::to_string(n), ""},
      {"find=error&from=" + std::to_string(n + 100), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.params), matches(n, c.list, -1)) << c.params;
}

TEST_F(LogSearch, BadSearchesAndOffsets) {
  write_home_file("jobs/done/j.log", "abc");
  const std::string t256(256, 't');
  EXPECT_EQ(find("find=" + t256), matches(3, "", -1));
  std::string escaped256;  // 256 bytes written as 768
  for (int i = 0; i < 256; ++i) escaped256 += "%74";
  EXPECT_EQ(find("find=" + escaped256), matches(3, "", -1));
  for (const std::string& bad : {std::string(""), std::string(257, 't'), escaped256 + "t",
                                 std::string("%00"), std::string("%00abc")}) {
    EXPECT_EQ(find("find=" + bad), json_error("bad search")) << bad.size();
  }
  for (const char* bad : {"find=a&from=x", "find=a&from=-1", "find=a&from=", "find=a&before=1",
                          "find=a&after=1", "find=a&from=1&after=1"}) {
    EXPECT_EQ(find(bad), json_error("bad offset")) << bad;
  }
  // The id first, then the search, then offsets; then the file.
  EXPECT_EQ(request("action=log&id=..&find=").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&id=j&find=&from=x").out, json_error("bad search"));
  EXPECT_EQ(request("action=log&id=nofile&find=a").out,
            kJsonHdr + "{\"ok\":true,\"id\":\"nofile\",\"state\":null,\"text\":\"\"}\n");
  // The other views are searched the same way.
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "{\"e\":1}\n");
  EXPECT_EQ(find("view=events&find=%22e%22"), matches(8, "1", -1, "work"));
}

TEST_F(LogSearch, AtMostAThousandPlacesPerAnswer) {
  write_home_file("jobs/done/j.log", std::string(1500, 'x'));
  EXPECT_EQ(find("find=x"), matches(1500, places(0, 1000), 1000));
  EXPECT_EQ(find("find=x&from=1000"), matches(1500, places(1000, 1500), -1));
  // Overlapping: the next answer starts one byte after the last place.
  EXPECT_EQ(find("find=xx"), matches(1500, places(0, 1000), 1000));
  EXPECT_EQ(find("find=xx&from=1000"), matches(1500, places(1000, 1499), -1));
}

TEST_F(LogSearch, AStepEndsAt64MiBAndLosesNothingAcrossIt) {
  // A sparse file a little longer than one step, with "needle" placed at
  // the step's edge: whole before it, across it, and right after it.
  const int64_t size = kStep + 100;
  struct Case {
    int64_t at;          // where "needle" is
    std::string first;   // places in the first answer
    int64_t first_next;  // where it says to go on
    std::string second;  // places in the answer from there
  };
  const int64_t resume = kStep - 5;  // the needle's length less one before the edge
  const Case cases[] = {
      {kStep - 6, std::to_string(kStep - 6), resume, ""},  // ends exactly at the edge
      {kStep - 5, "", resume, std::to_string(kStep - 5)},  // one byte across
      {kStep - 1, "", resume, std::to_string(kStep - 1)},  // all but one byte after
      {kStep, "", resume, std::to_string(kStep)},
  };
  for (const Case& c : cases) {
    write_home_file("jobs/done/j.log", "");
    const std::string path = home_ + "/jobs/done/j.log";
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(c.at), SEEK_SET);
    std::fputs("needle", f);
    std::fclose(f);
    // The step's end is what is looked at here, not the processor-time
    // budget: a slow run (under valgrind) must not end the step first.
    const std::vector<std::string> step_only = {"QZ_SCAN_CPU_MS=60000"};
    EXPECT_EQ(find("find=needle", step_only), matches(size, c.first, c.first_next)) << c.at;
    EXPECT_EQ(find("find=needle&from=" + std::to_string(c.first_next), step_only),
              matches(size, c.second, -1))
        << c.at;
  }
}

// The places and the "next" of a search answer (-1: null); false when
// the answer has neither.
bool read_answer(const std::string& out, std::vector<int64_t>* places, int64_t* next) {
  const std::string m = "\"matches\":[";
  const std::string n = "],\"next\":";
  const size_t a = out.find(m);
  const size_t b = out.find(n);
  if (a == std::string::npos || b == std::string::npos || b < a) return false;
  std::string list = out.substr(a + m.size(), b - a - m.size());
  for (size_t i = 0; i < list.size();) {
    size_t comma = list.find(',', i);
    if (comma == std::string::npos) comma = list.size();
    places->push_back(std::stoll(list.substr(i, comma - i)));
    i = comma + 1;
  }
  const std::string rest = out.substr(b + n.size());
  *next = rest.rfind("null", 0) == 0 ? -1 : std::stoll(rest);
  return true;
}

TEST_F(LogSearch, AScanStopsAtItsProcessorBudgetAndGoesOnFromNext) {
  // 24 MiB of "a" with a text whose first and last bytes are everywhere:
  // every place looks likely. It is planted in both cases, once across
  // where the first answer stops and once at the very end of the file.
  constexpr int64_t kSize = 24 << 20;
  const std::string lower = std::string(254, 'a') + "ba";
  const std::string upper = std::string(254, 'A') + "BA";
  std::string log(kSize, 'a');
  const int64_t at[] = {1000, (1 << 20) - 900, (7 << 20) + 3, (15 << 20) + 1, kSize - 256};
  std::vector<int64_t> every, upper_only;
  for (size_t i = 0; i < std::size(at); ++i) {
    log.replace(static_cast<size_t>(at[i]), 256, i % 2 == 0 ? upper : lower);
    every.push_back(at[i]);
    if (i % 2 == 0) upper_only.push_back(at[i]);
  }
  write_home_file("jobs/done/j.log", log);
  struct Case {
    std::string params;
    std::vector<int64_t> places;
  };
  const Case cases[] = {
      {"find=" + lower + "&icase=1", every},
      {"find=" + upper, upper_only},
  };
  for (const Case& c : cases) {
    // With the budget spent at the first look at the clock each answer
    // covers a little of the file and says where to go on; going on from
    // there finds every place once.
    std::vector<int64_t> found;
    int64_t from = 0;
    int answers = 0;
    for (;;) {
      const std::string out =
          find(c.params + "&from=" + std::to_string(from), {"QZ_SCAN_CPU_MS=0"});
      int64_t next = -1;
      ASSERT_TRUE(read_answer(out, &found, &next)) << out.substr(0, 200);
      ++answers;
      if (answers == 1) {
        ASSERT_GT(next, 0) << "the first answer went to the end";
        ASSERT_LT(next, kSize);
      }
      if (next < 0) break;
      ASSERT_GT(next, from);
      from = next;
    }
    EXPECT_EQ(found, c.places) << c.params.substr(0, 40);
    EXPECT_GT(answers, 8);
    // The default budget is not spent on so little: one answer covers it all.
    std::string list;
    for (int64_t p : c.places) {
      if (!list.empty()) list += ',';
      list += std::to_string(p);
    }
    EXPECT_EQ(find(c.params), matches(kSize, list, -1));
    for (const char* ignored :
         {"QZ_SCAN_CPU_MS=", "QZ_SCAN_CPU_MS=x", "QZ_SCAN_CPU_MS=-1", "QZ_SCAN_CPU_MS=60001"}) {
      EXPECT_EQ(find(c.params, {ignored}), matches(kSize, list, -1)) << ignored;
    }
  }
  // A reader that is gone changes nothing about how the program ends.
  EXPECT_EQ(run(env("action=log&id=j&find=" + lower + "&icase=1"), {}, Stdout::kClosed).exit_code,
            0);
}

}  // namespace
}  // namespace cgi
