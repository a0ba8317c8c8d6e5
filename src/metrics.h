// The node's numbers for a monitoring system: the job list document read
// as a stream and summed up in the Prometheus text exposition format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output.h"
#include "request_env.h"

namespace pr {

// At most this many agents get series of their own; the jobs of the rest
// are summed in a family of their own, runner_jobs_other_agents, so that
// no agent's name can meet them.
inline constexpr size_t kMaxAgents = 100;

// What the reader keeps of any string (a key, a state, an agent's name):
// its first this many bytes of text, whole characters only. A longer
// string is read to its end without being kept; an agent's name is cut to
// them, and names that are the same once cut count as one agent.
inline constexpr size_t kMaxTextBytes = 1024;

// Arrays and objects open at once, the document's own object counted. A
// document nested deeper is not a job list (no runner writes one), which
// keeps the reader's memory the same however deep the nesting goes.
inline constexpr size_t kMaxDepth = 512;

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
// the number of jobs, the length of its strings or the depth of its
// nesting, and writes the metric families (no header block).
void write_metrics_from(ByteSource source, Out& out);

// Answers action=metrics: the header block, then the families, from one
// run of the listing tool.
void act_metrics(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
