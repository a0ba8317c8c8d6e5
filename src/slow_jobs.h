// Running jobs set against the usual time of their agent and repo: a
// running job is slow when it has run more than 3 times the median
// duration of the done jobs of the same agent and repo in the list, and at
// least 5 of those are listed. Read as the list streams by, in bounded
// memory: running jobs may come before or after the done jobs they are
// judged by, so both are kept, each up to a limit, and judged at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pr {

// At most this many agent-and-repo pairs get a median of their own, in the
// order their first running or done job appears. The rest share one
// "other" bucket: a median over unrelated pairs would call jobs slow for
// no reason, so the bucket keeps nothing and its running jobs are never
// judged.
inline constexpr size_t kMaxPairs = 1000;
// The pairs' names together (agent and repo, each as the reader keeps it,
// at most kMaxTextBytes): a pair whose names no longer fit goes to the
// other bucket too. 1000 pairs of two 1024-byte names would take 2 MiB on
// their own; real names are a few dozen bytes.
inline constexpr size_t kMaxPairNameBytes = 256 * 1024;
// The done jobs a pair's median is taken over: its first this many in list
// order, which are its newest, since the runner lists finished jobs newest
// first. Later ones are passed over.
inline constexpr size_t kMaxUsualJobs = 256;
// A pair with fewer done jobs than this has no usual time yet.
inline constexpr size_t kMinUsualJobs = 5;
// Running jobs kept to be judged at the end, the first in list order; the
// ones past it are not judged. A node runs a few dozen jobs at once.
inline constexpr size_t kMaxJudgedRunning = 16384;
// How many times its pair's median a running job must exceed to be slow.
inline constexpr double kSlowFactor = 3;

class SlowJobs {
 public:
  SlowJobs();
  ~SlowJobs();
  SlowJobs(const SlowJobs&) = delete;
  SlowJobs& operator=(const SlowJobs&) = delete;

  // A done job and a running job of the pair (agent, repo), each name at
  // most kMaxTextBytes bytes (empty when the job has none), and its
  // duration, a number of seconds >= 0.
  void add_done(const char* agent, size_t agent_len, const char* repo, size_t repo_len,
                double seconds);
  void add_running(const char* agent, size_t agent_len, const char* repo, size_t repo_len,
                   double seconds);

  // Forgets every job.
  void clear();

  struct Verdict {
    uint64_t slow = 0;         // running jobs judged slow
    double slowest_ratio = 0;  // the largest duration over median among them, 0 when none
  };
  Verdict judge() const;

  // The pairs with a bucket of their own, and the pair of (agent, repo):
  // its index, or -1 when it has none (never seen, or folded).
  size_t pair_count() const { return pair_count_; }
  long pair_of(const char* agent, size_t agent_len, const char* repo, size_t repo_len) const;
  // Pair `p`'s median over its kept done jobs; false when it has fewer than
  // kMinUsualJobs. Of an even count, the mean of the two middle ones.
  bool median(size_t p, double* out) const;
  // Running jobs kept to be judged.
  size_t running_kept() const { return running_count_; }

 private:
  static constexpr size_t kChunk = 16;  // done durations are kept in chunks of this many
  static constexpr size_t kChunksPerPair = kMaxUsualJobs / kChunk;
  static constexpr size_t kSlots = 2048;  // open addressing, at most half full
  struct Pair {
    uint64_t hash;
    uint32_t name_at;  // in names_: the agent, then the repo
    uint16_t agent_len;
    uint16_t repo_len;
    uint16_t done;
    uint32_t chunk[kChunksPerPair];
  };

  // The pair's index, made when there is room; -1 when it is folded.
  long find_or_add(const char* agent, size_t agent_len, const char* repo, size_t repo_len);
  long lookup(uint64_t h, const char* agent, size_t agent_len, const char* repo, size_t repo_len,
              size_t* slot) const;

  // Taken at the start and touched only as they fill, so a short list
  // costs little memory whatever the limits.
  std::unique_ptr<Pair[]> pairs_;
  std::unique_ptr<uint16_t[]> slots_;  // pair index + 1, 0 for a free slot
  std::unique_ptr<char[]> names_;
  std::unique_ptr<double[]> done_;  // chunks of kChunk durations
  std::unique_ptr<double[]> running_;
  std::unique_ptr<uint16_t[]> running_pair_;
  size_t pair_count_ = 0;
  size_t names_used_ = 0;
  size_t chunks_used_ = 0;
  size_t running_count_ = 0;
};

}  // namespace pr
