// A whole request answered in process. The input carries the query
// string, the method, the credentials and the configured password; the
// answer must be one of the shapes a host can rely on.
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
const std::string kHtmlHdr =
    "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
const std::string kRefusal = "Status: 401 Unauthorized\r\n" + kJsonHdr +
                             "{\"ok\":false,\"error\":\"invalid node password\"}\n";

std::string g_home;

void collect(void* ctx, const char* d, size_t n) { static_cast<std::string*>(ctx)->append(d, n); }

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
  // No runner tools: every tool route answers its error body.
  setenv("PATH", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  // Fields separated by 0x01: query, password, X-Bot-Password, Authorization.
  std::vector<std::string> f(4);
  size_t k = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0x01 && k < 3) {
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
  env.runner_home = g_home.c_str();

  std::string answer;
  {
    pr::Out out(pr::Sink{collect, &answer});
    pr::handle_request(env, out);
  }
  if (answer == kRefusal) return 0;
  if (answer.compare(0, kHtmlHdr.size(), kHtmlHdr) == 0) {
    if (answer.compare(kHtmlHdr.size(), 15, "<!doctype html>") != 0) std::abort();
    if (answer.size() < 8 || answer.compare(answer.size() - 8, 8, "</html>\n") != 0) std::abort();
    return 0;
  }
  if (answer.compare(0, kJsonHdr.size(), kJsonHdr) != 0) std::abort();
  if (!one_json_line(answer.substr(kJsonHdr.size()))) std::abort();
  return 0;
}
