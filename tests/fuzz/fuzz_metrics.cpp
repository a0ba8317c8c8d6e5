// The metrics answer's reading of a job list: any bytes, in any pieces,
// give either exactly the "down" answer or a well-formed exposition (every
// series once, label values UTF-8 within their limit, escaped) whose
// numbers and agents agree with the document read the slow way (a
// whole-document parse with another library, nlohmann/json).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "metrics.h"
#include "pieces.h"

namespace {

using fuzz::collect;
using fuzz::Pieces;
using fuzz::read_piece;

bool never_failed(void*) { return false; }

[[noreturn]] void fail(const char* what, const std::string& answer) {
  std::fprintf(stderr, "fuzz_metrics: %s\n%s\n", what, answer.c_str());
  std::abort();
}

const char* const kStates[] = {"queue", "starting", "running", "done", "failed", "killed"};

const std::string kDown =
    "# HELP runner_up Whether the runner's listing tool answered with a job list (1) or not "
    "(0).\n"
    "# TYPE runner_up gauge\n"
    "runner_up 0\n";

// The value of the sample line that starts with `prefix`, or NAN.
double sample(const std::string& answer, const std::string& prefix) {
  const size_t at = answer.find("\n" + prefix + " ");
  if (at == std::string::npos) return NAN;
  return std::strtod(answer.c_str() + at + prefix.size() + 2, nullptr);
}

// What the document says, read whole. False when it is not a job list the
// metrics may call up (not JSON, not an object, "ok" not true, "jobs" or
// "counts" of the wrong kind).
struct Agent {
  std::string label;
  uint64_t jobs[6] = {};
};

struct Expected {
  double counts[6] = {};
  double oldest = 0;
  double longest = 0;
  size_t jobs_counted = 0;
  // The first pr::kMaxAgents labels in the order they first appear, and
  // the jobs of the rest.
  std::vector<Agent> agents;
  uint64_t other[6] = {};
  // runner_running_slow_jobs and runner_running_slowest_ratio; the inputs
  // are too short to reach any limit of the slow-job store but the 256
  // done jobs of a pair.
  uint64_t slow = 0;
  double slowest_ratio = 0;
};

// The slow running jobs, from each pair's durations in list order: the
// median of the first 256 done ones (of an even count the mean of the two
// middle ones), at least 5 of them; slow past 3 times it.
void judge(const std::map<std::pair<std::string, std::string>, std::vector<double>>& done,
           const std::vector<std::pair<std::pair<std::string, std::string>, double>>& running,
           Expected* e) {
  for (const auto& [pair, d] : running) {
    auto it = done.find(pair);
    if (it == done.end() || it->second.size() < 5) continue;
    std::vector<double> v(it->second.begin(),
                          it->second.begin() + std::min<size_t>(it->second.size(), 256));
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double m = n % 2 ? v[n / 2] : v[n / 2 - 1] / 2 + v[n / 2] / 2;
    if (!(d > 3 * m)) continue;
    ++e->slow;
    const double ratio = m > 0 ? d / m : INFINITY;
    if (ratio > e->slowest_ratio) e->slowest_ratio = ratio;
  }
}

// An agent's label: its name cut to its first pr::kMaxTextBytes bytes,
// whole characters only (the name is UTF-8, as the other library gives it).
std::string cut_name(const std::string& name) {
  size_t end = 0;
  while (end < name.size()) {
    const unsigned char c = static_cast<unsigned char>(name[end]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (end + n > pr::kMaxTextBytes) break;
    end += n;
  }
  return name.substr(0, end);
}

// How deep the document nests, its own object or array counted.
size_t depth_of(const nlohmann::json& j) {
  size_t deepest = 0;
  if (j.is_object() || j.is_array()) {
    for (const auto& v : j) {
      const size_t d = depth_of(v);
      if (d > deepest) deepest = d;
    }
    return deepest + 1;
  }
  return 0;
}

// `either` is set when the two readers may rightly differ on the whole
// document: it holds a \u escape of half a surrogate pair standing alone
// (grammatical JSON, but no character), which that library refuses
// wherever it stands and the metrics read as U+FFFD. A number beyond a
// double is refused by both, wherever it stands.
bool expect(const std::string& doc, Expected* e, bool* either) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(doc);
  } catch (const nlohmann::json::parse_error& x) {
    *either = std::strstr(x.what(), "surrogate") != nullptr;
    return false;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!j.is_object() || depth_of(j) > pr::kMaxDepth) return false;
  auto ok = j.find("ok");
  if (ok == j.end() || !ok->is_boolean() || !ok->get<bool>()) return false;
  auto jobs = j.find("jobs");
  if (jobs != j.end() && !jobs->is_array()) return false;
  auto counts = j.find("counts");
  if (counts != j.end() && !counts->is_object()) return false;
  if (counts != j.end()) {
    for (int i = 0; i < 6; ++i) {
      auto c = counts->find(kStates[i]);
      if (c != counts->end() && c->is_number() && std::isfinite(c->get<double>())) {
        e->counts[i] = c->get<double>();
      }
    }
  }
  std::map<std::pair<std::string, std::string>, std::vector<double>> done;
  std::vector<std::pair<std::pair<std::string, std::string>, double>> running;
  if (jobs != j.end()) {
    for (const auto& job : *jobs) {
      if (!job.is_object()) continue;
      auto st = job.find("state");
      if (st == job.end() || !st->is_string()) continue;
      int s = -1;
      for (int i = 0; i < 6; ++i) {
        if (st->get<std::string>() == kStates[i]) s = i;
      }
      if (s < 0) continue;
      ++e->jobs_counted;
      auto agent = job.find("agent");
      const std::string label =
          agent != job.end() && agent->is_string() ? cut_name(agent->get<std::string>()) : "";
      bool found = false;
      for (Agent& a : e->agents) {
        if (a.label == label) {
          ++a.jobs[s];
          found = true;
        }
      }
      if (!found && e->agents.size() < pr::kMaxAgents) {
        e->agents.push_back(Agent{label, {}});
        ++e->agents.back().jobs[s];
      } else if (!found) {
        ++e->other[s];
      }
      auto d = job.find("duration_s");
      if (d != job.end() && d->is_number() && std::isfinite(d->get<double>())) {
        const double v = d->get<double>();
        if (s == 0 && v > e->oldest) e->oldest = v;
        if (s == 2 && v > e->longest) e->longest = v;
        auto repo = job.find("repo");
        const std::pair<std::string, std::string> pair{
            label,
            repo != job.end() && repo->is_string() ? cut_name(repo->get<std::string>()) : ""};
        if (s == 3 && v >= 0) done[pair].push_back(v);
        if (s == 2 && v >= 0) running.emplace_back(pair, v);
      }
    }
  }
  judge(done, running, e);
  return true;
}

