// The simulator, alone and under fire from concurrent kills, jumps and
// listings.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "runner_harness.h"

namespace rt {
namespace {

using namespace std::chrono_literals;

// The simulator's change lines: verb -> ids, in order.
std::map<std::string, std::vector<std::string>> changes(const std::string& out) {
  std::map<std::string, std::vector<std::string>> by_verb;
  std::istringstream in(out);
  std::string verb, id;
  while (in >> verb >> id) by_verb[verb].push_back(id);
  return by_verb;
}

std::string state_of(const fs::path& home, const std::string& id) {
  auto states = records_on_disk(home)[id];
  return states.size() == 1 ? states[0] : "?";
}

// Every record in exactly one state directory, every job file beside its
// record, no temp file left behind.
void expect_home_consistent(const fs::path& home) {
  auto records = records_on_disk(home);
  for (const auto& [id, states] : records) {
    EXPECT_EQ(states.size(), 1u) << id;
  }
  for (const auto& [id, states] : job_files_on_disk(home)) {
    auto it = records.find(id);
    ASSERT_NE(it, records.end()) << "files without a record: " << id;
    EXPECT_EQ(states, it->second) << id;
  }
  for (const auto& e : fs::recursive_directory_iterator(home / "jobs")) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(Simulate, StartsTheMostUrgentJobsWhileSlotsAreFree) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  for (auto [id, prio] : std::vector<std::pair<std::string, std::string>>{
           {"p2", "2"}, {"p9a", "9"}, {"p5", "5"}, {"p9b", "9"}, {"p0", "0"}}) {
    ASSERT_EQ(runner(home, {"submit", "--id", id, "--priority", prio}).exit_code, 0);
  }
  const std::vector<std::string> one_tick = {"simulate", "--ticks",   "1", "--slots",
                                             "2",        "--arrival", "0"};
  RunResult first = runner(home, one_tick);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "started p9a\nstarted p9b\n");

  Json doc = list_jobs(home);
  EXPECT_EQ(doc["counts"]["starting"], 2);
  EXPECT_EQ(doc["counts"]["queue"], 3);
  std::vector<std::string> queue_order;
  for (const auto& j : doc["jobs"]) {
    if (j["state"] != "queue") continue;
    queue_order.push_back(j["id"]);
    EXPECT_NE(j["why_queued"].get<std::string>().find("free slot"), std::string::npos);
  }
  EXPECT_EQ(queue_order, (std::vector<std::string>{"p5", "p2", "p0"}));
  for (std::string id : {"p9a", "p9b"}) {
    EXPECT_TRUE(fs::exists(home / "jobs" / "starting" / (id + ".log"))) << id;
  }

  RunResult second = runner(home, one_tick);
  EXPECT_EQ(second.out, "running p9a\nrunning p9b\n");
  EXPECT_EQ(list_jobs(home)["counts"]["running"], 2);
  expect_home_consistent(home);
}

TEST(Simulate, RunsJobsToTheirEnd) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  size_t seeded = records_on_disk(home).size();
  RunResult r =
      runner(home, {"simulate", "--ticks", "80", "--interval-ms", "1", "--arrival", "30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto by_verb = changes(r.out);
  for (const auto& [verb, ids] : by_verb) {
    EXPECT_TRUE(verb == "arrived" || verb == "started" || verb == "running" || verb == "done" ||
                verb == "failed")
        << verb;
  }
  EXPECT_FALSE(by_verb["started"].empty());
  EXPECT_FALSE(by_verb["done"].empty() && by_verb["failed"].empty());
  for (std::string verb : {"done", "failed"}) {
    for (const auto& id : by_verb[verb]) {
      EXPECT_EQ(state_of(home, id), verb) << id;
      std::string log = read_file(home / "jobs" / verb / (id + ".log"));
      EXPECT_NE(log.find("job finished: " + verb), std::string::npos) << id;
    }
  }
  for (const auto& id : by_verb["started"]) {
    EXPECT_NE(state_of(home, id), "queue") << id;
  }
  EXPECT_EQ(records_on_disk(home).size(), seeded + by_verb["arrived"].size());

  Json doc = list_jobs(home);
  EXPECT_LE(doc["counts"]["starting"].get<int>() + doc["counts"]["running"].get<int>(), 3);
  expect_home_consistent(home);
}

TEST(Simulate, StopsCleanlyOnSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    fs::path home = dir.path() / "home";
    seed(home);
    fs::path out = dir.path() / "sim.out", err = dir.path() / "sim.err";
    Background sim(RUNNER_BINARY, {"simulate", "--interval-ms", "20"}, home_env(home), out, err);
    // The first tick moves the starting jobs on and says so.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (read_file(out).empty() && sim.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(read_file(out).empty());
    EXPECT_EQ(sim.stop(sig), 0);
    EXPECT_NE(read_file(err).find("stopped after"), std::string::npos);
    expect_home_consistent(home);
  }
}

// Listings, kills and jumps from several processes at once while the
// simulator moves jobs every few milliseconds: no job may be lost,
// duplicated or half written.
TEST(Simulate, NothingLostUnderConcurrentControl) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  std::set<std::string> expected;
  for (const auto& [id, states] : records_on_disk(home)) expected.insert(id);

