#include "page.h"

#include <cstring>

#include "page_data.h"
#include "query.h"

namespace pr {

bool embedded_request(const char* query) {
  char embed[kEmbedCap];
  qval(query, "embed", embed, sizeof embed);
  return std::strcmp(embed, "1") == 0 || std::strcmp(embed, "true") == 0;
}

void write_page(const char* query, Out& out) {
  using namespace page_data;
  html_hdr(out);
  out.put(reinterpret_cast<const char*>(kPageHead), kPageHead_size);
  if (!embedded_request(query)) out.put(reinterpret_cast<const char*>(kBackLink), kBackLink_size);
  out.put(reinterpret_cast<const char*>(kPageTail), kPageTail_size);
}

}  // namespace pr
