// Made-up but realistic job contents: who asks for what, and the lines a
// job writes to its log, its trace and its session event stream. Shared
// by `seed` (a sample home) and `simulate` (a live one).
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "store.h"

namespace kr {

using Rng = std::mt19937_64;

// Uniform integer in [lo, hi].
int64_t pick(Rng& rng, int64_t lo, int64_t hi);
// True with probability `p`.
bool chance(Rng& rng, double p);

const std::string& pick_agent(Rng& rng);
const std::string& pick_repo(Rng& rng);
// A task slug such as "fix-flaky-login-test", fit for an id.
const std::string& pick_task(Rng& rng);
// A reason a job fails with, such as "tests failed".
const std::string& pick_fail_reason(Rng& rng);
// A reason a queued job waits, such as "waiting for a free slot".
std::string pick_why_queued(Rng& rng, const Job& job);

// An id "j<seq>-<slug>", padded or cut to exactly `length` bytes when
// `length` is not 0.
std::string make_id(int64_t seq, const std::string& slug, size_t length = 0);

// ISO 8601 UTC time with milliseconds.
std::string iso_time(int64_t ms);

// One log line (ends in LF). `step` counts the job's lines so far.
std::string log_line(Rng& rng, const Job& job, int64_t ms, int64_t step);
// Fixed lines of a job's life: set-up, start, the end.
std::string log_header(const Job& job, int64_t ms);
std::string log_started(const Job& job, int64_t ms);
std::string log_footer(const Job& job, int64_t ms);
// One trace record (JSON object and LF).
std::string trace_line(Rng& rng, const Job& job, int64_t ms, int64_t step);
// Session events (JSON object and LF).
std::string event_session_start(const Job& job, int64_t ms);
std::string event_line(Rng& rng, const Job& job, int64_t ms, int64_t step);
std::string event_session_end(const Job& job, int64_t ms);

}  // namespace kr
