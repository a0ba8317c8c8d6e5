// A whole request answered in process. The input carries the query
// string, the method, the credentials, the configured password, the
// browser's Sec-Fetch-Site, the host's frame ancestors, the Origin and
// Host headers, the host names a node without a password answers, and how
// the runner's tools behave; the answer must be one of the shapes a host
// can rely on.
//
// The runner's tools are stand-ins (tool_stub.cpp) in a directory of their
// own, the only one on PATH, and the process environment holds request
// variables with secret values, as under a web server. After every input
// the target reads what each tool run was given: a request starts at most
// one tool, exactly when its action, method, origin and id allow it, with
// exactly the command line of its action and an id that names a job, and
// with the allowed variables of the environment and nothing else.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "output.h"
#include "request.h"

extern char** environ;

namespace {

const std::string kJsonHdr =
    "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
const std::string kRefusal = "Status: 401 Unauthorized\r\n" + kJsonHdr +
                             "{\"ok\":false,\"error\":\"invalid node password\"}\n";
const std::string kCrossSite = "Status: 403 Forbidden\r\n" + kJsonHdr +
                               "{\"ok\":false,\"error\":\"cross-site request refused\"}\n";
const std::string kHostApi =
    "Status: 403 Forbidden\r\n" + kJsonHdr + "{\"ok\":false,\"error\":\"host not allowed\"}\n";
const std::string kHostPage =
    "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: "
    "no-store\r\nX-Content-Type-Options: nosniff\r\n\r\nhost not allowed\n";
const std::string kMetricsHdr =
    "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n\r\n";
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
// A log with error and warning lines (job "m").
std::string g_marked;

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

// The offsets of the list that follows `key` in the body; false when the
// key is absent.
bool offsets_after(const std::string& body, const std::string& key, std::vector<long long>* list) {
  size_t at = body.find(key);
  if (at == std::string::npos) return false;
  for (at += key.size(); at < body.size() && body[at] != ']';) {
    char* end = nullptr;
    list->push_back(std::strtoll(body.c_str() + at, &end, 10));
    at = static_cast<size_t>(end - body.c_str());
    if (at < body.size() && body[at] == ',') ++at;
  }
  return true;
}

// A marks answer for job "m": line starts of its log (or where the
// stretch began), ascending, each in one list, and a file this short is
// read to its end in one answer.
void check_marks(const std::string& body) {
  std::vector<long long> errors;
  std::vector<long long> warnings;
  if (!offsets_after(body, ",\"errors\":[", &errors) ||
      !offsets_after(body, "],\"warnings\":[", &warnings)) {
    std::abort();
  }
  if (body.find("],\"next\":null}") == std::string::npos) std::abort();
  const long long size = static_cast<long long>(g_marked.size());
  long long first = size;  // the first line marked
  if (!errors.empty()) first = errors.front();
  if (!warnings.empty() && warnings.front() < first) first = warnings.front();
  for (const auto* list : {&errors, &warnings}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const long long at = (*list)[i];
      if (at < 0 || at >= size || (i > 0 && at <= (*list)[i - 1])) std::abort();
      // Every line of the log is marked but "ok"; a stretch that starts
      // inside a line may make its rest a line of its own.
      if (at > 0 && g_marked[static_cast<size_t>(at - 1)] != '\n' && at != first) std::abort();
    }
  }
  for (long long at : errors) {
    for (long long w : warnings) {
      if (w == at) std::abort();
    }
  }
}

// ---------------------------------------------------------------------
// The runner's tools and what they were given.

// Request variables a web server puts in the program's environment, and
// names that begin like allowed ones, each with a value no tool may see.
struct Secret {
  const char* name;
  const char* value;
};
constexpr Secret kSecrets[] = {
    {"BOT_PASSWORD", "fuzz-secret-1-bot-password"},
    {"HTTP_X_BOT_PASSWORD", "fuzz-secret-2-x-bot-password"},
    {"HTTP_AUTHORIZATION", "Bearer fuzz-secret-3-authorization"},
    {"QUERY_STRING", "action=kill&id=a&pwd=fuzz-secret-4-query"},
    {"HTTP_PROXY", "http://fuzz-secret-5-proxy.test:3128"},
    {"HTTP_X_FUZZ_MARKER", "fuzz-secret-6-marker"},
    {"PATHEXT", "fuzz-secret-7-pathext"},
    {"LANGUAGE", "fuzz-secret-8-language"},
    {"HOMEDIR", "fuzz-secret-9-homedir"},
    {"TZDIR", "fuzz-secret-10-tzdir"},
    {"USERNAME", "fuzz-secret-11-username"},
};
constexpr char kSecretMark[] = "fuzz-secret-";

