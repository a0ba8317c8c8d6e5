// action=metrics: the job list document summed up for a monitoring system.
#include <set>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kMetricsHdr =
    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n";

const std::string kUpHelp =
    "# HELP runner_up Whether the runner's listing tool answered with a job list (1) or not "
    "(0).\n"
    "# TYPE runner_up gauge\n";

const std::string kDown = kMetricsHdr + kUpHelp + "runner_up 0\n";

const std::string kSlowHelp =
    "# HELP runner_running_slow_jobs Running jobs that have run more than 3 times the median "
    "duration of the done jobs of their agent and repo, of which at least 5 are listed.\n"
    "# TYPE runner_running_slow_jobs gauge\n";
const std::string kRatioHelp =
    "# HELP runner_running_slowest_ratio The largest ratio of a slow job's duration to the "
    "median of its agent and repo, 0 when none is slow.\n"
    "# TYPE runner_running_slowest_ratio gauge\n";

// The answer's sample lines without their values: each is one series.
std::vector<std::string> series(const std::string& out) {
  std::vector<std::string> all;
  const size_t body = out.find("\r\n\r\n");
  for (size_t at = body == std::string::npos ? 0 : body + 4; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (!line.empty() && line[0] != '#') all.push_back(line.substr(0, line.rfind(' ')));
    at = end + 1;
  }
  return all;
}

void expect_no_duplicate_series(const std::string& out) {
  std::set<std::string> seen;
  for (const std::string& s : series(out)) EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
}

// A job in state done of the agent whose name the document writes as
// `json_name` (escapes and all).
std::string done_job(const std::string& json_name) {
  return "{\"state\":\"done\",\"agent\":\"" + json_name + "\"}";
}

std::string agent_series(const std::string& label, const char* state, int count) {
  return "\nrunner_jobs_by_agent{agent=\"" + label + "\",state=\"" + state + "\"} " +
         std::to_string(count) + "\n";
}

class Metrics : public CgiTest {
 protected:
  void listing(const std::string& doc) { write_stub("kestrune-runner-top", Stub().print(doc)); }
  std::string metrics(std::vector<std::string> extra = {}) {
    return request("action=metrics", std::move(extra)).out;
  }
};

