// A whole request answered in process. The input carries the query
// string, the method, the credentials, the configured password, the
// browser's Sec-Fetch-Site and the host's frame ancestors; the answer must
// be one of the shapes a host can rely on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "output.h"
#include "request.h"

namespace {

const std::string kJsonHdr =
    "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
const std::string kRefusal = "Status: 401 Unauthorized\r\n" + kJsonHdr +
                             "{\"ok\":false,\"error\":\"invalid node password\"}\n";
const std::string kCrossSite = "Status: 403 Forbidden\r\n" + kJsonHdr +
                               "{\"ok\":false,\"error\":\"cross-site request refused\"}\n";
const std::string kNotFound = "Status: 404 Not Found\r\n" + kJsonHdr;
const std::string kPageLines =
    "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: ";
const std::string kDownloadStart =
    "Content-Type: text/plain; charset=utf-8\r\nContent-Disposition: attachment; filename=\"";
const std::string kDownloadEnd =
    "\"\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n";

std::string g_home;
// Every job file of the home: a download is one of them, whole.
std::vector<std::string> g_files;
// The log that is valid UTF-8 throughout, longer than the window.
std::string g_utf8;

bool collect(void* ctx, const char* d, size_t n) {
  static_cast<std::string*>(ctx)->append(d, n);
  return true;
}

// A strict JSON value reader over the answer body (raw bytes of 0x80
// and up are accepted inside strings: log text is not UTF-8 checked).
struct Json {
  const std::string& s;
  size_t i = 0;
  int depth = 0;
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool lit(const char* t) {
    size_t n = std::strlen(t);
    if (s.compare(i, n, t) != 0) return false;
    i += n;
    return true;
  }
  bool str() {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') return ++i, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        if (s[i] == 'u') {
          for (int k = 0; k < 4; ++k)
            if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
        } else if (!std::strchr("\"\\/bfnrt", s[i])) {
          return false;
        }
      }
    }
    return false;
  }
  bool num() {
    size_t st = i;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > st;
  }
  bool value() {
    if (++depth > 64) return false;
    ws();
    bool ok = false;
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i;
      ws();
      if (i < s.size() && s[i] == close) {
        ++i;
        ok = true;
      } else {
        for (;;) {
          if (c == '{') {
            ws();
            if (!str()) return false;
            ws();
            if (i >= s.size() || s[i++] != ':') return false;
          }
          if (!value()) return false;
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == close) {
            ++i;
            ok = true;
          }
          break;
        }
      }
    } else if (c == '"') {
      ok = str();
    } else if (c == 't') {
      ok = lit("true");
    } else if (c == 'f') {
      ok = lit("false");
    } else if (c == 'n') {
      ok = lit("null");
    } else {
      ok = num();
    }
    --depth;
    return ok;
  }
};

bool one_json_line(const std::string& body) {
  if (body.empty() || body.back() != '\n') return false;
  Json j{body};
  if (!j.value()) return false;
  return j.i == body.size() - 1;
}

void write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  g_files.push_back(content);
}

// The number after `key` in the body, -1 when the key is absent.
long long number_after(const std::string& body, const std::string& key) {
  size_t at = body.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(body.c_str() + at + key.size(), nullptr, 10);
}

// The "text" of a log answer, unescaped.
std::string log_text(const std::string& body) {
  std::string out;
  size_t i = body.find(",\"text\":\"");
  if (i == std::string::npos) std::abort();
  for (i += 9; i < body.size() && body[i] != '"'; ++i) {
    if (body[i] != '\\') {
      out.push_back(body[i]);
      continue;
    }
    char e = body[++i];
    if (e == 'n')
      out.push_back('\n');
    else if (e == 'r')
      out.push_back('\r');
    else if (e == 't')
      out.push_back('\t');
    else if (e == 'u')
      out.push_back(static_cast<char>(std::strtol(body.substr(i + 1, 4).c_str(), nullptr, 16))),
          i += 4;
    else
      out.push_back(e);
  }
  return out;
}

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80                ? 1
               : c >= 0xC2 && c < 0xE0 ? 2
               : c >= 0xE0 && c < 0xF0 ? 3
               : c >= 0xF0 && c < 0xF5 ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The frame-ancestors a page's policy may end with: its own origin, then
