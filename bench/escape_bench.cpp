// In-process throughput of the JSON text escaping (pr::write_json_text)
// into an Out whose sink discards the blocks: the cost of escaping a log
// window apart from reading it and writing it out.
//
//   escape_bench [benchmark flags]       runs the benchmarks
//   escape_bench --log-like-text BYTES   prints the log-like text used here
//                                        (the log route's benchmark file)
//
// Three kinds of 256 KiB text (the log window): log-like lines, plain text
// that needs no escape at all, and the worst case where every byte needs an
// escape. Throughput counts input bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json_escape.h"
#include "output.h"

namespace {

constexpr size_t kWindow = 262144;

// A fixed pseudo-random sequence: the same text on every run.
class Rng {
 public:
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t state_ = 0x9e3779b9u;
};

const char* const kWords[] = {"build",  "target", "runner", "cache",   "worker", "fetch",
                              "commit", "branch", "tests",  "passed",  "queue",  "upload",
                              "acme",   "site",   "module", "compile", "link",   "deploy"};
const char* const kCrates[] = {"serde", "tokio", "regex", "anyhow", "clap", "hyper", "rand"};

std::string words(Rng& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kWords[rng.below(sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// What a job's log looks like: time-stamped progress lines, tool output,
// JSON events with many quotes, colour codes, tab-indented traces, Windows
// paths and carriage-return progress bars, in rough proportion.
std::string log_like_text(size_t size) {
  Rng rng;
  std::string text;
  char line[512];
  unsigned seconds = 0;
  while (text.size() < size) {
    seconds += rng.below(3);
    unsigned kind = rng.below(100);
    int n = 0;
    if (kind < 35) {
      n = std::snprintf(line, sizeof line,
                        "2030-01-01T%02u:%02u:%02u.%03uZ INFO  runner: %s %u/%u\n",
                        seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, rng.below(1000),
                        words(rng, 3 + static_cast<int>(rng.below(5))).c_str(), rng.below(40), 40u);
    } else if (kind < 55) {
      n = std::snprintf(line, sizeof line, "    %s ... ok (%u.%03us)\n",
                        words(rng, 8 + static_cast<int>(rng.below(10))).c_str(), rng.below(9),
                        rng.below(1000));
    } else if (kind < 70) {
      n = std::snprintf(line, sizeof line,
                        "{\"type\":\"tool_use\",\"name\":\"bash\",\"input\":{\"command\":\"cargo "
                        "test -p %s\",\"timeout\":%u}}\n",
                        words(rng, 2).c_str(), rng.below(600));
    } else if (kind < 80) {
      const char* crate = kCrates[rng.below(sizeof kCrates / sizeof *kCrates)];
      n = std::snprintf(line, sizeof line,
                        "\x1b[1m\x1b[32m   Compiling\x1b[0m %s v1.%u.%u (registry)\n", crate,
                        rng.below(40), rng.below(300));
    } else if (kind < 88) {
      n = std::snprintf(line, sizeof line, "\tat org.acme.%s.Builder.run(Builder.java:%u)\n",
                        kWords[rng.below(sizeof kWords / sizeof *kWords)], rng.below(900));
    } else if (kind < 95) {
      n = std::snprintf(line, sizeof line,
                        "error[E0308]: mismatched types: expected \"u32\", found \"usize\" at "
                        "src/%s.rs:%u:%u\n",
                        kWords[rng.below(sizeof kWords / sizeof *kWords)], rng.below(500),
                        rng.below(80));
    } else if (kind < 98) {
      n = std::snprintf(line, sizeof line, "copying C:\\Users\\build\\work\\%s\\target\\%s.o\n",
                        kWords[rng.below(sizeof kWords / sizeof *kWords)],
                        kWords[rng.below(sizeof kWords / sizeof *kWords)]);
    } else {
      n = std::snprintf(line, sizeof line, "Downloading %u%%\rDownloading %u%%\r\n", rng.below(50),
                        50 + rng.below(50));
    }
    text.append(line, static_cast<size_t>(n));
  }
  text.resize(size);
  return text;
}

std::string plain_text(size_t size) {
  Rng rng;
  std::string text;
  while (text.size() < size) text += words(rng, 12) + ' ';
  text.resize(size);
  return text;
}

// Every byte needs an escape: control bytes (mostly \u00XX, six bytes
// out for one in), quotes and backslashes; no zero byte.
std::string worst_text(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    unsigned v = static_cast<unsigned>(i % 33);
    text[i] = v == 31 ? '"' : v == 32 ? '\\' : static_cast<char>(v + 1);
  }
  return text;
}

bool discard(void* ctx, const char* data, size_t len) {
  benchmark::DoNotOptimize(ctx);
  benchmark::DoNotOptimize(data);
  benchmark::DoNotOptimize(len);
  return true;
}

pr::Out& sink_out() {
  static pr::Out out(pr::Sink{discard, nullptr});
  return out;
}

void escape(benchmark::State& state, const std::string& text) {
  pr::Out& out = sink_out();
  size_t escaped_bytes = 0;
  for (unsigned char c : text) escaped_bytes += c < 0x20 || c == '"' || c == '\\';
  for (auto _ : state) {
    benchmark::DoNotOptimize(pr::write_json_text(out, text.data(), text.size()));
    out.flush();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["escapes_per_KiB"] =
      static_cast<double>(escaped_bytes) * 1024.0 / static_cast<double>(text.size());
}

void BM_escape_log_like(benchmark::State& state) {
  static const std::string text = log_like_text(kWindow);
  escape(state, text);
}
void BM_escape_plain(benchmark::State& state) {
  static const std::string text = plain_text(kWindow);
  escape(state, text);
}
void BM_escape_worst(benchmark::State& state) {
  static const std::string text = worst_text(kWindow);
  escape(state, text);
}
BENCHMARK(BM_escape_log_like);
BENCHMARK(BM_escape_plain);
BENCHMARK(BM_escape_worst);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--log-like-text") == 0) {
    std::string text = log_like_text(std::strtoull(argv[2], nullptr, 10));
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
