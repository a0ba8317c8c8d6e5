// The matching lines of a job file (grep) against the obvious grep: split
// the file into lines, mark each line where the text starts, send every
// line within `context` lines of a marked one, cut at 4 KiB. The answers,
// followed from "next" to the end, must hold exactly those lines.
// Input: one byte of flags (bit 0: icase; bits 1-7: the context, modulo
// 11), one byte for the file's shape (bits 0-4: how many times the unit
// is repeated, times 256, so that files reach past a block; bits 5-7: how
// many times each byte of the unit but LF stands, 4 to that power, so
// that lines grow longer than 4 KiB and than a block), one byte for the
// text's length less one, the text, then the unit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "json_escape.h"
#include "log_grep.h"
#include "output.h"
#include "platform/job_file.h"
#include "scan_budget.h"
#include "utf8.h"

namespace {

std::string g_home;

bool collect(void* ctx, const char* d, size_t n) {
  static_cast<std::string*>(ctx)->append(d, n);
  return true;
}

unsigned char fold(unsigned char c, bool icase) {
  return icase && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

bool matches_at(const std::string& hay, size_t i, const std::string& needle, bool icase) {
  if (i + needle.size() > hay.size()) return false;
  for (size_t k = 0; k < needle.size(); ++k) {
    if (fold(static_cast<unsigned char>(hay[i + k]), icase) !=
        fold(static_cast<unsigned char>(needle[k]), icase)) {
      return false;
    }
  }
  return true;
}

std::string escaped(const char* d, size_t n) {
  std::string s;
  {
    pr::Out out(pr::Sink{collect, &s});
    pr::write_json_text(out, d, n, pr::ZeroByte::kEscaped);
  }
  return s;
}

// The "lines" list of one pass over the whole file, without a cap.
std::string reference(const std::string& hay, const std::string& needle, bool icase, int context) {
  std::vector<size_t> start, end;  // each line's start and where its LF (or the end) is
  for (size_t i = 0; i < hay.size();) {
    const size_t lf = hay.find('\n', i);
    start.push_back(i);
    end.push_back(lf == std::string::npos ? hay.size() : lf);
    i = lf == std::string::npos ? hay.size() : lf + 1;
  }
  const long lines = static_cast<long>(start.size());
  std::vector<bool> marked(start.size(), false);
  for (long l = 0; l < lines; ++l) {
    const size_t last = end[static_cast<size_t>(l)];  // the LF belongs to its line
    for (size_t i = start[static_cast<size_t>(l)]; i <= last && i < hay.size(); ++i) {
      if (matches_at(hay, i, needle, icase)) {
        marked[static_cast<size_t>(l)] = true;
        break;
      }
    }
  }
  std::string list;
  for (long l = 0; l < lines; ++l) {
    bool near = false;
    for (long k = l - context; k <= l + context && !near; ++k) {
      near = k >= 0 && k < lines && marked[static_cast<size_t>(k)];
    }
    if (!near) continue;
    const size_t s = start[static_cast<size_t>(l)];
    size_t e = end[static_cast<size_t>(l)];
    if (e < hay.size() && e > s && hay[e - 1] == '\r') --e;
    size_t n = e - s;
    const bool cut = n > pr::kMaxLineText;
    if (cut) {
      n = pr::kMaxLineText;
      n -= pr::utf8::cut_at_end(reinterpret_cast<const unsigned char*>(hay.data() + s), n);
    }
    if (!list.empty()) list += ',';
    list += "[" + std::to_string(s) + ",\"" + escaped(hay.data() + s, n) + "\"" +
            (cut ? ",true" : "") + "]";
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/fuzz_grep_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_home = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool icase = (data[0] & 1) != 0;
  const int context = (data[0] >> 1) % (pr::kMaxContext + 1);
  const size_t repeat = 1 + static_cast<size_t>(data[1] & 31) * 256;
  const size_t stretch = size_t{1} << (2 * (data[1] >> 5));
  size_t len = 1 + data[2];
  if (len > size - 3) len = size - 3;
  if (len == 0) return 0;
  const std::string needle(reinterpret_cast<const char*>(data + 3), len);
  std::string unit;
  for (size_t i = 3 + len; i < size && unit.size() < 700000; ++i) {
    unit.append(data[i] == '\n' ? 1 : stretch, static_cast<char>(data[i]));
  }
  std::string hay;
  for (size_t i = 0; i < repeat && hay.size() < 700000; ++i) hay += unit;

  const std::string path = g_home + "/j.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, hay.data(), hay.size()) != static_cast<ssize_t>(hay.size())) {
    std::abort();
  }
  close(fd);
  const pr::platform::JobFile file = pr::platform::open_job_file(g_home.c_str(), "j.log");
  if (!file.is_open()) std::abort();
  const pr::Needle search(needle.data(), needle.size(), icase);

  // Answer after answer, as a client follows "next".
  std::string list;
  int64_t from = 0;
  for (int answers = 0;; ++answers) {
    if (answers > 10000) std::abort();  // "next" did not move on
    std::string body;
    {
      pr::Out out(pr::Sink{collect, &body});
      pr::ScanBudget budget(pr::kMaxScanCpuMs);
      pr::write_grep_lines(file, search, from, context, budget, out);
    }
    const std::string open = ",\"lines\":[", close = "],\"next\":";
    const size_t tail = body.rfind(close);
    if (body.compare(0, open.size(), open) != 0 || tail == std::string::npos) std::abort();
    const std::string part = body.substr(open.size(), tail - open.size());
    if (!part.empty()) list += (list.empty() ? "" : ",") + part;
    const std::string next = body.substr(tail + close.size());
    if (next == "null}\n") break;
    const int64_t to = std::strtoll(next.c_str(), nullptr, 10);
    if (to <= from || to >= static_cast<int64_t>(hay.size())) std::abort();
    from = to;
  }
  if (list != reference(hay, needle, icase, context)) std::abort();
  return 0;
}