TEST_F(Metrics, ExpositionOfASmallListing) {
  // Agent names that need escaping, a job with no agent, a state the page
  // does not know, numbers of every kind, fields the metrics ignore.
  const std::string doc =
      "{\"ok\":true,\"now\":1,\"jobs\":["
      "{\"id\":\"a\",\"state\":\"queue\",\"agent\":\"q\\\"uote\\\\back\\nline\",\"duration_s\":90},"
      "{\"id\":\"b\",\"state\":\"queue\",\"agent\":\"bee\",\"duration_s\":120.5,"
      "\"nested\":{\"state\":\"running\",\"agent\":\"no\",\"duration_s\":999999}},"
      "{\"id\":\"c\",\"state\":\"running\",\"agent\":\"bee\",\"duration_s\":30},"
      "{\"id\":\"d\",\"state\":\"running\",\"agent\":\"bee\",\"duration_s\":null},"
      "{\"id\":\"e\",\"state\":\"failed\",\"duration_s\":\"long\"},"
      "{\"id\":\"f\",\"state\":\"paused\",\"agent\":\"bee\"},"
      "{\"id\":\"g\",\"state\":\"done\",\"agent\":\"\\u00e9t\\u00e9\",\"duration_s\":-5},"
      "7,[\"not a job\"]],"
      "\"counts\":{\"queue\":2,\"running\":2,\"failed\":1,\"done\":1.5,\"killed\":\"x\","
      "\"starting\":null,\"other\":4}}\n";
  listing(doc);
  const std::string expected =
      kMetricsHdr + kUpHelp +
      "runner_up 1\n"
      "# HELP runner_jobs Jobs in each state, as the runner counts them.\n"
      "# TYPE runner_jobs gauge\n"
      "runner_jobs{state=\"queue\"} 2\n"
      "runner_jobs{state=\"starting\"} 0\n"
      "runner_jobs{state=\"running\"} 2\n"
      "runner_jobs{state=\"done\"} 1.5\n"
      "runner_jobs{state=\"failed\"} 1\n"
      "runner_jobs{state=\"killed\"} 0\n"
      "# HELP runner_queue_oldest_seconds How long the oldest queued job has waited, 0 when "
      "none waits.\n"
      "# TYPE runner_queue_oldest_seconds gauge\n"
      "runner_queue_oldest_seconds 120.5\n"
      "# HELP runner_running_longest_seconds How long the longest running job has run, 0 when "
      "none runs.\n"
      "# TYPE runner_running_longest_seconds gauge\n"
      "runner_running_longest_seconds 30\n"
      "# HELP runner_jobs_by_agent Jobs per agent and state in the job list; agents past the "
      "first 100 are summed in runner_jobs_other_agents.\n"
      "# TYPE runner_jobs_by_agent gauge\n"
      "runner_jobs_by_agent{agent=\"q\\\"uote\\\\back\\nline\",state=\"queue\"} 1\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"queue\"} 1\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"running\"} 2\n"
      "runner_jobs_by_agent{agent=\"\",state=\"failed\"} 1\n"
      "runner_jobs_by_agent{agent=\"\xc3\xa9t\xc3\xa9\",state=\"done\"} 1\n"
      "# HELP runner_jobs_other_agents Jobs per state of the agents past the first 100 in the "
      "job list, summed.\n"
      "# TYPE runner_jobs_other_agents gauge\n"
      "# HELP runner_listing_bytes Size of the job list document read.\n"
      "# TYPE runner_listing_bytes gauge\n"
      "runner_listing_bytes " +
      std::to_string(doc.size()) +
      "\n"
      "# HELP runner_info The plugin's version.\n"
      "# TYPE runner_info gauge\n"
      "runner_info{version=\"0.1.0\"} 1\n" +
      kSlowHelp + "runner_running_slow_jobs 0\n" + kRatioHelp + "runner_running_slowest_ratio 0\n";
  EXPECT_EQ(metrics(), expected);
}

