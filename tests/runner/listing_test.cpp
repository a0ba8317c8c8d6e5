// The job list document of `top --once --output-json`, and how the
// program is started.
#include <gtest/gtest.h>

#include <set>

#include "runner_harness.h"

namespace rt {
namespace {

TEST(RunnerStart, WithoutAHomeEveryCommandRefusesAndTopPrintsNothing) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  const std::string bin = RUNNER_BIN_DIR;
  const std::vector<Case> cases = {
      {bin + "/kestrune-runner-top", {"--once", "--output-json"}},
      {bin + "/kestrune-runner-kill", {"j1", "--output-json"}},
      {bin + "/kestrune-runner-jump", {"j1", "--priority", "3", "--output-json"}},
      {RUNNER_BINARY, {"seed"}},
      {RUNNER_BINARY, {"simulate", "--ticks", "1"}},
  };
  for (const auto& c : cases) {
    for (std::string home_var : {"", "QZ_RUNNER_HOME="}) {
      SCOPED_TRACE(c.program + (home_var.empty() ? " (unset)" : " (empty)"));
      std::vector<std::string> env = home_env({});
      if (!home_var.empty()) env.push_back(home_var);
      RunResult r = run_process(c.program, c.args, env);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_NE(r.err.find("QZ_RUNNER_HOME"), std::string::npos) << r.err;
      if (c.program.ends_with("-top")) {
        EXPECT_EQ(r.out, "");
      }
    }
  }
}

TEST(RunnerStart, ToolLinksAndSubcommandsAreTheSameProgram) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  RunResult by_link = tool("kestrune-runner-top", home, {"--once", "--output-json"});
  RunResult by_arg = runner(home, {"top", "--once", "--output-json"});
  Json a = parse_answer(by_link), b = parse_answer(by_arg);
  ASSERT_EQ(a["jobs"].size(), b["jobs"].size());
  for (size_t i = 0; i < a["jobs"].size(); ++i) EXPECT_EQ(a["jobs"][i]["id"], b["jobs"][i]["id"]);

  // A link's name wins over a first argument that names another command.
  Json killed = parse_answer(tool("kestrune-runner-kill", home, {"top", "--output-json"}));
  EXPECT_EQ(killed["ok"], false);
  EXPECT_NE(killed["error"].get<std::string>().find("top"), std::string::npos);

  EXPECT_EQ(runner(home, {"frobnicate"}).exit_code, 2);
  EXPECT_EQ(runner(home, {"top", "--no-such-option"}).exit_code, 2);
}

TEST(Listing, HomeThatDoesNotExistYetListsNoJobs) {
  TempDir dir;
  fs::path home = dir.path() / "not-yet";
  Json doc = list_jobs(home);
  EXPECT_EQ(doc["ok"], true);
  EXPECT_TRUE(doc["jobs"].is_array());
  EXPECT_TRUE(doc["jobs"].empty());
  for (const char* s : kStates) EXPECT_EQ(doc["counts"][s], 0) << s;
  EXPECT_FALSE(fs::exists(home));
}

TEST(Listing, SeededHomeDocumentIsConsistent) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  Json doc = list_jobs(home);
  ASSERT_EQ(doc["ok"], true);
  const Json& jobs = doc["jobs"];
  ASSERT_TRUE(jobs.is_array());

  std::map<std::string, int> tally;
  std::set<std::string> ids;
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.dump());
    ASSERT_TRUE(j["id"].is_string());
    EXPECT_TRUE(ids.insert(j["id"].get<std::string>()).second) << "listed twice";
    ASSERT_TRUE(j["state"].is_string());
    ++tally[j["state"].get<std::string>()];
    EXPECT_TRUE(j["agent"].is_string());
    EXPECT_TRUE(j["repo"].is_string());
    ASSERT_TRUE(j["priority"].is_number_integer());
    EXPECT_GE(j["priority"].get<int>(), 0);
    EXPECT_LE(j["priority"].get<int>(), 10);
    ASSERT_TRUE(j["duration_s"].is_number_integer());
    EXPECT_GE(j["duration_s"].get<long long>(), 0);
    bool finished = j["state"] == "done" || j["state"] == "failed" || j["state"] == "killed";
    EXPECT_EQ(j.contains("outcome"), finished);
    if (finished) {
      EXPECT_EQ(j["outcome"], j["state"]);
      EXPECT_FALSE(j["reason"].get<std::string>().empty());
    }
    if (j["state"] != "queue") {
      EXPECT_FALSE(j.contains("why_queued"));
    }
  }
  ASSERT_TRUE(doc["counts"].is_object());
  EXPECT_EQ(doc["counts"].size(), 6u);
  for (const char* s : kStates) {
    EXPECT_EQ(doc["counts"][s], tally[s]) << s;
    EXPECT_GT(tally[s], 0) << "the sample has every state: " << s;
  }

  // The listing is the records on disk, no more and no less.
  auto disk = records_on_disk(home);
  ASSERT_EQ(disk.size(), jobs.size());
  for (const auto& j : jobs) {
    auto it = disk.find(j["id"].get<std::string>());
    ASSERT_NE(it, disk.end());
    EXPECT_EQ(it->second, std::vector<std::string>{j["state"].get<std::string>()});
  }

  bool some_why = false;
  for (const auto& j : jobs) some_why = some_why || j.contains("why_queued");
  EXPECT_TRUE(some_why);
}