// The variables a tool may be given (and any LC_ one).
constexpr const char* kToolVariables[] = {"PATH", "QZ_RUNNER_HOME", "LOCALAPPDATA", "HOME",
                                          "USER", "LANG",           "TZ",           "TMPDIR"};

std::string g_tools;               // the stand-ins' directory, PATH
std::set<std::string> g_tool_env;  // the environment every tool run must get
char g_mode = '0';                 // what the stand-ins print (tool_stub.cpp)
long g_inputs = 0;                 // inputs run, and how many of them started a tool
long g_tool_runs = 0;

std::string variable_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool tool_variable(const std::string& name) {
  if (name.compare(0, 3, "LC_") == 0) return true;
  for (const char* allowed : kToolVariables) {
    if (name == allowed) return true;
  }
  return false;
}

struct ToolRun {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The runs the last request made, taken out of the runs directory.
std::vector<ToolRun> take_runs() {
  std::vector<ToolRun> runs;
  const std::string dir = g_tools + "/runs";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) std::abort();
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = dir + "/" + e->d_name;
    const std::string record = read_file(path);
    unlink(path.c_str());
    ToolRun run;
    for (size_t i = 0; i < record.size();) {
      const size_t end = record.find('\0', i);
      if (end == std::string::npos) std::abort();  // the stand-in writes whole entries
      (record[i] == 'a' ? run.argv : run.env).push_back(record.substr(i + 1, end - i - 1));
      i = end + 1;
    }
    runs.push_back(run);
  }
  closedir(d);
  return runs;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void remove_tree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void at_exit() {
  std::fprintf(stderr, "fuzz_request: %ld of %ld inputs started a tool\n", g_tool_runs, g_inputs);
  remove_tree(g_home);
  remove_tree(g_tools);
}

// Puts the stand-in on PATH under each tool's name.
void install_tools() {
  char tmpl[] = "/tmp/fuzz_tools_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_tools = tmpl;
  if (mkdir((g_tools + "/runs").c_str(), 0755) != 0) std::abort();
  const std::string stub = read_file(FUZZ_TOOL_STUB);
  if (stub.size() < 1000) std::abort();
  const std::string top = g_tools + "/kestrune-runner-top";
  std::ofstream(top, std::ios::binary) << stub;
  if (chmod(top.c_str(), 0755) != 0) std::abort();
  for (const char* name : {"/kestrune-runner-kill", "/kestrune-runner-jump"}) {
    if (link(top.c_str(), (g_tools + name).c_str()) != 0) std::abort();
  }
}

void set_tool_mode(char mode) {
  if (mode == g_mode) return;
  g_mode = mode;
  std::ofstream(g_tools + "/mode", std::ios::binary) << mode;
}

// ---------------------------------------------------------------------
// The query and the headers as a reader of the rules sees them, to know
// which tool a request may start and with what.

// The raw value of the first parameter `name`: the first "&"-separated
// segment that begins with "name=".
bool raw_param(const std::string& q, const char* name, std::string* raw) {
  const std::string key = std::string(name) + "=";
  for (size_t seg = 0; seg <= q.size();) {
    size_t end = q.find('&', seg);
    if (end == std::string::npos) end = q.size();
    if (q.compare(seg, key.size(), key) == 0 && seg + key.size() <= end) {
      *raw = q.substr(seg + key.size(), end - seg - key.size());
      return true;
    }
    seg = end + 1;
  }
  return false;
}

// "%XX" to a byte, "+" to a space, in one pass; zero bytes are kept.
std::string decoded_all(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(raw[i] == '+' ? ' ' : raw[i]);
    }
  }
  return out;
}

// As a plain parameter reads: the value ends at a zero byte.
std::string decoded(const std::string& raw) {
  std::string out = decoded_all(raw);
  return out.substr(0, out.find('\0'));
}

