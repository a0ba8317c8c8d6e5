// The job list document read as a stream, summed up into what the
// metrics say: the runner's own counts, the oldest queued and longest
// running job, every job counted per agent, and the running jobs set
// against the usual time of their agent and repo.
#pragma once

#include <cstdint>

#include "job_tally.h"
#include "json_stream.h"
#include "slow_jobs.h"

namespace pr {

struct JobList {
  bool object = false;      // the document is an object
  bool ok = false;          // its "ok" is true
  bool bad_jobs = false;    // "jobs" is not an array
  bool bad_counts = false;  // "counts" is not an object
  double counts[kJobStateCount] = {};
  double oldest_queued = 0;
  double longest_running = 0;
  JobTally agents;
  SlowJobs slow;
};

// Reads the document from `source` to its end, in constant memory
// whatever the number of jobs, the length of its strings or the depth of
// its nesting, into `list`; `*bytes` is told the size of all it read.
// True when it is one JSON value within the limits and a job list: an
// object whose "ok" is true, its "jobs" (if any) an array and its
// "counts" (if any) an object.
bool read_job_list(ByteSource source, JobList& list, uint64_t* bytes);

}  // namespace pr
