// action=metrics: the job list document summed up for a monitoring system.
#include <string>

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
      "first 100 are summed as \"other\".\n"
      "# TYPE runner_jobs_by_agent gauge\n"
      "runner_jobs_by_agent{agent=\"q\\\"uote\\\\back\\nline\",state=\"queue\"} 1\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"queue\"} 1\n"
      "runner_jobs_by_agent{agent=\"bee\",state=\"running\"} 2\n"
      "runner_jobs_by_agent{agent=\"\",state=\"failed\"} 1\n"
      "runner_jobs_by_agent{agent=\"\xc3\xa9t\xc3\xa9\",state=\"done\"} 1\n"
      "# HELP runner_listing_bytes Size of the job list document read.\n"
      "# TYPE runner_listing_bytes gauge\n"
      "runner_listing_bytes " +
      std::to_string(doc.size()) +
      "\n"
      "# HELP runner_info The plugin's version.\n"
      "# TYPE runner_info gauge\n"
      "runner_info{version=\"0.1.0\"} 1\n";
  EXPECT_EQ(metrics(), expected);
}

TEST_F(Metrics, AtMostAHundredAgentsTheRestAsOther) {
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
  EXPECT_NE(out.find("runner_jobs_by_agent{agent=\"other\",state=\"done\"} 3\n"
                     "# HELP runner_listing_bytes"),
            std::string::npos);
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