TEST_F(Metrics, ARunningJobSlowAgainstTheMedianOfItsAgentAndRepo) {
  // bee acme/site: five done jobs, median 100; 340 s is slow (3.4 times),
  // 300 s (3 times exactly) is not, nor is a running job with no number.
  // ant acme/site, its running jobs before its done ones: six, so the
  // median is the mean of the middle two, 20 and 30: 80 s is slow (3.2
  // times), 61 s is not (it would be against the lower middle alone).
  // bee acme/tools: four done jobs with a number, so no usual time yet.
  // The same durations of another agent or repo do not mix in.
  const std::string doc =
      "{\"ok\":true,\"jobs\":["
      "{\"id\":\"r1\",\"state\":\"running\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":80},"
      "{\"id\":\"r2\",\"state\":\"running\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":61},"
      "{\"id\":\"r3\",\"state\":\"running\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":340},"
      "{\"id\":\"r4\",\"state\":\"running\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":300},"
      "{\"id\":\"r5\",\"state\":\"running\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":\"9999\"},"
      "{\"id\":\"r6\",\"state\":\"running\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":1000},"
      "{\"id\":\"r7\",\"state\":\"running\",\"agent\":\"bee\",\"duration_s\":1000},"
      "{\"id\":\"q1\",\"state\":\"queue\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":5},"
      "{\"id\":\"d1\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":120},"
      "{\"id\":\"d2\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":90},"
      "{\"id\":\"d3\",\"state\":\"failed\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":1},"
      "{\"id\":\"d4\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":100},"
      "{\"id\":\"d5\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":110},"
      "{\"id\":\"d6\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/site\","
      "\"duration_s\":100},"
      "{\"id\":\"a1\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":50},"
      "{\"id\":\"a2\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":20},"
      "{\"id\":\"a3\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":10},"
      "{\"id\":\"a4\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":30},"
      "{\"id\":\"a5\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":40},"
      "{\"id\":\"a6\",\"state\":\"done\",\"agent\":\"ant\",\"repo\":\"acme/site\","
      "\"duration_s\":20},"
      "{\"id\":\"t1\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":10},"
      "{\"id\":\"t2\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":10},"
      "{\"id\":\"t3\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":10},"
      "{\"id\":\"t4\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":10},"
      "{\"id\":\"t5\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":\"10\"},"
      "{\"id\":\"t6\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\","
      "\"duration_s\":-10},"
      "{\"id\":\"t7\",\"state\":\"done\",\"agent\":\"bee\",\"repo\":\"acme/tools\"}"
      "],\"counts\":{\"queue\":1,\"running\":7,\"done\":18,\"failed\":1}}\n";
  listing(doc);
  const std::string expected =
      kMetricsHdr + kUpHelp +
      "runner_up 1\n"
      "# HELP runner_jobs Jobs in each state, as the runner counts them.\n"
      "# TYPE runner_jobs gauge\n"
      "runner_jobs{state=\"queue\"} 1\n"
      "runner_jobs{state=\"starting\"} 0\n"
      "runner_jobs{state=\"running\"} 7\n"
      "runner_jobs{state=\"done\"} 18\n"
      "runner_jobs{state=\"failed\"} 1\n"
      "runner_jobs{state=\"killed\"} 0\n"
      "# HELP runner_queue_oldest_seconds How long the oldest queued job has waited, 0 when "
      "none waits.\n"
      "# TYPE runner_queue_oldest_seconds gauge\n"
      "runner_queue_oldest_seconds 5\n"
      "# HELP runner_running_longest_seconds How long the longest running job has run, 0 when "
      "none runs.\n"
      "# TYPE runner_running_longest_seconds gauge\n"
      "runner_running_longest_seconds 1000\n"
      "# HELP runner_jobs_by_agent Jobs per agent and state in the job list; agents past the "
      "first 100 are summed in runner_jobs_other_agents.\n"
      "# TYPE runner_jobs_by_agent gauge\n"
      "runner_jobs_by_agent{agent=\"ant\",state=\"running\"} 2\n"
      "runner_jobs_by_agent{agent=\"ant\",state=\"done\"} 6\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"queue\"} 1\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"running\"} 5\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"done\"} 12\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"failed\"} 1\n"
      "# HELP runner_jobs_other_agents Jobs per state of the agents past the first 100 in the "
      "job list, summed.\n"
      "# TYPE runner_jobs_other_agents gauge\n"
      "# HELP runner_listing_bytes Size of the job list document read.\n"
      "# TYPE runner_listing_bytes gauge\n"
      "runner_listing_bytes " +
      std::to_string(doc.size()) +
      "\n"
      "# HELP runner_info The plugin's version.\n"
      "# TYPE runner_info gauge\n"
      "runner_info{version=\"0.1.0\"} 1\n" +
      kSlowHelp + "runner_running_slow_jobs 2\n" + kRatioHelp +
      "runner_running_slowest_ratio 3.4\n";
  EXPECT_EQ(metrics(), expected);
}

// A listing of `pairs` agent-and-repo pairs, "agent-<i>" and "repo", each
// with five done jobs of 10 s and one running job of 31 s, which is slow
// wherever the pair has a median of its own.
std::string pairs_listing(int pairs) {
  std::string doc = "{\"ok\":true,\"jobs\":[";
  for (int i = 0; i < pairs; ++i) {
    const std::string of = "\"agent\":\"agent-" + std::to_string(i) + "\",\"repo\":\"repo\"";
    doc += std::string(i ? "," : "") + "{\"state\":\"running\"," + of + ",\"duration_s\":31}";
    for (int d = 0; d < 5; ++d) doc += ",{\"state\":\"done\"," + of + ",\"duration_s\":10}";
  }
  return doc + "],\"counts\":{}}";
}

