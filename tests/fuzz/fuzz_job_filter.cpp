// The job list filtered by state: any bytes, in any pieces, with any set
// of states, are read to their end and give an answer made only of the
// document's own bytes in their order; for a document another library
// (nlohmann/json) reads, the answer is JSON holding the same value as the
// document with the jobs of other states taken out, and the document
// itself when no job is to go.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "job_filter.h"
#include "pieces.h"

namespace {

using fuzz::collect;
using fuzz::Pieces;
using fuzz::read_piece;

[[noreturn]] void fail(const char* what, const std::string& doc, const std::string& answer) {
  std::fprintf(stderr, "fuzz_job_filter: %s\ndocument: %s\nanswer:   %s\n", what, doc.c_str(),
               answer.c_str());
  std::abort();
}

const char* const kStates[] = {"queue", "starting", "running", "done", "failed", "killed"};

bool subsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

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

// A number with an exponent above 308 (0e400): the filter's reader stops
// there, where the other reads 0.
bool big_exponent(const std::string& doc) {
  for (size_t i = 1; i + 1 < doc.size(); ++i) {
    if ((doc[i] != 'e' && doc[i] != 'E') || doc[i - 1] < '0' || doc[i - 1] > '9') continue;
    size_t j = i + 1;
    if (doc[j] == '+') ++j;
    uint64_t exponent = 0;
    for (; j < doc.size() && doc[j] >= '0' && doc[j] <= '9'; ++j) {
      if (exponent <= 308) exponent = exponent * 10 + static_cast<uint64_t>(doc[j] - '0');
    }
    if (exponent > 308) return true;
  }
  return false;
}

// Whether the page would still see this element with `keep` asked for.
bool stays(const nlohmann::json& job, unsigned keep) {
  if (!job.is_object()) return true;
  const auto state = job.find("state");
  if (state == job.end() || !state->is_string()) return true;
  for (int i = 0; i < 6; ++i) {
    if (state->get<std::string>() == kStates[i]) return (keep >> i) & 1u;
  }
  return false;
}

// Whether `m` is a "left_out" member as the filter writes it.
bool member_like(const std::string& m) {
  const std::string head = ",\"left_out\":{\"jobs\":";
  if (m.compare(0, head.size(), head) != 0) return false;
  size_t i = head.size();
  const size_t digits = i;
  while (i < m.size() && m[i] >= '0' && m[i] <= '9') ++i;
  const std::string mid = ",\"digest\":\"";
  if (i == digits || m.compare(i, mid.size(), mid) != 0) return false;
  i += mid.size();
  for (size_t k = 0; k < 16; ++k, ++i) {
    if (i >= m.size() || !std::isxdigit(static_cast<unsigned char>(m[i]))) return false;
  }
  return m.size() == i + 2 && m.compare(i, 2, "\"}") == 0;
}

constexpr size_t kNotInserted = std::string::npos - 1;

// Where in `told` one "left_out" member was put into `plain` just before a
// closing brace; npos when `told` is `plain`; kNotInserted otherwise. The
// document may hold such text itself, so every place the member could
// start is tried.
size_t inserted_member(const std::string& plain, const std::string& told) {
  if (told == plain) return std::string::npos;
  if (told.size() <= plain.size()) return kNotInserted;
  const size_t d = told.size() - plain.size();
  size_t i = 0;
  while (i < plain.size() && told[i] == plain[i]) ++i;
  for (size_t at = i >= d ? i - d : 0; at <= i; ++at) {
    if (told.compare(0, at, plain, 0, at) == 0 &&
        told.compare(at + d, std::string::npos, plain, at) == 0 &&
        member_like(told.substr(at, d)) && at < plain.size() && plain[at] == '}') {
      return at;
    }
  }
  return kNotInserted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string doc(reinterpret_cast<const char*>(data) + 2, size - 2);
  const unsigned keep = data[1] & 0x3Fu;
  Pieces pieces{doc.data(), doc.size(), 0, static_cast<size_t>(1 + data[0] % 64)};
  std::string answer;
  {
    pr::Out out(pr::Sink{collect, &answer});
    pr::filter_jobs(pr::ByteSource{read_piece, nullptr, &pieces}, keep, out);
  }
  if (pieces.at != doc.size()) fail("the document was not read to its end", doc, answer);
  if (!subsequence(answer, doc)) fail("bytes the document does not hold", doc, answer);

  // Telling what was left out adds one member before the top-level
  // object's last brace, and changes nothing else.
  std::string told;
  {
    Pieces again{doc.data(), doc.size(), 0, static_cast<size_t>(1 + data[0] % 64)};
    pr::Out out(pr::Sink{collect, &told});
    pr::filter_jobs(pr::ByteSource{read_piece, nullptr, &again}, keep, out, true);
  }
  const size_t member_at = inserted_member(answer, told);
  if (member_at == kNotInserted) fail("telling what was left out changed the rest", doc, told);

  // A NUL byte ends the input for the other library.
  if (doc.find('\0') != std::string::npos || big_exponent(doc)) return 0;
  int jobs_keys = 0;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(
        doc, [&jobs_keys](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "jobs") {
            ++jobs_keys;
          }
          return true;
        });
  } catch (const nlohmann::json::exception&) {
    return 0;  // not JSON to it: only the checks above hold
  }
  if (depth_of(j) > pr::kMaxDepth) return 0;
  nlohmann::json want = j;
  size_t left_out = 0;
  if (j.is_object() && j.contains("jobs") && j["jobs"].is_array()) {
    want["jobs"] = nlohmann::json::array();
    for (const auto& job : j["jobs"]) {
      if (stays(job, keep)) {
        want["jobs"].push_back(job);
      } else {
        ++left_out;
      }
    }
  }
  nlohmann::json got;
  try {
    got = nlohmann::json::parse(answer);
  } catch (const nlohmann::json::exception&) {
    fail("not JSON, from a document that is", doc, answer);
  }
  if (got != want) fail("not the document with the other jobs taken out", doc, answer);
  if (jobs_keys == 1 && j.is_object() && (left_out > 0) != (member_at != std::string::npos)) {
    fail("\"left_out\" told when no job was left out, or not told when one was", doc, told);
  }
  if (left_out == 0 && jobs_keys <= 1 && answer != doc) {
    fail("changed, with no job to leave out", doc, answer);
  }
  return 0;
}
