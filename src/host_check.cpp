#include "host_check.h"

#include <cstddef>
#include <cstring>

namespace pr {

namespace {

struct Span {
  const char* p = nullptr;
  size_t n = 0;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(Span a, Span b) {
  if (a.n != b.n) return false;
  for (size_t i = 0; i < a.n; ++i) {
    if (lower(a.p[i]) != lower(b.p[i])) return false;
  }
  return true;
}

bool all_digits(Span s) {
  if (s.n == 0) return false;
  for (size_t i = 0; i < s.n; ++i) {
    if (s.p[i] < '0' || s.p[i] > '9') return false;
  }
  return true;
}

// Splits host [":" port] (an IPv6 literal in brackets) into its name and
// its port (empty when none). False when it is not of that form.
bool split_host_port(Span s, Span* name, Span* port) {
  *port = Span{s.p + s.n, 0};
  if (s.n == 0) return false;
  size_t name_end = 0;
  if (s.p[0] == '[') {
    const void* close = std::memchr(s.p, ']', s.n);
    if (close == nullptr) return false;
    name_end = static_cast<size_t>(static_cast<const char*>(close) - s.p) + 1;
  } else {
    const void* colon = std::memchr(s.p, ':', s.n);
    name_end = colon != nullptr ? static_cast<size_t>(static_cast<const char*>(colon) - s.p) : s.n;
  }
  if (name_end == 0) return false;
  *name = Span{s.p, name_end};
  if (name_end == s.n) return true;
  if (s.p[name_end] != ':') return false;
  *port = Span{s.p + name_end + 1, s.n - name_end - 1};
  return all_digits(*port);
}

// A port as written, with the scheme's default where none was written and
// leading zeros dropped, so that "example.test" and "example.test:80"
// compare equal for http.
Span effective_port(Span port, const char* default_port) {
  if (port.n == 0) return Span{default_port, std::strlen(default_port)};
  while (port.n > 1 && port.p[0] == '0') {
    ++port.p;
    --port.n;
  }
  return port;
}

// A dotted IPv4 address: four numbers of at most three digits.
bool ipv4_literal(Span s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.n) {
    size_t start = i;
    while (i < s.n && s.p[i] >= '0' && s.p[i] <= '9') ++i;
    if (i == start || i - start > 3) return false;
    ++parts;
    if (i == s.n) break;
    if (s.p[i] != '.') return false;
    ++i;
  }
  return parts == 4;
}

bool ipv6_literal(Span s) {
  if (s.n < 3 || s.p[0] != '[' || s.p[s.n - 1] != ']') return false;
  for (size_t i = 1; i + 1 < s.n; ++i) {
    char c = lower(s.p[i]);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) return false;
  }
  return true;
}

bool ends_with(Span s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.n >= n && same_name(Span{s.p + s.n - n, n}, Span{tail, n});
}

}  // namespace

bool origin_matches_host(const char* origin, const char* host, bool https) {
  if (origin == nullptr || host == nullptr) return false;
  const char* default_port = https ? "443" : "80";
  const char* scheme = https ? "https://" : "http://";
  const size_t scheme_len = std::strlen(scheme);
  // "null", the other scheme, another scheme, or not an origin at all.
  if (std::strncmp(origin, scheme, scheme_len) != 0) return false;
  const char* rest = origin + scheme_len;
  Span o_name, o_port, h_name, h_port;
  if (!split_host_port(Span{rest, std::strlen(rest)}, &o_name, &o_port)) return false;
  if (!split_host_port(Span{host, std::strlen(host)}, &h_name, &h_port)) return false;
  return same_name(o_name, h_name) &&
         same_name(effective_port(o_port, default_port), effective_port(h_port, default_port));
}

bool request_is_https(const char* value) {
  return value != nullptr && value[0] != '\0' &&
         !same_name(Span{value, std::strlen(value)}, Span{"off", 3});
}

bool host_allowed(const char* host, const char* allowed) {
  Span name, port;
  if (host == nullptr || !split_host_port(Span{host, std::strlen(host)}, &name, &port)) {
    return false;
  }
  // A fully qualified name may end in a dot; it names the same host.
  if (name.n > 1 && name.p[name.n - 1] == '.') --name.n;
  if (ipv4_literal(name) || ipv6_literal(name)) return true;
  if (same_name(name, Span{"localhost", 9}) || ends_with(name, ".localhost")) return true;
  if (allowed == nullptr) return false;
  for (const char* p = allowed; *p != '\0';) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    Span entry{p, static_cast<size_t>(end - p)};
    while (entry.n > 0 && entry.p[0] == ' ') {
      ++entry.p;
      --entry.n;
    }
    while (entry.n > 0 && entry.p[entry.n - 1] == ' ') --entry.n;
    if (entry.n > 1 && entry.p[entry.n - 1] == '.') --entry.n;
    if (entry.n > 0 && same_name(name, entry)) return true;
    p = *end == ',' ? end + 1 : end;
  }
  return false;
}

}  // namespace pr