TEST_F(Metrics, PairsPastTheFirstThousandAreNeverJudged) {
  // Their done jobs would make a median of unrelated durations: the
  // 1,001st pair's running job is not counted, however long it runs.
  struct Case {
    int pairs;
    const char* slow;
  };
  const Case cases[] = {{1, "1"}, {1000, "1000"}, {1001, "1000"}};
  for (const Case& c : cases) {
    listing(pairs_listing(c.pairs));
    const std::string out = metrics();
    EXPECT_NE(out.find("\nrunner_running_slow_jobs " + std::string(c.slow) + "\n"),
              std::string::npos)
        << c.pairs;
    EXPECT_NE(out.find("\nrunner_running_slowest_ratio 3.1\n"), std::string::npos) << c.pairs;
  }
  // A median of 0 s makes any slow job's ratio infinite.
  listing(
      "{\"ok\":true,\"jobs\":[{\"state\":\"running\",\"duration_s\":1},{\"state\":\"done\","
      "\"duration_s\":0},{\"state\":\"done\",\"duration_s\":0},{\"state\":\"done\","
      "\"duration_s\":0},{\"state\":\"done\",\"duration_s\":0},{\"state\":\"done\","
      "\"duration_s\":0}]}");
  const std::string out = metrics();
  EXPECT_NE(out.find("\nrunner_running_slow_jobs 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_running_slowest_ratio +Inf\n"), std::string::npos) << out;
}

TEST_F(Metrics, AtMostAHundredAgentsTheRestInAFamilyOfTheirOwn) {
  std::string doc = "{\"ok\":true,\"jobs\":[";
  for (int i = 0; i < 103; ++i) {
    doc +=
        std::string(i ? "," : "") + "{\"state\":\"done\",\"agent\":\"a" + std::to_string(i) + "\"}";
  }
  // One more job of the first agent, after the hundredth was seen.
  doc += ",{\"state\":\"failed\",\"agent\":\"a0\"}],\"counts\":{}}";
  listing(doc);
  const std::string out = metrics();
  EXPECT_NE(out.find("runner_jobs_by_agent{agent=\"a0\",state=\"failed\"} 1\n"), std::string::npos);
  EXPECT_NE(out.find("runner_jobs_by_agent{agent=\"a99\",state=\"done\"} 1\n"), std::string::npos);
  EXPECT_EQ(out.find("agent=\"a100\""), std::string::npos);
  EXPECT_NE(out.find("# TYPE runner_jobs_other_agents gauge\n"
                     "runner_jobs_other_agents{state=\"done\"} 3\n"
                     "# HELP runner_listing_bytes"),
            std::string::npos)
      << out;
  // Agents in the order they first appear.
  EXPECT_LT(out.find("agent=\"a1\""), out.find("agent=\"a2\""));
  EXPECT_LT(out.find("agent=\"a9\""), out.find("agent=\"a10\""));
}

TEST_F(Metrics, NumbersWrittenLongAreReadWhole) {
  // Past sixty-odd characters every digit still counts: a hundred-digit
  // count is about 1e99, and a long fraction does not move its number.
  const std::string big = "1" + std::string(99, '0');
  const std::string fraction = "90." + std::string(100, '0') + "1";
  listing("{\"ok\":true,\"jobs\":[{\"state\":\"queue\",\"duration_s\":" + fraction +
          "}],\"counts\":{\"done\":" + big + ",\"failed\":" + big + "e-98}}");
  const std::string out = metrics();
  EXPECT_NE(out.find("\nrunner_jobs{state=\"done\"} 1e+99\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_jobs{state=\"failed\"} 10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_queue_oldest_seconds 90\n"), std::string::npos) << out;
}