// Whether the document writes a number with a positive exponent above 308
// (0e400, say): the metrics' reader refuses any such number, whatever the
// digits before it, where the other reads 0e400 as 0.
bool big_exponent(const std::string& doc) {
  for (size_t i = 1; i + 1 < doc.size(); ++i) {
    if ((doc[i] != 'e' && doc[i] != 'E') || !std::isdigit(static_cast<unsigned char>(doc[i - 1]))) {
      continue;
    }
    size_t j = i + 1;
    if (doc[j] == '+') ++j;
    uint64_t exponent = 0;
    for (; j < doc.size() && std::isdigit(static_cast<unsigned char>(doc[j])); ++j) {
      if (exponent <= 308) exponent = exponent * 10 + static_cast<uint64_t>(doc[j] - '0');
    }
    if (exponent > 308) return true;
  }
  return false;
}

bool same(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::fabs(b); }

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80                  ? 1
                     : (c >= 0xC2 && c < 0xE0) ? 2
                     : (c >= 0xE0 && c < 0xF0) ? 3
                     : (c >= 0xF0 && c < 0xF5) ? 4
                                               : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const unsigned char d = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
    if (n == 3 && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0))) return false;
    if (n == 4 && ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))) return false;
    i += n;
  }
  return true;
}

// What the answer holds, read back from its lines.
struct Seen {
  std::vector<Agent> agents;  // runner_jobs_by_agent, in the order written
  uint64_t other[6] = {};     // runner_jobs_other_agents
};

int state_of(const std::string& s) {
  for (int i = 0; i < 6; ++i) {
    if (s == kStates[i]) return i;
  }
  return -1;
}

