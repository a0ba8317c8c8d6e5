// The node's numbers for a monitoring system: the job list document read
// as a stream and summed up in the Prometheus text exposition format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output.h"
#include "request_env.h"

namespace pr {

// At most this many agents get series of their own; the jobs of the rest
// are summed under agent="other".
inline constexpr size_t kMaxAgents = 100;

// Where the document's bytes come from: `read` fills up to `cap` bytes and
// returns how many, 0 at the end (or on any failure); `failed`, asked once
// the end is reached, says whether the bytes cannot be trusted (the tool
// could not be run, ran past its time, or printed nothing).
struct ByteSource {
  size_t (*read)(void* ctx, char* buf, size_t cap);
  bool (*failed)(void* ctx);
  void* ctx;
};

// Reads a job list document from `source` in constant memory, whatever
// the number of jobs, and writes the metric families (no header block).
void write_metrics_from(ByteSource source, Out& out);

// Answers action=metrics: the header block, then the families, from one
// run of the listing tool.
void act_metrics(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
