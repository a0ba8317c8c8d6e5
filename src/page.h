// The "Runner jobs" page, answered to every request without an API marker.
#pragma once

#include "output.h"

namespace pr {

// True when the first "embed" parameter decodes to exactly "1" or "true":
// the host frames the page and owns the way back.
bool embedded_request(const char* query);

// True when `sources` (QZ_FRAME_ANCESTORS) may be added to the page's
// frame-ancestors list: not empty, and nothing that could end the
// directive, the header or a source (CR, LF, other control bytes, quotes,
// ";" or ",").
bool frame_ancestors_usable(const char* sources);

// Writes the page answer. `frame_ancestors` (may be null) lists the
// origins besides the page's own that may frame it.
void write_page(const char* query, const char* frame_ancestors, Out& out);

}  // namespace pr