// Whether a flag ("download", "marks") is set: its value, cut to the 7
// raw bytes its room holds and decoded, is "1".
bool flag_on(const std::string& q, const char* name) {
  std::string raw;
  return raw_param(q, name, &raw) && decoded(raw.substr(0, 7)) == "1";
}

// A value that names something, decoded: none when it holds a zero byte,
// which would end it early.
bool decoded_whole(const std::string& raw, std::string* out) {
  *out = decoded_all(raw);
  return out->find('\0') == std::string::npos;
}

// The id rule: 1 to 400 bytes of letters, digits, "_", "-" and ".", not
// "." or "..", not starting with "-".
bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > 400 || id[0] == '-' || id == "." || id == "..") return false;
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// The id a kill or jump acts on, when the query names one whole.
// A list of job states, as states= takes it: at most 63 raw bytes, no
// zero byte, names of the six states separated by single commas.
bool valid_states(const std::string& raw) {
  std::string list;
  if (raw.size() > 63 || !decoded_whole(raw, &list)) return false;
  static const std::set<std::string> kNames = {"queue", "starting", "running",
                                               "done",  "failed",   "killed"};
  for (size_t at = 0;;) {
    const size_t comma = list.find(',', at);
    if (kNames.count(list.substr(at, comma - at)) == 0) return false;
    if (comma == std::string::npos) return true;
    at = comma + 1;
  }
}

bool request_id(const std::string& q, std::string* id) {
  std::string raw;
  if (!raw_param(q, "id", &raw) || raw.size() > 511) return false;
  return decoded_whole(raw, id) && valid_id(*id);
}

// The priority a jump asks for: the number as strtol reads it from the
// first seven raw bytes, 10 when absent or outside 0..10.
std::string request_priority(const std::string& q) {
  std::string raw;
  if (!raw_param(q, "priority", &raw)) return "10";
  const long v = std::strtol(decoded(raw.substr(0, 7)).c_str(), nullptr, 10);
  return v < 0 || v > 10 ? "10" : std::to_string(v);
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name part of host[:port] (a bracketed IPv6 literal whole).
std::string host_name(const std::string& authority) {
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? "" : lowered(authority.substr(0, close + 1));
  }
  return lowered(authority.substr(0, authority.find(':')));
}

// A Host a node without a password may answer, read loosely: an IP
// literal, a localhost name, or a name in the allowed list.
bool host_may_pass(const char* host, const char* allowed) {
  std::string name = host_name(host);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (!name.empty() && name.find_first_not_of("0123456789.") == std::string::npos) return true;
  if (!name.empty() && name[0] == '[') return true;
  if (name.size() >= 9 && name.compare(name.size() - 9, 9, "localhost") == 0) return true;
  return allowed != nullptr && !name.empty() && lowered(allowed).find(name) != std::string::npos;
}

// A Host a node without a password surely answers.
bool host_surely_passes(const char* host, const char* allowed) {
  const std::string h = lowered(host);
  if (h == "localhost" || h == "127.0.0.1") return true;
  if (h.size() > 10 && h.compare(0, 10, "127.0.0.1:") == 0 &&
      h.find_first_not_of("0123456789", 10) == std::string::npos) {
    return true;
  }
  // A plain name that is the whole allowed list.
  return allowed != nullptr && !h.empty() && h.front() != '.' && h.back() != '.' &&
         h.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos &&
         h == lowered(allowed);
}

// An Origin that may be the Host's own: http or https, and the same name.
bool origin_may_match(const char* origin, const char* host) {
  if (host == nullptr) return false;
  std::string o = origin;
  if (o.compare(0, 7, "http://") == 0) {
    o.erase(0, 7);
  } else if (o.compare(0, 8, "https://") == 0) {
    o.erase(0, 8);
  } else {
    return false;
  }
  return host_name(o) == host_name(host);
}

// Whether the credentials given may open a node with this password.
bool credentials_may_pass(const pr::RequestEnv& env, const std::string& q) {
  const std::string pw = env.bot_password;
  if (env.x_bot_password != nullptr && pw == env.x_bot_password) return true;
  if (env.authorization != nullptr && std::strstr(env.authorization, pw.c_str()) != nullptr) {
    return true;
  }
  std::string raw;
  std::string given;
  return raw_param(q, "pwd", &raw) && raw.size() <= 255 && decoded_whole(raw, &given) &&
         given == pw;
}