// Checks that every line is a comment or a sample of a finite number,
// that no series is written twice and that label values are escaped,
// UTF-8 and within their limit; returns the agent series.
Seen well_formed(const std::string& answer) {
  Seen seen;
  std::set<std::string> names;
  size_t start = 0;
  while (start < answer.size()) {
    const size_t end = answer.find('\n', start);
    if (end == std::string::npos) fail("a line without its end", answer);
    const std::string line = answer.substr(start, end - start);
    start = end + 1;
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    const size_t sp = line.rfind(' ');
    if (sp == std::string::npos) fail("a sample without a value", answer);
    char* rest = nullptr;
    const double v = std::strtod(line.c_str() + sp + 1, &rest);
    if (*rest != '\0') fail("a value that is not a number", answer);
    // Only the slowest ratio may be infinite (against a median of 0 s), and
    // then it is written as the format spells it.
    if (!std::isfinite(v) && line != "runner_running_slowest_ratio +Inf") {
      fail("a value that is not a finite number", answer);
    }
    const std::string series = line.substr(0, sp);
    if (!names.insert(series).second) fail("a series written twice", answer);
    const std::string agent_prefix = "runner_jobs_by_agent{agent=\"";
    const std::string other_prefix = "runner_jobs_other_agents{state=\"";
    if (series.rfind(agent_prefix, 0) == 0) {
      // The label value up to its closing quote, unescaped.
      std::string label;
      size_t i = agent_prefix.size();
      for (; i < series.size() && series[i] != '"'; ++i) {
        if (series[i] == '\n') fail("a line end in a label", answer);
        if (series[i] == '\\') {
          if (i + 1 >= series.size() || std::strchr("\\\"n", series[i + 1]) == nullptr) {
            fail("a bad escape in a label", answer);
          }
          label += series[i + 1] == 'n' ? '\n' : series[i + 1];
          ++i;
        } else {
          label += series[i];
        }
      }
      const std::string tail = series.substr(i);
      if (tail.rfind("\",state=\"", 0) != 0 || tail.back() != '}') fail("bad labels", answer);
      const int st = state_of(tail.substr(9, tail.size() - 11));
      if (st < 0 || v < 1 || v != std::floor(v)) fail("a bad agent series", answer);
      if (!valid_utf8(label)) fail("a label that is not UTF-8", answer);
      if (label.size() > pr::kMaxTextBytes) fail("a label past its limit", answer);
      if (seen.agents.empty() || seen.agents.back().label != label) {
        for (const Agent& a : seen.agents) {
          if (a.label == label) fail("an agent's series apart", answer);
        }
        seen.agents.push_back(Agent{label, {}});
      }
      seen.agents.back().jobs[st] = static_cast<uint64_t>(v);
    } else if (series.rfind(other_prefix, 0) == 0) {
      const int st =
          state_of(series.substr(other_prefix.size(), series.size() - other_prefix.size() - 2));
      if (st < 0 || v < 1) fail("a bad series of the other agents", answer);
      seen.other[st] = static_cast<uint64_t>(v);
    }
  }
  if (seen.agents.size() > pr::kMaxAgents) fail("more agents than the limit", answer);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  Pieces pieces{doc.data(), doc.size(), 0, static_cast<size_t>(1 + data[0] % 64)};
  std::string answer;
  {
    pr::Out out(pr::Sink{collect, &answer});
    pr::write_metrics_from(pr::ByteSource{read_piece, never_failed, &pieces}, out);
  }
  if (pieces.at != doc.size()) fail("the document was not read to its end", answer);

  // A NUL byte is no part of JSON anywhere (in a string it is a control
  // character); the other library takes it for the end of the input.
  if (doc.find('\0') != std::string::npos) {
    if (answer != kDown) fail("up, but a NUL byte in the document", answer);
    return 0;
  }
  Expected e;
  bool either = false;
  const bool up = expect(doc, &e, &either);
  if (up && answer == kDown && big_exponent(doc)) return 0;
  if (either) {
    // Either answer may be right, but it must still be one of the two.
    if (answer == kDown) return 0;
    if (answer.find("\nrunner_up 1\n") == std::string::npos) fail("neither down nor up", answer);
    well_formed(answer);
    return 0;
  }
  if (answer == kDown) {
    if (up) fail("down, but a job list", answer);
    return 0;
  }
  if (!up) fail("up, but not a job list", answer);
  if (answer.compare(0, kDown.size() - 2, kDown.substr(0, kDown.size() - 2)) != 0 ||
      answer.find("\nrunner_up 1\n") == std::string::npos) {
    fail("no runner_up 1", answer);
  }
  for (int i = 0; i < 6; ++i) {
    const double got = sample(answer, std::string("runner_jobs{state=\"") + kStates[i] + "\"}");
    if (!same(got, e.counts[i])) fail("runner_jobs differs", answer);
  }
  if (!same(sample(answer, "runner_queue_oldest_seconds"), e.oldest)) fail("oldest", answer);
  if (!same(sample(answer, "runner_running_longest_seconds"), e.longest)) {
    fail("longest", answer);
  }
  if (!same(sample(answer, "runner_listing_bytes"), static_cast<double>(doc.size()))) {
    fail("listing bytes", answer);
  }
  if (sample(answer, "runner_running_slow_jobs") != static_cast<double>(e.slow)) {
    fail("slow jobs", answer);
  }
  if (!same(sample(answer, "runner_running_slowest_ratio"), e.slowest_ratio)) {
    fail("slowest ratio", answer);
  }
  // The agents, their jobs and the rest's are the document's.
  const Seen seen = well_formed(answer);
  if (seen.agents.size() != e.agents.size()) fail("not the document's agents", answer);
  for (size_t a = 0; a < e.agents.size(); ++a) {
    if (seen.agents[a].label != e.agents[a].label) fail("an agent's label differs", answer);
    for (int i = 0; i < 6; ++i) {
      if (seen.agents[a].jobs[i] != e.agents[a].jobs[i]) fail("an agent's jobs differ", answer);
    }
  }
  for (int i = 0; i < 6; ++i) {
    if (seen.other[i] != e.other[i]) fail("the other agents' jobs differ", answer);
  }
  return 0;
}