  fs::path out = dir.path() / "sim.out", err = dir.path() / "sim.err";
  Background sim(RUNNER_BINARY,
                 {"simulate", "--interval-ms", "15", "--arrival", "40", "--seed", "7"},
                 home_env(home), out, err);

  std::mutex mu;
  std::set<std::string> killed;
  std::vector<std::string> problems;
  std::atomic<int> kills_ok{0}, jumps_ok{0}, listings{0};
  auto deadline = std::chrono::steady_clock::now() + 5s;

  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    auto problem = [&](const std::string& what) {
      std::lock_guard<std::mutex> lock(mu);
      problems.push_back(what);
    };
    while (std::chrono::steady_clock::now() < deadline) {
      RunResult top = tool("kestrune-runner-top", home, {"--once", "--output-json"});
      if (top.exit_code != 0 || !top.err.empty()) problem("top: " + top.err);
      Json doc = Json::parse(top.out, nullptr, false);
      if (!doc.is_object() || doc["ok"] != true) {
        problem("top printed: " + top.out);
        continue;
      }
      ++listings;
      int sum = 0;
      for (const char* s : kStates) sum += doc["counts"][s].get<int>();
      if (sum != static_cast<int>(doc["jobs"].size())) problem("counts do not match jobs");
      std::set<std::string> ids;
      for (const auto& j : doc["jobs"]) {
        if (!ids.insert(j["id"].get<std::string>()).second) problem("listed twice: " + j.dump());
      }
      if (doc["jobs"].empty()) continue;

      // Half the time a job that can still change, where the races are.
      std::vector<std::string> open, all;
      for (const auto& j : doc["jobs"]) {
        all.push_back(j["id"]);
        if (!j.contains("outcome")) open.push_back(j["id"]);
      }
      const auto& pool = (!open.empty() && rng() % 2 == 0) ? open : all;
      std::string id = pool[rng() % pool.size()];
      bool do_kill = rng() % 2 == 0;
      RunResult r = do_kill ? tool("kestrune-runner-kill", home, {id, "--output-json"})
                            : tool("kestrune-runner-jump", home,
                                   {id, "--priority", std::to_string(rng() % 11), "--output-json"});
      Json answer = Json::parse(r.out, nullptr, false);
      if (!answer.is_object() || !answer["ok"].is_boolean() || !r.err.empty()) {
        problem((do_kill ? "kill: " : "jump: ") + r.out + r.err);
        continue;
      }
      if (answer["ok"] != (r.exit_code == 0)) problem("exit status and answer differ: " + r.out);
      if (answer["ok"] == true) {
        if (do_kill) {
          ++kills_ok;
          std::lock_guard<std::mutex> lock(mu);
          killed.insert(id);
        } else {
          ++jumps_ok;
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < 4; ++i) workers.emplace_back(worker, 1000 + i);
  for (auto& t : workers) t.join();
  ASSERT_EQ(sim.stop(SIGTERM), 0);

  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first: " << problems.front();
  EXPECT_GT(listings.load(), 0);
  EXPECT_GT(kills_ok.load(), 0);
  EXPECT_GT(jumps_ok.load(), 0);

  auto by_verb = changes(read_file(out));
  for (const auto& id : by_verb["arrived"]) EXPECT_TRUE(expected.insert(id).second) << id;
  auto records = records_on_disk(home);
  std::set<std::string> on_disk;
  for (const auto& [id, states] : records) on_disk.insert(id);
  EXPECT_EQ(on_disk, expected);
  expect_home_consistent(home);

  for (const auto& id : killed) EXPECT_EQ(state_of(home, id), "killed") << id;
  for (std::string verb : {"done", "failed"}) {
    for (const auto& id : by_verb[verb]) EXPECT_EQ(state_of(home, id), verb) << id;
  }
}

}  // namespace
}  // namespace rt