// the host's list only when it cannot break out of the directive.
bool frame_ancestors_ok(const std::string& policy_end, const char* host_value) {
  if (policy_end == "frame-ancestors 'self'") return true;
  if (host_value == nullptr || *host_value == '\0') return false;
  for (const char* p = host_value; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f || std::strchr("'\";,", c)) return false;
  }
  return policy_end == std::string("frame-ancestors 'self' ") + host_value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_home_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_home = tmpl;
  for (const char* d :
       {"/jobs", "/jobs/running", "/jobs/done", "/work", "/work/c", "/work/c/.kestrune",
        "/work/c/.kestrune/sessions", "/work/c/.kestrune/sessions/c"}) {
    mkdir((g_home + d).c_str(), 0755);
  }
  write(g_home + "/jobs/running/a.log", std::string("line \"1\"\n\x1b[0m\xc3\xa9\\\r\t", 18));
  write(g_home + "/jobs/done/b.trace.jsonl", std::string(300000, 'x') + "\x01");
  write(g_home + "/jobs/done/z.log", std::string("ab\0cd", 5));
  write(g_home + "/work/c/.kestrune/sessions/c/events.jsonl", "{\"e\":1}\n");
  // Characters of one to four bytes, across the window's ends.
  const std::string chars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\n"};
  for (size_t i = 0; g_utf8.size() < 300000; ++i) g_utf8 += chars[(i * 7 + i / 3) % 5];
  write(g_home + "/jobs/running/u.log", g_utf8);
  // No runner tools: every tool route answers its error body.
  setenv("PATH", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  // Fields separated by 0x01: query, password, X-Bot-Password,
  // Authorization, Sec-Fetch-Site, QZ_FRAME_ANCESTORS.
  std::vector<std::string> f(6);
  size_t k = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0x01 && k < 5) {
      ++k;
      continue;
    }
    f[k].push_back(static_cast<char>(data[i]));
  }
  for (auto& s : f) s.resize(std::strlen(s.c_str()));  // environment values end at a zero byte

  pr::RequestEnv env;
  env.query_string = (flags & 1) ? f[0].c_str() : nullptr;
  env.request_method = (flags & 2) ? "POST" : ((flags & 4) ? "GET" : nullptr);
  env.bot_password = (flags & 8) ? f[1].c_str() : nullptr;
  env.x_bot_password = (flags & 16) ? f[2].c_str() : nullptr;
  env.authorization = (flags & 32) ? f[3].c_str() : nullptr;
  env.sec_fetch_site = (flags & 64) ? f[4].c_str() : nullptr;
  env.frame_ancestors = (flags & 128) ? f[5].c_str() : nullptr;
  env.runner_home = g_home.c_str();

  std::string answer;
  {
    pr::Out out(pr::Sink{collect, &answer});
    pr::handle_request(env, out);
  }
  if (answer == kRefusal) return 0;
  // Only a browser's POST from another site is refused this way.
  if (answer == kCrossSite) {
    if (!env.sec_fetch_site || std::strcmp(env.sec_fetch_site, "cross-site") != 0) std::abort();
    if (!env.request_method || std::strcmp(env.request_method, "POST") != 0) std::abort();
    return 0;
  }
  if (answer.compare(0, kPageLines.size(), kPageLines) == 0) {
    // Exactly five header lines: no value can add one.
    size_t csp_end = answer.find("\r\n", kPageLines.size());
    if (csp_end == std::string::npos) std::abort();
    const std::string rest = "\r\nReferrer-Policy: same-origin\r\n\r\n<!doctype html>";
    if (answer.compare(csp_end, rest.size(), rest) != 0) std::abort();
    std::string policy = answer.substr(kPageLines.size(), csp_end - kPageLines.size());
    size_t fa = policy.find("frame-ancestors ");
    if (fa == std::string::npos || policy.find(';', fa) != std::string::npos) std::abort();
    if (!frame_ancestors_ok(policy.substr(fa), env.frame_ancestors)) std::abort();
    if (answer.size() < 8 || answer.compare(answer.size() - 8, 8, "</html>\n") != 0) std::abort();
    return 0;
  }
  if (answer.compare(0, kDownloadStart.size(), kDownloadStart) == 0) {
    // A download: the whole of one job file, unchanged.
    size_t end = answer.find(kDownloadEnd);
    if (end == std::string::npos) std::abort();
    std::string body = answer.substr(end + kDownloadEnd.size());
    bool known = false;
    for (const auto& file : g_files) known = known || body == file;
    if (!known) std::abort();
    return 0;
  }
  std::string body;
  if (answer.compare(0, kNotFound.size(), kNotFound) == 0) {
    body = answer.substr(kNotFound.size());
    if (body.find("\"state\":null") == std::string::npos) std::abort();
  } else if (answer.compare(0, kJsonHdr.size(), kJsonHdr) == 0) {
    body = answer.substr(kJsonHdr.size());
  } else {
    std::abort();
  }
  if (!one_json_line(body)) std::abort();
  // A window of a log: inside the file, and whole characters of the
  // UTF-8 log (a start the client asked for may be anywhere).
  long long bytes = number_after(body, ",\"bytes\":");
  long long start = number_after(body, ",\"start\":");
  long long stop = number_after(body, ",\"end\":");
  if (start >= 0 || stop >= 0) {
    if (start < 0 || stop < start || stop > bytes) std::abort();
    if (body.rfind("{\"ok\":true,\"id\":\"u\",", 0) == 0) {
      std::string text = log_text(body);
      if (text != g_utf8.substr(static_cast<size_t>(start), static_cast<size_t>(stop - start))) {
        std::abort();
      }
      size_t lead = 0;
      while (lead < text.size() && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) ++lead;
      if (!valid_utf8(text.substr(lead))) std::abort();
    }
  }
  return 0;
}
