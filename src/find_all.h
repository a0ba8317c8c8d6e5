// Searching every job file on the node for one text (action=find): the
// job files of every state directory, a bounded step per request, resumed
// from a cursor that carries the position itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "job_id.h"
#include "output.h"
#include "request_env.h"

namespace pr {

// One request reads at most kFindAllStep bytes of job files, finishes at
// most kFindAllFiles files, and spends at most the scan budget's
// processor time (scan_budget.h), whichever comes first.
inline constexpr int64_t kFindAllStep = 64 * 1024 * 1024;
inline constexpr int kFindAllFiles = 2000;
// A file's count stops here: a file with more places says so.
inline constexpr int64_t kFindAllCountCap = 1000;
// Names taken from a directory per reading of it: the smallest ones after
// the last name seen, so memory stays the same however many it holds.
inline constexpr size_t kFindAllBatch = 256;

// Where a scan goes on:
//   cursor = "a" STATE "." [ID]
//              after the file ID of state STATE ("a0." and the like: from
//              the start of that state);
//          | "w" STATE "." OFFSET "." COUNT "." FIRST "." ID
//              within the file ID of state STATE: no place before OFFSET
//              is left to count, COUNT places (0 to 1000) were counted
//              before it, the first at FIRST (0 when COUNT is 0, below
//              OFFSET otherwise).
//   STATE  = "0" to "4", the state's place in the order running, starting,
//            done, failed, killed;
//   OFFSET, COUNT, FIRST = decimal, no leading zeros, at most INT64_MAX;
//   ID     = a job id (job_id.h).
// Only letters, digits, "." and "_" and "-": it goes into a URL as it is.
inline constexpr size_t kCursorMax = 2 + 1 + 19 + 1 + 4 + 1 + 19 + 1 + kMaxIdLength;

struct FindCursor {
  int state = 0;
  bool within = false;
  char id[kMaxIdLength + 1] = "";  // empty: the state's start ("a" only)
  int64_t offset = 0;
  int64_t count = 0;
  int64_t first = 0;
};

// Reads a cursor of exactly that grammar; false for anything else.
bool parse_find_cursor(const char* text, FindCursor* c);
// Writes `c` in that grammar, terminated, into `out` (kCursorMax + 1
// bytes at least); returns its length.
size_t format_find_cursor(const FindCursor& c, char* out, size_t cap);

// Answers action=find&text=TEXT[&icase=1][&view=log|trace][&cursor=C].
void act_find(const RequestEnv& env, const char* query, Out& out);

}  // namespace pr