// Ends the run, saying what was wrong and what was seen.
[[noreturn]] void fail(const char* what, const std::string& seen) {
  std::fprintf(stderr, "fuzz_request: %s\n%.3000s\n", what, seen.c_str());
  std::abort();
}

std::string described(const ToolRun& run) {
  std::string s = "argv:";
  for (const std::string& a : run.argv) s += " [" + a + "]";
  s += "\nenvironment:";
  for (const std::string& e : run.env) s += " [" + e + "]";
  return s;
}

// Checks what the tool run of the request was given: the command line
// of `tool` with `id` and `priority`, the allowed variables only.
void check_run(const ToolRun& run, const std::string& tool, const std::string& id,
               const std::string& priority) {
  std::vector<std::string> want;
  if (tool == "top") {
    want = {"kestrune-runner-top", "--once", "--output-json"};
  } else if (tool == "kill") {
    want = {"kestrune-runner-kill", id, "--output-json"};
  } else {
    want = {"kestrune-runner-jump", id, "--priority", priority, "--output-json"};
  }
  if (run.argv != want) fail("not the command line of the action", described(run));
  if (tool != "top" && !valid_id(run.argv[1])) fail("a tool given a bad id", described(run));
  for (const std::string& entry : run.env) {
    if (!tool_variable(variable_name(entry)))
      fail("a variable a tool is not given", described(run));
    if (entry.find(kSecretMark) != std::string::npos)
      fail("a secret in a tool's environment", described(run));
    for (const Secret& s : kSecrets) {
      if (variable_name(entry) == s.name)
        fail("a request variable in a tool's environment", described(run));
    }
  }
  // What a tool needs to find its programs, home and locale is all there.
  if (std::set<std::string>(run.env.begin(), run.env.end()) != g_tool_env) {
    fail("not the environment a tool needs", described(run));
  }
}

// The answer of a request that started its tool: what the tool printed
// (as tool_stub.cpp prints it), or the action's error when it printed
// nothing.
std::string tool_answer(const std::string& tool) {
  if (g_mode == '3') {
    std::string line = "{\"ok\":true,\"stub\":3,\"pad\":\"";
    line.resize(150000 - 3, 'x');
    return kJsonHdr + line + "\"}\n";
  }
  if (g_mode != '1') return kJsonHdr + "{\"ok\":true,\"stub\":1}\n";
  if (tool == "top") {
    return kJsonHdr +
           "{\"ok\":false,\"error\":\"kestrune-runner-top not available on this node\"}\n";
  }
  return kJsonHdr + "{\"ok\":false,\"error\":\"kestrune-runner-" + tool + " failed\"}\n";
}

}  // namespace

