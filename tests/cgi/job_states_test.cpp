// action=jobs&states=: the job list with only the jobs of the states
// named, checked against the whole listing filtered by another JSON
// library (nlohmann/json).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cgi_harness.h"

namespace cgi {
namespace {

// What the plugin holds of one job while its state is unknown.
constexpr size_t kCap = 64 * 1024;

const char* const kStates[] = {"queue", "starting", "running", "done", "failed", "killed"};

const std::string kNotAvailable = error_body("kestrune-runner-top not available on this node");

// Whether a job of the listing stays when `states` (a list of names, as
// the query gives it) is asked for: as the page reads it, an object whose
// "state" is a string is shown only when that string is one asked for;
// anything else, and a job longer than the cap, is left as it is.
bool stays(const std::string& job, const std::vector<std::string>& states) {
  if (job.size() > kCap) return true;
  const nlohmann::json j = nlohmann::json::parse(job);
  if (!j.is_object()) return true;
  const auto state = j.find("state");
  if (state == j.end() || !state->is_string()) return true;
  for (const std::string& s : states) {
    if (state->get<std::string>() == s) return true;
  }
  return false;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> names;
  for (size_t at = 0;;) {
    const size_t comma = list.find(',', at);
    names.push_back(list.substr(at, comma - at));
    if (comma == std::string::npos) return names;
    at = comma + 1;
  }
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string all;
  for (size_t i = 0; i < parts.size(); ++i) all += (i ? sep : "") + parts[i];
  return all;
}

std::string job(const std::string& id, const std::string& state_field) {
  return "{\"id\":\"" + id + "\"," + state_field + ",\"agent\":\"a\",\"priority\":5}";
}
std::string in_state(const std::string& id, const std::string& state) {
  return job(id, "\"state\":\"" + state + "\"");
}

// A job of exactly `size` bytes in state done.
std::string done_of_size(size_t size) {
  const std::string start = "{\"state\":\"done\",\"agent\":\"";
  return start + std::string(size - start.size() - 2, 'a') + "\"}";
}

// The body with its "left_out" member (the last of the top-level object,
// when a job was left out) taken off, and what that member said.
struct LeftOut {
  std::string body;
  long long jobs = 0;  // -1: no member
  std::string digest;
};
LeftOut split_left_out(const std::string& body) {
  const std::string key = ",\"left_out\":{\"jobs\":";
  const size_t at = body.rfind(key);
  if (at == std::string::npos) return {body, -1, ""};
  const size_t end = body.find('}', at) + 1;
  const nlohmann::json m = nlohmann::json::parse("{" + body.substr(at + 1, end - at - 1) + "}");
  return {body.substr(0, at) + body.substr(end), m["left_out"]["jobs"].get<long long>(),
          m["left_out"]["digest"].get<std::string>()};
}

class JobStates : public CgiTest {
 protected:
  void listing(const std::string& doc) { write_stub("kestrune-runner-top", Stub().print(doc)); }
};

TEST_F(JobStates, ListingsFilteredAsTheReferenceFiltersThem) {
  struct Case {
    const char* name;
    std::vector<std::string> jobs;
    std::string states;
    // The spacing: after "[", between jobs (around the comma), before "]".
    std::string lead = "", sep = ",", trail = "";
  };
  const std::vector<std::string> mixed = {
      in_state("1", "queue"), in_state("2", "starting"), in_state("3", "running"),
      in_state("4", "done"),  in_state("5", "failed"),   in_state("6", "killed"),
      in_state("7", "queue"), in_state("8", "done"),     in_state("9", "running")};
  const std::vector<std::string> hostile = {
      // The last "state" counts, as JSON.parse takes it.
      job("dup1", "\"state\":\"queue\",\"state\":\"done\""),
      job("dup2", "\"state\":\"done\",\"state\":\"queue\""),
      job("dup3", "\"state\":\"done\",\"state\":7"),
      // Keys and values compared unescaped.
      job("esc1", "\"st\\u0061te\":\"done\""),
      job("esc2", "\"state\":\"\\u0071ueue\""),
      job("esc3", "\"state\":\"d\\u006fne\",\"n\\u0000\":\"\\ud83d\\ude00\""),
      // Only the job's own fields count.
      job("nest1", "\"state\":\"done\",\"sub\":{\"state\":\"queue\",\"jobs\":[1]}"),
      job("nest2", "\"state\":\"queue\",\"sub\":{\"state\":\"done\"},\"jobs\":[{\"state\":\"d\"}]"),
      // No string state: they stay.
      "{\"id\":\"nostate\"}",
      job("num", "\"state\":3"),
      job("null", "\"state\":null"),
      job("arr", "\"state\":[\"done\"]"),
      // Names of no state are no state asked for.
      job("paused", "\"state\":\"paused\""),
      job("empty", "\"state\":\"\""),
      job("long", "\"state\":\"" + std::string(3000, 'q') + "\""),
      // Elements that are not jobs stay.
      "17",
      "\"done\"",
      "null",
      "[{\"state\":\"done\"}]",
      "{}",
      // A job with a long field, within the cap and past it.
      job("big", "\"state\":\"done\",\"log\":\"" + std::string(60000, 'l') + "\""),
      done_of_size(kCap),
      done_of_size(kCap + 1),
      job("huge", "\"state\":\"done\",\"log\":\"" + std::string(3'000'000, 'h') + "\""),
  };
  const Case cases[] = {
      {"each state", mixed, "queue"},
      {"three", mixed, "queue,starting,running"},
      {"all six", mixed, "queue,starting,running,done,failed,killed"},
      {"given twice", mixed, "done,done,killed"},
      {"the first dropped", mixed, "starting,running"},
      {"the last dropped", mixed, "queue,done"},
      {"none stays", mixed, "killed"},
      {"none to filter", {}, "queue"},
      {"one that stays", {in_state("1", "queue")}, "queue"},
      {"one that goes", {in_state("1", "queue")}, "done"},
      {"pretty", mixed, "running", "\n    ", ",\n    ", "\n  "},
      {"pretty, the first stays", mixed, "queue", "\n    ", ",\n    ", "\n  "},
      {"spaced commas", mixed, "done", " ", " , ", " "},
      {"hostile", hostile, "queue"},
      {"hostile, other states", hostile, "done,running"},
      {"hostile, pretty", hostile, "queue", "\n\t", "\r\n\t,\t", "\n"},
  };
  const std::string head =
      "{\"ok\":true,\"counts\":{\"queue\":2,\"starting\":1,\"running\":2,\"done\":2,"
      "\"failed\":1,\"killed\":1},\"jobs\":[";
  const std::string tail = "],\"now\":1767225600}\n";
  for (const Case& c : cases) {
    const std::string inner = c.lead + join(c.jobs, c.sep) + c.trail;
    const std::string doc = head + inner + tail;
    listing(doc);
    const std::vector<std::string> names = split(c.states);
    std::vector<std::string> kept;
    for (const std::string& j : c.jobs) {
      if (stays(j, names)) kept.push_back(j);
    }
    for (const char* query : {"action=jobs&states=", "states=", "action=&states="}) {
      const std::string q = query == std::string("states=") ? "format=json&states=" + c.states
                                                            : std::string(query) + c.states;
      Result r = request(q);
      EXPECT_EQ(r.exit_code, 0);
      ASSERT_EQ(r.out.compare(0, kJsonHdr.size(), kJsonHdr), 0) << c.name;
      const LeftOut left = split_left_out(r.out.substr(kJsonHdr.size()));
      const std::string& body = left.body;
      // How many were left out, told last, and only when there were some.
      if (kept.size() == c.jobs.size()) {
        EXPECT_EQ(left.jobs, -1) << c.name;
      } else {
        EXPECT_EQ(left.jobs, static_cast<long long>(c.jobs.size() - kept.size())) << c.name;
        EXPECT_EQ(left.digest.size(), 16u) << c.name;
        // The top-level object's last member.
        const std::string member = ",\"left_out\":{\"jobs\":" + std::to_string(left.jobs) +
                                   ",\"digest\":\"" + left.digest + "\"}";
        EXPECT_EQ(r.out.substr(r.out.size() - member.size() - 2), member + "}\n") << c.name;
      }
      // Everything around the jobs is as printed, counts and all.
      ASSERT_GE(body.size(), head.size() + tail.size()) << c.name;
      EXPECT_EQ(body.substr(0, head.size()), head) << c.name;
      EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << c.name;
      // The jobs that stay, byte for byte, in their order.
      size_t at = head.size();
      for (const std::string& k : kept) {
        const size_t found = body.find(k, at);
        ASSERT_NE(found, std::string::npos) << c.name << ": " << k.substr(0, 80);
        at = found + k.size();
      }
      // The same value as the whole listing with the others taken out.
      nlohmann::json want = nlohmann::json::parse(doc);
      want["jobs"] = nlohmann::json::array();
      for (const std::string& k : kept) want["jobs"].push_back(nlohmann::json::parse(k));
      EXPECT_EQ(nlohmann::json::parse(body), want) << c.name;
      if (c.sep == ",") {
        EXPECT_EQ(body, head + join(kept, ",") + tail) << c.name;
      }
      if (kept.size() == c.jobs.size()) {
        EXPECT_EQ(body, doc) << c.name;
      }
    }
  }
}

// The digest of what was left out: the same while the jobs left out are
// the same bytes in the same places, whatever the jobs that stay do;
// another as soon as one of them changes, moves, comes or goes.
TEST_F(JobStates, TheDigestOfWhatWasLeftOut) {
  const std::string a = in_state("a", "done"), b = in_state("b", "failed");
  const std::string r1 = in_state("r", "running"), q = in_state("q", "queue");
  const std::string r2 = job("r", "\"state\":\"running\",\"duration_s\":99");
  auto digest_of = [&](const std::vector<std::string>& jobs, const std::string& counts) {
    listing("{\"ok\":true,\"jobs\":[" + join(jobs, ",") + "],\"counts\":" + counts + "}\n");
    const LeftOut left = split_left_out(
        request("action=jobs&states=queue,starting,running").out.substr(kJsonHdr.size()));
    return std::to_string(left.jobs) + ":" + left.digest;
  };
  const std::string base = digest_of({a, r1, b, q}, "{}");
  struct Case {
    const char* name;
    std::vector<std::string> jobs;
    std::string counts;
    bool same;
  };
  const Case cases[] = {
      {"a job in play changed", {a, r2, b, q}, "{}", true},
      {"another job in play", {a, in_state("s", "starting"), b, q}, "{}", true},
      {"the counts changed", {a, r1, b, q}, "{\"done\":1}", true},
      {"a job left out, one more space", {job("a", "\"state\":\"done\" "), r1, b, q}, "{}", false},
      {"a job left out, one more field",
       {job("a", "\"state\":\"done\",\"x\":1"), r1, b, q},
       "{}",
       false},
      {"a job left out moved", {r1, a, b, q}, "{}", false},
      {"two swapped", {b, r1, a, q}, "{}", false},
      {"one more left out", {a, r1, b, q, in_state("c", "killed")}, "{}", false},
      {"one fewer", {a, r1, q}, "{}", false},
      {"a job ended", {a, in_state("r", "done"), b, q}, "{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest_of(c.jobs, c.counts) == base, c.same) << c.name;
  }
}

TEST_F(JobStates, ListingsTheReaderCannotFollowGoOutAsPrinted) {
  const std::string q = in_state("q", "queue");
  const std::string d = in_state("d", "done");
  const std::string head = "{\"ok\":true,\"jobs\":[";
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* name;
    std::string doc;
    std::string want;  // the body
  };
  const Case cases[] = {
      {"not JSON", "runner: not running\n", "runner: not running\n"},
      {"an error document", "{\"ok\":false,\"error\":\"busy\"}\n",
       "{\"ok\":false,\"error\":\"busy\"}\n"},
      {"jobs not an array", "{\"ok\":true,\"jobs\":{\"a\":" + d + "}}",
       "{\"ok\":true,\"jobs\":{\"a\":" + d + "}}"},
      {"an array at the top", "[" + d + "," + q + "]\n", "[" + d + "," + q + "]\n"},
      {"truncated in a job", head + d + "," + q + "," + d.substr(0, 20),
       head + q + "," + d.substr(0, 20)},
      {"truncated in the spacing", head + q + "," + d + ",  ", head + q + ",  "},
      {"garbage after", head + d + "," + q + "]}\nwarning: slow\n",
       head + q + "]}\nwarning: slow\n"},
      // Nested deeper than the reader follows: from that job on as printed.
      {"deep nesting", head + d + ",{\"state\":\"done\",\"x\":" + deep + "}," + d + "]}",
       head + "{\"state\":\"done\",\"x\":" + deep + "}," + d + "]}"},
      {"a string not ended",
       head + d + ",{\"state\":\"done\",\"log\":\"" + std::string(200000, 'x'),
       head + "{\"state\":\"done\",\"log\":\"" + std::string(200000, 'x')},
  };
  for (const Case& c : cases) {
    listing(c.doc);
    Result r = request("action=jobs&states=queue");
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.compare(0, kJsonHdr.size(), kJsonHdr), 0) << c.name;
    EXPECT_EQ(split_left_out(r.out.substr(kJsonHdr.size())).body, c.want) << c.name;
  }
}

TEST_F(JobStates, BadStates) {
  listing("{\"ok\":true,\"jobs\":[]}");
  // All six with their commas written %2C are 51 bytes; the value may
  // take 63.
  const std::string six = "queue%2Cstarting%2Crunning%2Cdone%2Cfailed%2Ckilled";
  ASSERT_EQ(six.size(), 51u);
  const std::string at_cap = six + "%2Cdone,done";     // 63 bytes
  const std::string past_cap = six + "%2Cqueue,done";  // 64 bytes
  ASSERT_EQ(at_cap.size(), 63u);
  ASSERT_EQ(past_cap.size(), 64u);
  EXPECT_EQ(request("action=jobs&states=" + six).out, kJsonHdr + "{\"ok\":true,\"jobs\":[]}");
  EXPECT_EQ(request("action=jobs&states=" + at_cap).out, kJsonHdr + "{\"ok\":true,\"jobs\":[]}");
  for (const std::string& bad :
       {past_cap, std::string(""), std::string("queue,"), std::string(",queue"),
        std::string("queue,,done"), std::string("Queue"), std::string("queue+"),
        std::string("queue%2C%20done"), std::string("queue%00"), std::string("paused"),
        std::string("queue;done"), std::string(200, 'q')}) {
    Result r = request("action=jobs&states=" + bad);
    EXPECT_EQ(r.out, json_error("bad states")) << bad;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(JobStates, ToolFailuresAsWithoutStates) {
  // Nothing printed, no tool, a tool that ends past its time after
  // printing part of the list: the same answers as the plain listing.
  write_stub("kestrune-runner-top", Stub().exit_with(0));
  EXPECT_EQ(request("action=jobs&states=queue").out, kJsonHdr + kNotAvailable);
  remove_tool("kestrune-runner-top");
  EXPECT_EQ(request("action=jobs&states=queue").out, kJsonHdr + kNotAvailable);
  // A tool that printed something and failed still answers.
  write_stub("kestrune-runner-top",
             Stub().print("{\"jobs\":[" + in_state("d", "done") + "]}").exit_with(3));
  EXPECT_EQ(split_left_out(request("action=jobs&states=queue").out).body,
            kJsonHdr + "{\"jobs\":[]}");
  write_stub(
      "kestrune-runner-top",
      Stub().print("{\"jobs\":[" + in_state("d", "done") + "," + in_state("q", "queue")).hang());
  Result r = request("action=jobs&states=queue", {"QZ_TOOL_TIMEOUT=1"});
  EXPECT_EQ(r.out, kJsonHdr + "{\"jobs\":[" + in_state("q", "queue") + kNotAvailable);
}

TEST_F(JobStates, LongListingsInLittleMemory) {
  ONLY_ON_POSIX("the memory limit is RLIMIT_DATA");
  if (!memory_limit_applies()) GTEST_SKIP() << "no memory limit under a checker or sanitizer";
  // The plugin and the stub tool it starts, each held to 16 MiB of data,
  // while the tool prints 60 MB of jobs that go and a 40 MB one that
  // stays, past the cap.
  const std::string head = "{\"ok\":true,\"jobs\":[";
  const std::string big = "{\"state\":\"done\",\"agent\":\"";
  write_stub("kestrune-runner-top", Stub()
                                        .print(head)
                                        .jobs(2000, 30000)
                                        .print("," + big)
                                        .fill(40'000'000, 'b')
                                        .print("\"}],\"counts\":{\"done\":2001}}"));
  Result r = request_limited("action=jobs&states=queue,running", 16u << 20);
  EXPECT_EQ(r.exit_code, 0);
  const LeftOut left = split_left_out(r.out);
  EXPECT_EQ(left.jobs, 2000);
  EXPECT_TRUE(left.body == kJsonHdr + head + big + std::string(40'000'000, 'b') +
                               "\"}],\"counts\":{\"done\":2001}}");
}

}  // namespace
}  // namespace cgi
