// The job log viewer: the end of a job's log, trace or session events,
// read straight from the runner home.
#pragma once

#include <cstddef>

#include "output.h"
#include "request_env.h"

namespace pr {

inline constexpr size_t kLogWindow = 262144;
inline constexpr size_t kPathCap = 4096;
// Capacities of the log's own parameters: "from" and "before" (a byte
// offset, 31 raw bytes at most) and "download".
inline constexpr size_t kOffsetCap = 32;
inline constexpr size_t kDownloadCap = 8;

// Answers action=log: the tail of the file as JSON, the window that
// follows "from" or ends at "before" (with its "start" and "end"
// offsets), or with download=1 the whole file as it is.
void act_log(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