TEST(Listing, OrderIsNowThenNextThenNewestFinished) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  // Two queued jobs that tie on priority: the older one starts first.
  ASSERT_EQ(runner(home, {"submit", "--id", "tie-a", "--priority", "7"}).exit_code, 0);
  ASSERT_EQ(runner(home, {"submit", "--id", "tie-b", "--priority", "7"}).exit_code, 0);
  Json jobs = list_jobs(home)["jobs"];

  auto section = [](const Json& j) {
    std::string s = j["state"];
    if (s == "running" || s == "starting") return 0;
    if (s == "queue") return 1;
    return 2;
  };
  for (size_t i = 1; i < jobs.size(); ++i) {
    const Json& a = jobs[i - 1];
    const Json& b = jobs[i];
    SCOPED_TRACE(a.dump() + "\n" + b.dump());
    ASSERT_LE(section(a), section(b));
    if (section(a) != section(b)) continue;
    if (section(a) == 1) {
      EXPECT_GE(a["priority"].get<int>(), b["priority"].get<int>());
      EXPECT_EQ(a["position"].get<int>() + 1, b["position"].get<int>());
      if (a["priority"] == b["priority"]) {
        EXPECT_LE(a["created"], b["created"]);
      }
    } else if (section(a) == 2) {
      EXPECT_GE(a["ended"], b["ended"]);
    }
  }
  int pos_a = 0, pos_b = 0;
  for (const auto& j : jobs) {
    if (j["id"] == "tie-a") pos_a = j["position"];
    if (j["id"] == "tie-b") pos_b = j["position"];
  }
  EXPECT_GT(pos_a, 0);
  EXPECT_EQ(pos_b, pos_a + 1);
}

TEST(Listing, HostileNamesSurviveAsJson) {
  struct Case {
    std::string name;
    std::string expected;  // after a JSON round trip
  };
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<Case> cases = {
      {"quote\" and backslash\\", "quote\" and backslash\\"},
      {"line\nbreak\ttab\rcr", "line\nbreak\ttab\rcr"},
      {"ctl\x01\x1b[31mred\x7f", "ctl\x01\x1b[31mred\x7f"},
      {"</script><b>x</b>&amp;", "</script><b>x</b>&amp;"},
      {"zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x90\xA6",
       "zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x90\xA6"},
      {"bad\xFF\xFEutf8", "bad" + replacement + replacement + "utf8"},
      {"cut\xE6\x97", "cut" + replacement},
      {"\\u0000 not an escape", "\\u0000 not an escape"},
      {std::string(3000, 'x'), std::string(3000, 'x')},
  };
  TempDir dir;
  fs::path home = dir.path() / "home";
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    Json answer = parse_answer(runner(
        home, {"submit", "--agent", c.name, "--repo", c.name, "--why", c.name, "--output-json"}));
    ASSERT_EQ(answer["ok"], true);
    ids.push_back(answer["id"]);
  }
  Json doc = list_jobs(home);
  ASSERT_EQ(doc["ok"], true);
  ASSERT_EQ(doc["jobs"].size(), cases.size());
  EXPECT_EQ(doc["counts"]["queue"], cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Json job;
    for (const auto& j : doc["jobs"]) {
      if (j["id"] == ids[i]) job = j;
    }
    ASSERT_TRUE(job.is_object());
    EXPECT_EQ(job["agent"], cases[i].expected);
    EXPECT_EQ(job["repo"], cases[i].expected);
    EXPECT_EQ(job["why_queued"], cases[i].expected);
  }
}

}  // namespace
}  // namespace rt
