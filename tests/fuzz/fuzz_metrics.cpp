// The metrics answer's reading of a job list: any bytes, in any pieces,
// give either exactly the "down" answer or a well-formed exposition whose
// numbers agree with the document read the slow way (a whole-document
// parse with another library, nlohmann/json).
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "metrics.h"

namespace {

bool collect(void* ctx, const char* d, size_t n) {
  static_cast<std::string*>(ctx)->append(d, n);
  return true;
}

// The document in pieces whose sizes come from the input's first byte, so
// that every token may be cut at every place.
struct Pieces {
  const char* data;
  size_t len;
  size_t at = 0;
  size_t step;
};

size_t read_piece(void* ctx, char* buf, size_t cap) {
  Pieces* p = static_cast<Pieces*>(ctx);
  size_t n = p->len - p->at;
  if (n > p->step) n = p->step;
  if (n > cap) n = cap;
  std::memcpy(buf, p->data + p->at, n);
  p->at += n;
  return n;
}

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
struct Expected {
  double counts[6] = {};
  double oldest = 0;
  double longest = 0;
  size_t jobs_counted = 0;
};

// `either` is set when the two readers may rightly differ on the whole
// document: it holds a number beyond a double, or a \u escape of half a
// surrogate pair standing alone (grammatical JSON, but no character),
// which that library refuses wherever they stand.
bool expect(const std::string& doc, Expected* e, bool* either) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(doc);
  } catch (const nlohmann::json::out_of_range&) {
    *either = true;
    return false;
  } catch (const nlohmann::json::parse_error& x) {
    *either = std::strstr(x.what(), "surrogate") != nullptr;
    return false;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!j.is_object()) return false;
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
      auto d = job.find("duration_s");
      if (d != job.end() && d->is_number() && std::isfinite(d->get<double>())) {
        const double v = d->get<double>();
        if (s == 0 && v > e->oldest) e->oldest = v;
        if (s == 2 && v > e->longest) e->longest = v;
      }
    }
  }
  return true;
}

// Whether the document writes a number with an exponent of 100 or more
// (0e400, say): the metrics' reader refuses any exponent past a double's
// range, whatever the digits before it, where the other reads 0e400 as 0.
bool big_exponent(const std::string& doc) {
  for (size_t i = 1; i + 1 < doc.size(); ++i) {
    if ((doc[i] != 'e' && doc[i] != 'E') || !std::isdigit(static_cast<unsigned char>(doc[i - 1]))) {
      continue;
    }
    size_t j = i + 1;
    if (doc[j] == '+') ++j;
    while (j < doc.size() && doc[j] == '0') ++j;
    size_t digits = 0;
    while (j + digits < doc.size() && std::isdigit(static_cast<unsigned char>(doc[j + digits])))
      ++digits;
    if (digits >= 3) return true;
  }
  return false;
}

bool same(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::fabs(b); }

// Checks that every line is a comment or a sample of a finite number and
// that label values are escaped; returns the sum of the agent series.
double well_formed(const std::string& answer) {
  double by_agent = 0;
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
    if (*rest != '\0' || !std::isfinite(v)) fail("a value that is not a finite number", answer);
    if (line.rfind("runner_jobs_by_agent{", 0) == 0) {
      // A label value has no bare quote or line end: each is escaped.
      const std::string labels = line.substr(0, sp);
      for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == '\\') {
          if (i + 1 >= labels.size() || std::strchr("\\\"n", labels[i + 1]) == nullptr) {
            fail("a bad escape in a label", answer);
          }
          ++i;
        }
      }
      by_agent += v;
    }
  }
  return by_agent;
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

  Expected e;
  bool either = false;
  const bool up = expect(doc, &e, &either);
  if (up && answer == kDown && big_exponent(doc)) return 0;
  if (either) {
    // The metrics refuse such a number only where it is read (a count, a
    // duration) and pass over it elsewhere, and write such a character as
    // the replacement character; so either answer may be right, but it
    // must still be one of the two.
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
  // The agent series add up to the jobs in a known state.
  if (well_formed(answer) != static_cast<double>(e.jobs_counted))
    fail("agents do not add up", answer);
  return 0;
}
