#include "slow_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pr {

namespace {

uint64_t mix(uint64_t h, const char* s, size_t len) {
  for (size_t i = 0; i < len; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001b3ULL;
  return h;
}

// The agent's length goes in first, so that ("ab", "c") and ("a", "bc")
// part at once; the names are still compared whole on a match.
uint64_t pair_hash(const char* agent, size_t agent_len, const char* repo, size_t repo_len) {
  uint64_t h = 0xcbf29ce484222325ULL;
  h = (h ^ agent_len) * 0x100000001b3ULL;
  return mix(mix(h, agent, agent_len), repo, repo_len);
}

}  // namespace

SlowJobs::SlowJobs()
    : pairs_(new Pair[kMaxPairs]),
      slots_(new uint16_t[kSlots]()),
      names_(new char[kMaxPairNameBytes]),
      done_(new double[kMaxPairs * kMaxUsualJobs]),
      running_(new double[kMaxJudgedRunning]),
      running_pair_(new uint16_t[kMaxJudgedRunning]) {}

SlowJobs::~SlowJobs() = default;

void SlowJobs::clear() {
  std::fill(slots_.get(), slots_.get() + kSlots, uint16_t{0});
  pair_count_ = 0;
  names_used_ = 0;
  chunks_used_ = 0;
  running_count_ = 0;
}

long SlowJobs::lookup(uint64_t h, const char* agent, size_t agent_len, const char* repo,
                      size_t repo_len, size_t* slot) const {
  for (size_t s = h & (kSlots - 1);; s = (s + 1) & (kSlots - 1)) {
    const uint16_t at = slots_[s];
    if (at == 0) {
      *slot = s;
      return -1;
    }
    const Pair& p = pairs_[at - 1];
    const char* name = names_.get() + p.name_at;
    if (p.hash == h && p.agent_len == agent_len && p.repo_len == repo_len &&
        std::memcmp(name, agent, agent_len) == 0 &&
        std::memcmp(name + agent_len, repo, repo_len) == 0) {
      return at - 1;
    }
  }
}

long SlowJobs::pair_of(const char* agent, size_t agent_len, const char* repo,
                       size_t repo_len) const {
  size_t slot = 0;
  return lookup(pair_hash(agent, agent_len, repo, repo_len), agent, agent_len, repo, repo_len,
                &slot);
}

long SlowJobs::find_or_add(const char* agent, size_t agent_len, const char* repo, size_t repo_len) {
  const uint64_t h = pair_hash(agent, agent_len, repo, repo_len);
  size_t slot = 0;
  const long found = lookup(h, agent, agent_len, repo, repo_len, &slot);
  if (found >= 0) return found;
  if (pair_count_ == kMaxPairs || agent_len + repo_len > kMaxPairNameBytes - names_used_) {
    return -1;
  }
  Pair& p = pairs_[pair_count_];
  p.hash = h;
  p.name_at = static_cast<uint32_t>(names_used_);
  p.agent_len = static_cast<uint16_t>(agent_len);
  p.repo_len = static_cast<uint16_t>(repo_len);
  p.done = 0;
  std::memcpy(names_.get() + names_used_, agent, agent_len);
  std::memcpy(names_.get() + names_used_ + agent_len, repo, repo_len);
  names_used_ += agent_len + repo_len;
  slots_[slot] = static_cast<uint16_t>(++pair_count_);
  return static_cast<long>(pair_count_ - 1);
}

void SlowJobs::add_done(const char* agent, size_t agent_len, const char* repo, size_t repo_len,
                        double seconds) {
  const long at = find_or_add(agent, agent_len, repo, repo_len);
  if (at < 0) return;
  Pair& p = pairs_[static_cast<size_t>(at)];
  if (p.done == kMaxUsualJobs) return;
  // A chunk per kChunk done jobs, taken in turn from one store: memory
  // grows with the durations kept, not with the pairs' room for them.
  if (p.done % kChunk == 0) p.chunk[p.done / kChunk] = static_cast<uint32_t>(chunks_used_++);
  done_[p.chunk[p.done / kChunk] * kChunk + p.done % kChunk] = seconds;
  ++p.done;
}

void SlowJobs::add_running(const char* agent, size_t agent_len, const char* repo, size_t repo_len,
                           double seconds) {
  if (running_count_ == kMaxJudgedRunning) return;
  const long at = find_or_add(agent, agent_len, repo, repo_len);
  if (at < 0) return;
  running_[running_count_] = seconds;
  running_pair_[running_count_] = static_cast<uint16_t>(at);
  ++running_count_;
}

bool SlowJobs::median(size_t p, double* out) const {
  const Pair& pair = pairs_[p];
  const size_t n = pair.done;
  if (n < kMinUsualJobs) return false;
  double v[kMaxUsualJobs];
  for (size_t i = 0; i < n; ++i) v[i] = done_[pair.chunk[i / kChunk] * kChunk + i % kChunk];
  double* mid = v + n / 2;
  std::nth_element(v, mid, v + n);
  if (n % 2 == 1) {
    *out = *mid;
  } else {
    // The lower middle is the largest of the half below; halves added so
    // that two durations near the largest double do not overflow.
    const double lower = *std::max_element(v, mid);
    *out = lower / 2 + *mid / 2;
  }
  return true;
}

SlowJobs::Verdict SlowJobs::judge() const {
  Verdict verdict;
  if (running_count_ == 0) return verdict;
  // Each pair's median once, NaN for a pair without one.
  double medians[kMaxPairs];
  for (size_t p = 0; p < pair_count_; ++p) {
    if (!median(p, &medians[p])) medians[p] = std::nan("");
  }
  for (size_t r = 0; r < running_count_; ++r) {
    const double m = medians[running_pair_[r]];
    const double d = running_[r];
    if (std::isnan(m) || !(d > kSlowFactor * m)) continue;
    ++verdict.slow;
    // A median of 0 s (jobs under a second) makes any slow job's ratio
    // infinite, which the exposition writes as +Inf.
    const double ratio = m > 0 ? d / m : HUGE_VAL;
    if (ratio > verdict.slowest_ratio) verdict.slowest_ratio = ratio;
  }
  return verdict;
}

}  // namespace pr
