// Only the lines of a job file that hold a text, with lines of context
// around them: what a reader of a long log looks at instead of the whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_search.h"
#include "output.h"
#include "platform/job_file.h"
#include "scan_budget.h"

namespace pr {

// At most this many lines of context before and after each matching line.
inline constexpr int kMaxContext = 10;
// "context": a plain decimal number, at most 7 raw bytes.
inline constexpr size_t kContextCap = 8;
// A line's text is sent up to this many bytes, cut before a character
// that would not fit whole.
inline constexpr size_t kMaxLineText = 4096;
// An answer holds at most this many matching lines (context lines aside).
inline constexpr size_t kMaxMatchLines = 1000;

// Reads "context" into `*context`: 0 when absent, else a plain decimal
// number from 0 to kMaxContext. False for anything else.
bool read_context(const char* query, int* context);

// Writes `,"lines":[...],"next":N|null}` and LF: the lines of `file` from
// `from` (taken as a line's start) that hold `needle`, each with up to
// `context` lines before and after it, scanning at most kFindStep bytes
// and within `budget`. Each entry is [OFFSET,"text"], or
// [OFFSET,"text",true] when the text was cut. The rules for where an
// answer ends and the next goes on are in README.md ("grep").
void write_grep_lines(const platform::JobFile& file, const Needle& needle, int64_t from,
                      int context, ScanBudget& budget, Out& out);

}  // namespace pr