TEST_F(Metrics, DownWhenTheListingIsNotAJobList) {
  struct Case {
    const char* what;
    std::string doc;
  };
  const Case cases[] = {
      {"ok false", "{\"ok\":false,\"error\":\"runner stopped\"}"},
      {"ok missing", "{\"jobs\":[],\"counts\":{}}"},
      {"ok not a boolean", "{\"ok\":\"true\",\"jobs\":[]}"},
      // Given twice, the last one counts, whatever kind of value it is.
      {"ok true, then false", "{\"ok\":true,\"ok\":false,\"jobs\":[]}"},
      {"ok true, then an array", "{\"ok\":true,\"jobs\":[],\"ok\":[]}"},
      {"ok true, then an object", "{\"ok\":true,\"ok\":{\"x\":true}}"},
      {"not JSON", "runner: command not found\n"},
      {"cut short", "{\"ok\":true,\"jobs\":[{\"state\":\"queue\""},
      {"trailing bytes", "{\"ok\":true} {\"ok\":true}"},
      {"jobs not an array", "{\"ok\":true,\"jobs\":{}}"},
      {"counts not an object", "{\"ok\":true,\"counts\":[1,2]}"},
      {"a document that is one long string", "\"" + std::string(1 << 20, 's') + "\""},
      {"an array", "[{\"ok\":true}]"},
      {"invalid UTF-8", "{\"ok\":true,\"jobs\":[{\"state\":\"done\",\"agent\":\"\xff\"}]}"},
      {"NaN", "{\"ok\":true,\"counts\":{\"queue\":NaN}}"},
      // Beyond what a double holds: the reader refuses the document.
      {"a number out of range", "{\"ok\":true,\"counts\":{\"queue\":1e999}}"},
      // Any exponent past a double's range, even on a zero, anywhere.
      {"an exponent out of range", "{\"ok\":true,\"x\":0e400,\"counts\":{\"queue\":1}}"},
      {"deep nesting", "{\"ok\":true,\"x\":" + std::string(100000, '[')},
  };
  for (const Case& c : cases) {
    listing(c.doc);
    EXPECT_EQ(metrics(), kDown) << c.what;
  }
  // Nothing printed, or no tool at all.
  write_stub("kestrune-runner-top", Stub());
  EXPECT_EQ(metrics(), kDown) << "empty output";
  remove_tool("kestrune-runner-top");
  EXPECT_EQ(metrics(), kDown) << "no tool";
}

TEST_F(Metrics, AnAgentNamedOtherIsAnAgentLikeAnyOther) {
  // "other" first, then 101 agents more: the last two are past the first
  // hundred and go to their own family, which no name can meet.
  std::string doc = "{\"ok\":true,\"jobs\":[" + done_job("other");
  for (int i = 0; i <= 100; ++i) {
    std::string name = "a";
    name += std::to_string(i);
    doc += ',';
    doc += done_job(name);
  }
  doc += ",{\"state\":\"failed\",\"agent\":\"other\"}],\"counts\":{}}";
  listing(doc);
  const std::string out = metrics();
  EXPECT_NE(out.find(agent_series("other", "done", 1)), std::string::npos) << out;
  EXPECT_NE(out.find(agent_series("other", "failed", 1)), std::string::npos) << out;
  EXPECT_NE(out.find(agent_series("a98", "done", 1)), std::string::npos) << out;
  EXPECT_EQ(out.find("agent=\"a99\""), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_jobs_other_agents{state=\"done\"} 2\n"), std::string::npos) << out;
  expect_no_duplicate_series(out);
}

