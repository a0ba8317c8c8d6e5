#include "job_tally.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace pr {
namespace {

constexpr int kStarting = 1;
constexpr int kDone = 3;
constexpr int kKilled = 5;

struct Job {
  int state;
  std::string name;
};

// `n` agents of one job each, "agent-0" on, all of `state`.
std::vector<Job> distinct(size_t n, int state) {
  std::vector<Job> jobs;
  for (size_t i = 0; i < n; ++i) jobs.push_back({state, "agent-" + std::to_string(i)});
  return jobs;
}

std::vector<Job> operator+(std::vector<Job> a, const std::vector<Job>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The agent's jobs of `state`, or -1 when it has no series of its own.
int64_t jobs_of(const JobTally& t, const std::string& name, int state) {
  for (size_t a = 0; a < t.agent_count(); ++a) {
    const AgentJobs& agent = t.agent(a);
    if (std::string(agent.name, agent.len) == name) return static_cast<int64_t>(agent.jobs[state]);
  }
  return -1;
}

TEST(JobTally, AgentsPastTheLimitAreSummedAndEqualNamesAreOne) {
  const std::string cap(kMaxTextBytes, 'n');
  const std::string cap_other = cap.substr(0, kMaxTextBytes - 1) + "m";
  struct Probe {
    std::string name;
    int state;
    int64_t jobs;  // -1: no series of its own
  };
  struct Case {
    const char* what;
    std::vector<Job> jobs;
    size_t agents;
    std::array<uint64_t, kJobStateCount> other;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"nothing", {}, 0, {}, {}},
      {"the limit exactly",
       distinct(kMaxAgents, kDone),
       kMaxAgents,
       {},
       {{"agent-0", kDone, 1}, {"agent-99", kDone, 1}}},
      {"one past the limit",
       distinct(kMaxAgents + 1, kDone),
       kMaxAgents,
       {0, 0, 0, 1, 0, 0},
       {{"agent-99", kDone, 1}, {"agent-100", kDone, -1}}},
      {"a known agent past the limit keeps its own series",
       distinct(kMaxAgents, kDone) + std::vector<Job>{{kRunning, "agent-0"}},
       kMaxAgents,
       {},
       {{"agent-0", kRunning, 1}, {"agent-0", kDone, 1}}},
      {"the rest summed per state, whatever their names",
       distinct(kMaxAgents, kDone) +
           std::vector<Job>{
               {kQueue, "late"}, {kQueue, "late"}, {kKilled, "later"}, {kQueue, "agent-0"}},
       kMaxAgents,
       {2, 0, 0, 0, 0, 1},
       {{"late", kQueue, -1}, {"agent-0", kQueue, 1}}},
      {"one name in several states is one agent",
       {{kQueue, "a"}, {kRunning, "a"}, {kRunning, "a"}, {kKilled, "a"}},
       1,
       {},
       {{"a", kQueue, 1}, {"a", kStarting, 0}, {"a", kRunning, 2}, {"a", kKilled, 1}}},
      {"names are compared byte for byte",
       {{kDone, "a"}, {kDone, "a "}, {kDone, "A"}, {kDone, ""}, {kDone, ""}},
       4,
       {},
       {{"a", kDone, 1}, {"a ", kDone, 1}, {"A", kDone, 1}, {"", kDone, 2}}},
      {"names as long as kept, equal or not in their last byte",
       {{kDone, cap}, {kDone, cap}, {kDone, cap_other}},
       2,
       {},
       {{cap, kDone, 2}, {cap_other, kDone, 1}}},
  };
  for (const Case& c : cases) {
    JobTally t;
    for (const Job& j : c.jobs) t.add(j.state, j.name.data(), j.name.size());
    EXPECT_EQ(t.agent_count(), c.agents) << c.what;
    for (int s = 0; s < kJobStateCount; ++s)
      EXPECT_EQ(t.other(s), c.other[s]) << c.what << " " << s;
    for (const Probe& p : c.probes) {
      EXPECT_EQ(jobs_of(t, p.name, p.state), p.jobs) << c.what << ": " << p.name.substr(0, 20);
    }
  }
}

TEST(JobTally, AgentsKeepTheOrderTheyFirstAppearIn) {
  JobTally t;
  const char* names[] = {"zeta", "alpha", "zeta", "mid", "alpha"};
  for (const char* n : names) t.add(kDone, n, std::strlen(n));
  ASSERT_EQ(t.agent_count(), 3u);
  EXPECT_EQ(std::string(t.agent(0).name, t.agent(0).len), "zeta");
  EXPECT_EQ(std::string(t.agent(1).name, t.agent(1).len), "alpha");
  EXPECT_EQ(std::string(t.agent(2).name, t.agent(2).len), "mid");
}

TEST(JobTally, ClearForgetsAgentsAndTheRest) {
  // A job list whose "jobs" is given twice counts the last one only.
  JobTally t;
  for (const Job& j : distinct(kMaxAgents + 3, kQueue))
    t.add(j.state, j.name.data(), j.name.size());
  t.clear();
  EXPECT_EQ(t.agent_count(), 0u);
  for (int s = 0; s < kJobStateCount; ++s) EXPECT_EQ(t.other(s), 0u);
  t.add(kRunning, "agent-100", 9);
  ASSERT_EQ(t.agent_count(), 1u);
  EXPECT_EQ(jobs_of(t, "agent-100", kRunning), 1);
  EXPECT_EQ(jobs_of(t, "agent-100", kQueue), 0);
}

}  // namespace
}  // namespace pr
