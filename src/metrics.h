// The node's numbers for a monitoring system: the job list document read
// as a stream and summed up in the Prometheus text exposition format.
#pragma once

#include "job_tally.h"
#include "json_stream.h"
#include "output.h"
#include "request_env.h"

namespace pr {

// Reads a job list document from `source` (see read_job_list) and writes
// the metric families, or runner_up 0 alone when it is not a job list or
// the source failed (no header block).
void write_metrics_from(ByteSource source, Out& out);

// Answers action=metrics: the header block, then the families, from one
// run of the listing tool.
void act_metrics(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
