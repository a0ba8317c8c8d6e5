// The job log viewer: the end of a job's log, trace or session events,
// read straight from the runner home.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output.h"
#include "request_env.h"

namespace pr {

inline constexpr size_t kLogWindow = 262144;
inline constexpr size_t kPathCap = 4096;
// Capacities of the log's own parameters: "from" and "before" (a byte
// offset, 31 raw bytes at most) and "download".
inline constexpr size_t kOffsetCap = 32;
inline constexpr size_t kDownloadCap = 8;
// "find": up to 256 bytes once decoded, each of which may be written as
// three ("%XX").
inline constexpr size_t kFindCap = 3 * 256 + 1;
// One search request scans at most this much of the file, in blocks of
// kFindBlock, and reports at most kMaxMatches places.
inline constexpr int64_t kFindStep = 64 * 1024 * 1024;
inline constexpr size_t kFindBlock = 256 * 1024;
inline constexpr size_t kMaxMatches = 1000;
// A marks request (marks=1) scans the same step in the same blocks and
// lists at most kMaxMarks error lines and as many warning lines. The line
// that runs past the step's end is read to its end when that comes within
// kMarksLinePast bytes further; a longer one is left to the next request.
inline constexpr size_t kMaxMarks = 1000;
inline constexpr int64_t kMarksLinePast = 64 * 1024;

// Answers action=log: the tail of the file as JSON, the window that
// follows "from", ends at "before" or starts at "after" (with its "start"
// and "end" offsets), the places where "find" occurs in the whole file,
// the lines that hold "grep" with the lines around them, where its
// error and warning lines start (marks=1), or with download=1 the whole
// file as it is.
void act_log(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