TEST_F(Metrics, NamesThatReadTheSameAreOneAgent) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string at_limit(1024, 'n');
  // Each group: names as the document writes them, all with one label.
  struct Group {
    const char* what;
    std::vector<std::string> names;
    std::string label;
  };
  const Group groups[] = {
      {"half a surrogate pair stands for U+FFFD, as does U+FFFD itself",
       {"\\ud800x", "\\udc00x", "\\udbff\\u0078", "\\ufffdx", fffd + "x"},
       fffd + "x"},
      {"a whole pair is its character", {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}, "\xF0\x9F\x98\x80"},
      {"the same once cut to 1024 bytes",
       {at_limit, at_limit + "1", at_limit + "\\u00e9"},
       at_limit},
  };
  std::string doc = "{\"ok\":true,\"jobs\":[";
  bool first = true;
  for (const Group& g : groups) {
    for (const std::string& name : g.names) {
      if (!first) doc += ',';
      doc += done_job(name);
      first = false;
    }
  }
  listing(doc + "]}");
  const std::string out = metrics();
  for (const Group& g : groups) {
    EXPECT_NE(out.find(agent_series(g.label, "done", static_cast<int>(g.names.size()))),
              std::string::npos)
        << g.what << "\n"
        << out;
  }
  expect_no_duplicate_series(out);
  EXPECT_EQ(series(out).size(), 13 + 3u) << out;
}

TEST_F(Metrics, AgentNamesAreCutToTheirFirst1024Bytes) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string name;   // as the document writes it
    std::string label;  // as the answer does
  };
  const Case cases[] = {
      {std::string(1024, 'a'), std::string(1024, 'a')},
      {std::string(1025, 'b'), std::string(1024, 'b')},
      {std::string(1022, 'c') + e_acute, std::string(1022, 'c') + e_acute},
      // A character that does not fit whole is left out whole.
      {std::string(1023, 'd') + e_acute, std::string(1023, 'd')},
      {std::string(1023, 'e') + "\\u00e9", std::string(1023, 'e')},
      {std::string(1023, 'f') + "\\\"", std::string(1023, 'f') + "\\\""},
      {std::string(1024, 'g') + "\\\"", std::string(1024, 'g')},
      {"h" + std::string(5 << 20, 'x'), "h" + std::string(1023, 'x')},
  };
  std::string doc = "{\"ok\":true,\"jobs\":[";
  for (const Case& c : cases) {
    if (&c != cases) doc += ',';
    doc += done_job(c.name);
  }
  listing(doc + "]}");
  const std::string out = metrics();
  for (const Case& c : cases) {
    EXPECT_NE(out.find(agent_series(c.label, "done", 1)), std::string::npos)
        << c.label.substr(0, 8) << " cut to " << c.label.size();
  }
  EXPECT_EQ(series(out).size(), 13 + std::size(cases)) << out.substr(0, 2000);
}

