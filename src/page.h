// The "Runner jobs" page, answered to every request without an API marker.
#pragma once

#include "output.h"

namespace pr {

// True when the first "embed" parameter decodes to exactly "1" or "true":
// the host frames the page and owns the way back.
bool embedded_request(const char* query);

void write_page(const char* query, Out& out);

}  // namespace pr
