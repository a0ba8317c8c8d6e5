// The jobs of a job list counted per agent and state: the first agents
// each on their own, in the order they first appear, the rest summed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json_stream.h"

namespace pr {

// The six job states, in the order their series are written.
inline constexpr int kJobStateCount = 6;
inline constexpr const char* kJobStates[kJobStateCount] = {"queue", "starting", "running",
                                                           "done",  "failed",   "killed"};
inline constexpr int kQueue = 0;
inline constexpr int kRunning = 2;

// The state's index in kJobStates, -1 for any other text.
int job_state_index(const char* s, size_t len);

// At most this many agents get series of their own; the jobs of the rest
// are summed in a family of their own, runner_jobs_other_agents, so that
// no agent's name can meet them.
inline constexpr size_t kMaxAgents = 100;

// One agent's jobs. Its name is as the reader kept it (cut to
// kMaxTextBytes), which is how it reads in its label.
struct AgentJobs {
  char name[kMaxTextBytes];
  size_t len;
  uint64_t hash;
  uint64_t jobs[kJobStateCount];
};

class JobTally {
 public:
  // Counts one job of `state` (an index in kJobStates) for the agent
  // named `name` (at most kMaxTextBytes bytes; empty for a job without
  // one). Names the same byte for byte are one agent.
  void add(int state, const char* name, size_t len);

  // Forgets every job counted.
  void clear();

  size_t agent_count() const { return agent_count_; }
  const AgentJobs& agent(size_t i) const { return agents_[i]; }
  // The jobs of `state` of the agents past the first kMaxAgents, summed.
  uint64_t other(int state) const { return other_[state]; }

 private:
  // Set when the agent is first seen: the hundred slots are left
  // untouched (and take no memory) until then.
  AgentJobs agents_[kMaxAgents];
  size_t agent_count_ = 0;
  uint64_t other_[kJobStateCount] = {};
};

}  // namespace pr
