#include "job_tally.h"

#include <cstring>

namespace pr {

namespace {

uint64_t name_hash(const char* s, size_t len) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  return h;
}

}  // namespace

int job_state_index(const char* s, size_t len) {
  for (int i = 0; i < kJobStateCount; ++i) {
    if (len == std::strlen(kJobStates[i]) && std::memcmp(s, kJobStates[i], len) == 0) return i;
  }
  return -1;
}

void JobTally::add(int state, const char* name, size_t len) {
  const uint64_t h = name_hash(name, len);
  for (size_t a = 0; a < agent_count_; ++a) {
    AgentJobs& agent = agents_[a];
    if (agent.hash == h && agent.len == len && std::memcmp(agent.name, name, len) == 0) {
      ++agent.jobs[state];
      return;
    }
  }
  if (agent_count_ < kMaxAgents) {
    AgentJobs& agent = agents_[agent_count_++];
    std::memcpy(agent.name, name, len);
    agent.len = len;
    agent.hash = h;
    for (uint64_t& n : agent.jobs) n = 0;
    ++agent.jobs[state];
  } else {
    ++other_[state];
  }
}

void JobTally::clear() {
  agent_count_ = 0;
  for (uint64_t& n : other_) n = 0;
}

}  // namespace pr
