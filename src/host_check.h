// Who a request claims to come from and which name it was sent to: the
// checks that keep other sites' pages from acting on a node through the
// user's browser.
#pragma once

namespace pr {

// True when `origin` (an Origin header: scheme "://" host [":" port])
// names the request's own scheme, host and port: `host` is the Host
// header (host [":" port]) and `https` says whether the request came over
// HTTPS. Names compare without regard to case; a port left out stands for
// the request scheme's default (80 for http, 443 for https) on both sides.
// A page of the other scheme on the same name and port is another site:
// over plain HTTP it may be anyone's, and over HTTPS a plain page could
// be injected. The opaque origin "null", anything that does not parse,
// and a missing host are never the same.
bool origin_matches_host(const char* origin, const char* host, bool https);

// True when the request came over HTTPS, going by the CGI variable
// HTTPS (`value`, may be null): set to anything but "" or "off".
bool request_is_https(const char* value);

// True when the name in `host` (a Host header, port ignored) may reach a
// node that has no password: an IP literal, "localhost" or a name under
// ".localhost" (which resolve to this machine whatever DNS says), or one
// of the names in `allowed` (comma-separated; spaces around names are
// ignored; may be null). A name pointed at the node by someone else's DNS
// is none of these, so a page of theirs cannot read or drive the node.
bool host_allowed(const char* host, const char* allowed);

}  // namespace pr