// Checks the "lines" of a grep answer (see the call).
void check_lines(const std::string& body, long long bytes) {
  size_t i = body.find(",\"lines\":[") + 10;
  long long last = -1;
  const bool utf8_log = body.rfind("{\"ok\":true,\"id\":\"u\",", 0) == 0;
  while (body[i] == '[' || body[i] == ',') {
    if (body[i] == ',') ++i;
    const long long at = std::strtoll(body.c_str() + i + 1, nullptr, 10);
    if (at <= last || at >= bytes) fail("a line out of order or outside the file", body);
    last = at;
    i = body.find(",\"", i) + 2;
    std::string text;
    for (; body[i] != '"'; ++i) {
      if (body[i] != '\\') {
        text.push_back(body[i]);
        continue;
      }
      const char e = body[++i];
      if (e == 'u') {
        text.push_back(static_cast<char>(std::strtol(body.substr(i + 1, 4).c_str(), nullptr, 16)));
        i += 4;
      } else {
        text.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e);
      }
    }
    const bool cut = body.compare(i, 7, "\",true]") == 0;
    i = body.find(']', i) + 1;
    if (!utf8_log) continue;
    const std::string line = g_utf8.substr(static_cast<size_t>(at), text.size() + 1);
    if (line.compare(0, text.size(), text) != 0 || text.find('\n') != std::string::npos ||
        text.size() > 4096) {
      fail("a line that is not the file's", body);
    }
    size_t lead = 0;  // a "from" inside a character starts a line there
    while (lead < text.size() && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) ++lead;
    if (cut ? !valid_utf8(text.substr(lead)) || text.size() < 4093
            : line.size() > text.size() && line[text.size()] != '\n') {
      fail("a line cut where it should not be", body);
    }
  }
}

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
  const std::string lines[] = {"ok\n",           "ERROR x\n",
                               "WARN y\r\n",     "\x1b[31mred\x1b[0m\n",
                               "a warning: z\n", std::string("\0FATAL\0\n", 8)};
  for (size_t i = 0; g_marked.size() < 5000; ++i) g_marked += lines[(i * 5 + i / 7) % 6];
  write(g_home + "/jobs/done/m.log", g_marked);
  // The stand-ins are the only tools; the environment is a web server's,
  // secrets included, with the variables a tool may be given.
  install_tools();
  std::atexit(at_exit);
  setenv("PATH", g_tools.c_str(), 1);
  setenv("QZ_RUNNER_HOME", g_home.c_str(), 1);
  setenv("LC_CTYPE", "C.UTF-8", 1);
  setenv("TZ", "UTC", 1);
  for (const Secret& s : kSecrets) setenv(s.name, s.value, 1);
  for (char** e = environ; *e != nullptr; ++e) {
    if (tool_variable(variable_name(*e))) g_tool_env.insert(*e);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  // Fields separated by 0x01: query, password, X-Bot-Password,
  // Authorization, Sec-Fetch-Site, QZ_FRAME_ANCESTORS, and then, each
  // present only when the input reaches it, Origin, Host,
  // QZ_ALLOWED_HOSTS and the tools' mode (its first byte).
  constexpr size_t kFields = 10;
  std::vector<std::string> f(kFields);
  size_t k = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0x01 && k + 1 < kFields) {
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
  env.origin = k >= 6 ? f[6].c_str() : nullptr;
  env.host = k >= 7 ? f[7].c_str() : nullptr;
  env.allowed_hosts = k >= 8 ? f[8].c_str() : nullptr;
  env.runner_home = g_home.c_str();
  set_tool_mode(k >= 9 && !f[9].empty() ? static_cast<char>('0' + f[9][0] % 4) : '0');

  std::string answer;
  {
    pr::Out out(pr::Sink{collect, &answer});
    pr::handle_request(env, out);
  }
  const std::vector<ToolRun> runs = take_runs();
  ++g_inputs;
  g_tool_runs += static_cast<long>(runs.size());

  // Each refusal only where its rule applies.
  const std::string q = env.query_string != nullptr ? env.query_string : "";
  const bool post = env.request_method != nullptr && std::strcmp(env.request_method, "POST") == 0;
  const bool cross_site_fetch =
      env.sec_fetch_site != nullptr && std::strcmp(env.sec_fetch_site, "cross-site") == 0;
  const bool has_password = env.bot_password != nullptr && env.bot_password[0] != '\0';
  const bool host_refused = answer == kHostApi || answer == kHostPage;
  if (answer == kRefusal && !has_password) fail("refused without a password", answer);
  if (has_password && answer != kRefusal && !credentials_may_pass(env, q)) {
    fail("let in without the password", answer);
  }
  if (host_refused && (has_password || env.host == nullptr || env.host[0] == '\0' ||
                       host_surely_passes(env.host, env.allowed_hosts))) {
    fail("host refused", env.host != nullptr ? env.host : "(no host)");
  }
  // An empty Host is none: not refused.
  if (!host_refused && answer != kRefusal && !has_password && env.host != nullptr &&
      env.host[0] != '\0' && !host_may_pass(env.host, env.allowed_hosts)) {
    fail("host not refused", env.host);
  }
  // Only a browser's POST for another site's page is refused this way.
  if (answer == kCrossSite && !(post && (cross_site_fetch || env.origin != nullptr))) {
    fail("refused as cross-site", q);
  }
  const bool refused = answer == kRefusal || host_refused || answer == kCrossSite;

  // The tool the request starts, if any: the list's for no action,
  // "jobs" or "metrics", kill's or jump's for a POST that names a valid id whole.
  std::string tool;
  std::string id;
  bool metrics = false;  // the list's tool, its output summed up rather than passed on
  const bool api =
      q.find("action=") != std::string::npos || q.find("format=json") != std::string::npos;
  if (api && !refused) {
    std::string raw;
    const std::string action = raw_param(q, "action", &raw) ? decoded(raw.substr(0, 31)) : "";
    metrics = action == "metrics";
    std::string states;
    if (!metrics && (action.empty() || action == "jobs") && raw_param(q, "states", &states) &&
        !valid_states(states)) {
      // A list asked for by states the runner has not: no tool runs.
      if (!runs.empty()) fail("a tool started for bad states", q);
      if (answer != kJsonHdr + "{\"ok\":false,\"error\":\"bad states\"}\n") {
        fail("bad states not answered so", q + "\n" + answer);
      }
      return 0;
    }
    if (action.empty() || action == "jobs" || metrics) {
      tool = "top";
    } else if ((action == "kill" || action == "jump") && post && request_id(q, &id)) {
      tool = action;
    }
  }
  if (runs.size() != (tool.empty() ? 0u : 1u)) {
    fail(tool.empty() ? "a tool started" : "not one tool started",
         q + "\n" + (runs.empty() ? answer : described(runs[0])));
  }
  if (!tool.empty()) {
    // Another site's page never gets as far as a kill or a jump.
    if (tool != "top" && cross_site_fetch) fail("a tool started for another site", q);
    if (tool != "top" && env.origin != nullptr && !origin_may_match(env.origin, env.host)) {
      fail("a tool started for another origin", env.origin);
    }
    check_run(runs[0], tool, id, request_priority(q));
    if (metrics) {
      if (answer.compare(0, kMetricsHdr.size(), kMetricsHdr) != 0) fail("not metrics", answer);
    } else if (answer != tool_answer(tool)) {
      fail("not what the tool printed", answer);
    }
    return 0;
  }
  if (refused) return 0;
  if (api) {
    // A log request whose id or search text holds a zero byte reaches no
    // file: the part before it could name another job or another text.
    std::string raw;
    std::string value;
    const std::string action = raw_param(q, "action", &raw) ? decoded(raw.substr(0, 31)) : "";
    if (action == "log" && raw_param(q, "id", &raw) && raw.size() <= 511 &&
        !decoded_whole(raw, &value) &&
        answer != kJsonHdr + "{\"ok\":false,\"error\":\"bad id\"}\n") {
      fail("a log read for an id with a zero byte", q + "\n" + answer);
    }
    std::string id;
    // A download or the marks read neither text; the matching lines'
    // ("grep") comes before the search's ("find"), which then means nothing.
    const bool download = flag_on(q, "download") || flag_on(q, "marks");
    const bool grep = raw_param(q, "grep", &raw);
    for (const char* name : {"grep", "find"}) {
      if (action == "log" && request_id(q, &id) && !download &&
          (grep == (std::strcmp(name, "grep") == 0)) && raw_param(q, name, &raw) &&
          raw.size() <= 768 && !decoded_whole(raw, &value) &&
          answer != kJsonHdr + "{\"ok\":false,\"error\":\"bad search\"}\n") {
        fail("a search for a text with a zero byte", q + "\n" + answer);
      }
    }
  }
  if (answer.compare(0, kPageLines.size(), kPageLines) == 0) {
    // Exactly five header lines: no value can add one.
    size_t csp_end = answer.find("\r\n", kPageLines.size());
    if (csp_end == std::string::npos) std::abort();
    const std::string rest = "\r\nReferrer-Policy: no-referrer\r\n\r\n<!doctype html>";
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
  if (body.rfind("{\"ok\":true,\"id\":\"m\",", 0) == 0 &&
      body.find(",\"errors\":[") != std::string::npos) {
    check_marks(body);
  }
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
  // The matching lines: inside the file, in order, each the bytes of the
  // file from its offset, to its line's end or cut at most 4096 bytes in
  // before a character; in the UTF-8 log a line's start is a character's.
  if (body.find(",\"lines\":[") != std::string::npos) check_lines(body, bytes);
  return 0;
}
