#include "page.h"

#include <cstring>
#include <string_view>

#include "page_data.h"
#include "query.h"

namespace pr {

bool embedded_request(const char* query) {
  char embed[kEmbedCap];
  qval(query, "embed", embed, sizeof embed);
  return std::strcmp(embed, "1") == 0 || std::strcmp(embed, "true") == 0;
}

bool frame_ancestors_usable(const char* sources) {
  if (sources == nullptr || sources[0] == '\0') return false;
  for (const char* p = sources; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == ';' || c == ',') return false;
  }
  return true;
}

namespace {

// The page holds a kill button and may hold the node password in its
// address. Its policy allows only its own inline scripts and style sheet
// (by hash, computed from the pieces when the program is built), calls
// to its own origin, workers from blob: addresses (only the page's own
// script can make one: the list poll's, built from its own source), no
// forms, no <base>, and framing by its own origin (the host page) plus
// what the host adds. The address, password
// included, is never sent in a Referer, not even to the page's own origin,
// where servers write Referers into their logs.
void page_hdr(const char* frame_ancestors, Out& out) {
  using namespace page_data;
  const bool more_ancestors = frame_ancestors_usable(frame_ancestors);
  const std::string_view policy[] = {
      "Content-Security-Policy: default-src 'none'; script-src ",
      std::string_view(kScriptHashes, sizeof kScriptHashes - 1),
      "; style-src ",
      std::string_view(kStyleHashes, sizeof kStyleHashes - 1),
      "; connect-src 'self'; worker-src blob:; img-src 'self' data:; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'self'",
      more_ancestors ? " " : "",
      more_ancestors ? frame_ancestors : "",
      "\r\n"
      "Referrer-Policy: no-referrer\r\n"};
  write_header_block(out, Body::kHtml, Status::kOk, {}, policy);
}

}  // namespace

void write_page(const char* query, const char* frame_ancestors, Out& out) {
  using namespace page_data;
  page_hdr(frame_ancestors, out);
  // The document is larger than the output block: it is sent straight
  // from the program's image after the headers, not copied first.
  if (embedded_request(query)) {
    out.put_direct(reinterpret_cast<const char*>(kPageEmbedded), kPageEmbedded_size);
  } else {
    out.put_direct(reinterpret_cast<const char*>(kPageStandalone), kPageStandalone_size);
  }
}

}  // namespace pr
