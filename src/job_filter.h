// The job list with only the jobs of some states: the listing tool's
// document copied as it is printed, in constant memory, each job of its
// top-level "jobs" array left out when its state is not one asked for.
#pragma once

#include <cstddef>

#include "json_stream.h"
#include "output.h"

namespace pr {

// The states asked for: bit i stands for kJobStates[i].
using JobStateSet = unsigned;

// Reads `list`, job state names separated by commas ("queue,running"),
// into `*set`. False for an empty list, an empty item and any name that
// is not one of the six states (compared exactly). A name given twice
// counts once.
bool parse_job_states(const char* list, JobStateSet* set);

// The most bytes a job, and apart from it the commas and spacing that
// lead to it, are held while its state is not known: one of the runner's
// jobs is a few hundred bytes. A job longer than this, or one led by a
// longer run of spacing, goes out whatever its state.
inline constexpr size_t kHeldJobCap = 64 * 1024;

// With `tell_left_out`, when a job was left out, the top-level object
// gains one last member, "left_out": {"jobs":N,"digest":"<16 hex>"}, the
// number of jobs left out and a digest of each one's bytes with its place
// in its array. A reader that holds the whole list learns from it whether
// the jobs left out are the ones, byte for byte and place for place, it
// already has (the digest is the same) without fetching them again.
//
// Copies the document read from `source` to `out`, leaving out every
// element of the top-level object's "jobs" array (of each such array,
// when the key is given twice) that is an object whose "state" (its last
// one, as JSON readers take a key given twice; compared unescaped) is a
// string not in `keep`. Everything else is copied byte for byte, and the
// commas between the jobs left keep the array valid. From where the
// document stops being JSON the rest is copied unchanged. Reads the
// source to its end unless `out` closes.
void filter_jobs(ByteSource source, JobStateSet keep, Out& out, bool tell_left_out = false);

// Runs `command_line` as pass_through does and answers with its output
// filtered by filter_jobs, telling what it left out; the same result as
// pass_through.
int filter_through(const char* command_line, int timeout_ms, JobStateSet keep, Out& out);

}  // namespace pr