TEST_F(Metrics, AJobsFieldGivenTwiceCountsAsItsLastValue) {
  // As with "ok": the last value stands, and one that is an array or an
  // object is no state, no name and no duration.
  listing(
      "{\"ok\":true,\"jobs\":["
      "{\"state\":\"done\",\"state\":{\"x\":1}},"
      "{\"state\":\"done\",\"agent\":\"x\",\"agent\":[\"y\"]},"
      "{\"state\":\"queue\",\"duration_s\":50,\"duration_s\":[1]},"
      "{\"state\":\"running\",\"duration_s\":{},\"duration_s\":7}]}");
  const std::string out = metrics();
  EXPECT_NE(out.find(agent_series("", "done", 1)), std::string::npos) << out;
  EXPECT_EQ(out.find("agent=\"x\""), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_queue_oldest_seconds 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nrunner_running_longest_seconds 7\n"), std::string::npos) << out;
}

TEST_F(Metrics, NestedUpTo512Deep) {
  // The document's object, then arrays or objects to `depth` in all.
  auto nested = [](size_t depth, bool objects) {
    std::string open, close;
    for (size_t i = 1; i < depth; ++i) {
      open += objects ? "{\"a\":" : "[";
      close += objects ? "}" : "]";
    }
    if (objects) open += "1";
    return "{\"ok\":true,\"x\":" + open + close + ",\"counts\":{\"done\":3}}";
  };
  for (bool objects : {false, true}) {
    listing(nested(512, objects));
    const std::string out = metrics();
    EXPECT_NE(out.find("\nrunner_jobs{state=\"done\"} 3\n"), std::string::npos) << objects;
    listing(nested(513, objects));
    EXPECT_EQ(metrics(), kDown) << objects;
  }
}

TEST_F(Metrics, HostileListingsInLittleMemory) {
  ONLY_ON_POSIX("the memory limit is RLIMIT_DATA");
  if (!memory_limit_applies()) GTEST_SKIP() << "no memory limit under a checker or sanitizer";
  // The plugin and the stub tool it starts, each held to 16 MiB of data,
  // while the tool prints hundreds of MB as it goes.
  constexpr size_t kLimit = 16u << 20;
  constexpr size_t kString = 300'000'000;
  const std::string before =
      "{\"ok\":true,\"jobs\":[{\"state\":\"done\",\"agent\":\"a\",\"log\":\"";
  const std::string after = "\"}],\"counts\":{\"done\":1}}";

  write_stub("kestrune-runner-top", Stub().print(before).fill(kString, 's').print(after));
  Result r = request_limited("action=metrics", kLimit);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nrunner_up 1\n"), std::string::npos) << r.out.substr(0, 500);
  EXPECT_NE(r.out.find("\nrunner_jobs{state=\"done\"} 1\n"), std::string::npos);
  EXPECT_NE(r.out.find(agent_series("a", "done", 1)), std::string::npos);
  EXPECT_NE(r.out.find("\nrunner_listing_bytes " +
                       std::to_string(before.size() + kString + after.size()) + "\n"),
            std::string::npos);

  write_stub("kestrune-runner-top", Stub().fill(200'000'000, '['));
  r = request_limited("action=metrics", kLimit);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kDown);

  // 120 agents with names of 1 MiB: the first hundred are kept, cut.
  write_stub("kestrune-runner-top", Stub()
                                        .print("{\"ok\":true,\"jobs\":[")
                                        .jobs(120, 1u << 20)
                                        .print("],\"counts\":{\"done\":120}}"));
  r = request_limited("action=metrics", kLimit);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nrunner_jobs{state=\"done\"} 120\n"), std::string::npos);
  const std::string xs(1024, 'x');
  EXPECT_NE(r.out.find(agent_series("0" + xs.substr(1), "done", 1)), std::string::npos);
  EXPECT_NE(r.out.find(agent_series("99" + xs.substr(2), "done", 1)), std::string::npos);
  EXPECT_EQ(r.out.find("agent=\"100"), std::string::npos);
  EXPECT_NE(r.out.find("\nrunner_jobs_other_agents{state=\"done\"} 20\n"), std::string::npos);
  expect_no_duplicate_series(r.out);
}

TEST_F(Metrics, BehindThePasswordLikeEveryAction) {
  listing("{\"ok\":true,\"jobs\":[],\"counts\":{}}");
  const std::string refused =
      "Status: 401 Unauthorized\r\n" + kJsonHdr + error_body("invalid node password");
  EXPECT_EQ(metrics({"BOT_PASSWORD=pw"}), refused);
  EXPECT_EQ(metrics({"BOT_PASSWORD=pw", "HTTP_AUTHORIZATION=Bearer wrong"}), refused);
  const std::string ok = metrics({"BOT_PASSWORD=pw", "HTTP_AUTHORIZATION=Bearer pw"});
  EXPECT_EQ(ok.rfind(kMetricsHdr + kUpHelp + "runner_up 1\n", 0), 0u) << ok;
  // Any method; the answer does not depend on it.
  EXPECT_EQ(post("action=metrics").out, metrics());
}

}  // namespace
}  // namespace cgi
