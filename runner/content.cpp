#include "content.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kr {

namespace {

// The generator's raw output is fixed by the standard for mt19937_64;
// the reductions below are done by hand so that a seed gives the same
// home with every standard library.
template <typename T, size_t N>
const T& pick_from(Rng& rng, const std::array<T, N>& items) {
  return items[static_cast<size_t>(rng() % N)];
}

const std::array<std::string, 7> kAgents = {"scout",  "mason", "quill", "harrier",
                                            "osprey", "wren",  "tern"};

const std::array<std::string, 7> kRepos = {
    "kestrune/core",    "kestrune/web-ui", "acme/payments",     "infra/terraform-modules",
    "tools/lint-rules", "docs/handbook",   "l10n/übersetzungen"};

const std::array<std::string, 14> kTasks = {
    "fix-flaky-login-test",     "bump-dependencies",     "refactor-cache-layer",
    "add-metrics-endpoint",     "translate-onboarding",  "triage-nightly-failures",
    "migrate-ci-to-runners-v2", "write-release-notes",   "remove-dead-feature-flags",
    "speed-up-cold-start",      "harden-upload-handler", "port-scripts-to-python3",
    "review-open-prs",          "document-retry-policy"};

const std::array<std::string, 7> kFailReasons = {"tests failed",          "timeout",
                                                 "build error",           "merge conflict",
                                                 "model quota exhausted", "tool crashed (exit 139)",
                                                 "review rejected"};

const std::array<std::string, 9> kFiles = {
    "src/main.rs",         "src/cache/mod.rs",         "web/src/App.tsx",
    "README.md",           "modules/vpc/main.tf",      "lib/payments/refund.py",
    "tests/test_login.py", "docs/handbook/retries.md", "ci/pipeline.yml"};

const std::array<std::string, 8> kCommands = {"cargo test -p core -- --nocapture",
                                              "npm run lint",
                                              "pytest -q tests/",
                                              "terraform plan -no-color",
                                              "git diff --stat",
                                              "make -j4",
                                              "rg -n \"TODO\" src/",
                                              "go vet ./..."};

const std::array<std::string, 6> kThoughts = {
    "The failing assertion compares timestamps with second precision; the fixture uses "
    "milliseconds.",
    "I'll start by reading the module and its tests before changing anything.",
    "Two call sites still pass the old flag; updating both keeps the change small.",
    "The retry loop never backs off, which explains the bursts in the logs.",
    "Running the whole suite once more to be sure nothing else depends on this.",
    "This needs a maintainer's decision: the public API changes. Leaving a note in the PR."};

std::string fmt(const char* format, auto... args) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

std::string prefix(const Job& job, int64_t ms, const char* level) {
  return iso_time(ms) + " " + level + " [" + job.agent + "] ";
}

std::string short_task(const Job& job) { return job.task.empty() ? std::string("task") : job.task; }

}  // namespace

int64_t pick(Rng& rng, int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
}

bool chance(Rng& rng, double p) { return static_cast<double>(rng() % 1000000) < p * 1000000.0; }

const std::string& pick_agent(Rng& rng) { return pick_from(rng, kAgents); }
const std::string& pick_repo(Rng& rng) { return pick_from(rng, kRepos); }
const std::string& pick_task(Rng& rng) { return pick_from(rng, kTasks); }
const std::string& pick_fail_reason(Rng& rng) { return pick_from(rng, kFailReasons); }

std::string pick_why_queued(Rng& rng, const Job& job) {
  switch (rng() % 5) {
    case 0:
      return "waiting for a free slot (all runner slots busy)";
    case 1:
      return "repo " + job.repo + " is locked by another job";
    case 2:
      return "waiting for approval from a maintainer";
    case 3:
      return "held until the nightly build window (02:00 UTC)";
    default:
      return "model quota exhausted; retry after the next hour";
  }
}

std::string make_id(int64_t seq, const std::string& slug, size_t length) {
  std::string id = fmt("j%04lld-", static_cast<long long>(seq)) + slug;
  if (length == 0) return id;
  // Long ids carry a run hash, as ids from other schedulers do; the hash
  // also pads an id to the length asked for.
  uint64_t x = static_cast<uint64_t>(seq) * 0x9e3779b97f4a7c15ULL;
  id += '-';
  while (id.size() < length) {
    x ^= x >> 31;
    x *= 0xbf58476d1ce4e5b9ULL;
    id += fmt("%016llx", static_cast<unsigned long long>(x));
  }
  id.resize(length);
  if (id.back() == '-' || id.back() == '.') id.back() = '0';
  return id;
}

std::string iso_time(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

std::string log_header(const Job& job, int64_t ms) {
  return prefix(job, ms, "INFO ") + "job " + job.id + " accepted: " + short_task(job) + " on " +
         job.repo + "\n" + prefix(job, ms, "INFO ") + "preparing workspace work/" + job.id + "\n" +
         prefix(job, ms, "INFO ") + "cloning " + job.repo + " (depth 50)\n";
}

std::string log_started(const Job& job, int64_t ms) {
  return prefix(job, ms, "INFO ") + "workspace ready; session started\n";
}

std::string log_footer(const Job& job, int64_t ms) {
  if (job.outcome == "done") {
    return prefix(job, ms, "INFO ") + "job finished: done (" + job.reason + ")\n";
  }
  if (job.outcome == "killed") {
    return prefix(job, ms, "WARN ") + "job killed: " + job.reason + "\n";
  }
  return prefix(job, ms, "ERROR") + "job finished: failed (" + job.reason + ")\n";
}

std::string log_line(Rng& rng, const Job& job, int64_t ms, int64_t step) {
  const std::string& file = pick_from(rng, kFiles);
  switch (rng() % 16) {
    case 0:
    case 1:
      return prefix(job, ms, "INFO ") + "tool read_file: " + file +
             fmt(" (%lld lines)\n", static_cast<long long>(pick(rng, 20, 900)));
    case 2:
      return prefix(job, ms, "INFO ") + "tool bash: $ " + pick_from(rng, kCommands) + "\n";
    case 3: {
      // Test runners colour their verdicts when colour is forced.
      const uint64_t r = rng() % 20;
      const char* verdict = r == 0   ? "\x1b[31mFAILED\x1b[0m"
                            : r == 1 ? "\x1b[33mignored\x1b[0m"
                                     : "\x1b[32mok\x1b[0m";
      return prefix(job, ms, "INFO ") + fmt("  test cache::tests::case_%03lld ... %s\n",
                                            static_cast<long long>(step % 1000), verdict);
    }
    case 4:
      // Tool output keeps its terminal colours, as real logs do.
      return prefix(job, ms, "INFO ") +
             fmt("  \x1b[32m\xe2\x9c\x93\x1b[0m %lld passed, %lld failed (%lld.%02llds)\n",
                 static_cast<long long>(pick(rng, 3, 240)),
                 static_cast<long long>(pick(rng, 0, 1) * pick(rng, 0, 4)),
                 static_cast<long long>(pick(rng, 0, 40)),
                 static_cast<long long>(pick(rng, 0, 99)));
    case 5:
      return prefix(job, ms, "DEBUG") +
             fmt("model call: tokens in=%lld out=%lld cost=$%lld.%04lld\n",
                 static_cast<long long>(pick(rng, 800, 60000)),
                 static_cast<long long>(pick(rng, 50, 4000)),
                 static_cast<long long>(pick(rng, 0, 1)),
                 static_cast<long long>(pick(rng, 0, 9999)));
    case 6:
      return prefix(job, ms, "INFO ") + "thinking: " + pick_from(rng, kThoughts) + "\n";
    case 7:
      return prefix(job, ms, "INFO ") + "tool edit_file: " + file +
             fmt(" @@ -%lld,7 +%lld,9 @@ (+%lld -%lld)\n",
                 static_cast<long long>(pick(rng, 1, 400)),
                 static_cast<long long>(pick(rng, 1, 400)),
                 static_cast<long long>(pick(rng, 1, 30)),
                 static_cast<long long>(pick(rng, 0, 20)));
    case 8:
      if (chance(rng, 0.3)) {
        return prefix(job, ms, "WARN ") + "rate limited by the model provider; retrying in " +
               fmt("%llds\n", static_cast<long long>(pick(rng, 1, 30)));
      }
      return prefix(job, ms, "INFO ") + "git: staged " +
             fmt("%lld files on branch agent/", static_cast<long long>(pick(rng, 1, 9))) +
             short_task(job) + "\n";
    case 9:
      if (chance(rng, 0.2)) {
        return prefix(job, ms, "ERROR") +
               "tool bash exited with status 1: " + pick_from(rng, kCommands) + "\n";
      }
      return prefix(job, ms, "INFO ") + "tool list_dir: " + file +
             fmt(" (%lld entries)\n", static_cast<long long>(pick(rng, 2, 80)));
    case 10:
      return prefix(job, ms, "INFO ") + "  stdout: warning: unused variable `retries` --> " + file +
             fmt(":%lld:9 | let retries = config.retries.unwrap_or(3); "
                 "| ^^^^^^^ help: prefix it with an underscore\n",
                 static_cast<long long>(pick(rng, 10, 500)));
    case 12:
      // Bold bright green, as a build tool prints its progress.
      return prefix(job, ms, "INFO ") +
             fmt("  \x1b[1m\x1b[92m   Compiling\x1b[0m core v0.%lld.%lld (/work/%s)\n",
                 static_cast<long long>(pick(rng, 1, 9)), static_cast<long long>(pick(rng, 0, 30)),
                 job.id.c_str());
    case 13:
      // A compiler warning: bold yellow, a bold message, a dim location.
      return prefix(job, ms, "WARN ") +
             "  \x1b[1m\x1b[33mwarning\x1b[0m\x1b[1m: unused import: `std::fmt`\x1b[0m "
             "\x1b[2m--> " +
             file + fmt(":%lld:5\x1b[0m\n", static_cast<long long>(pick(rng, 1, 300)));
    case 14: {
      // A test summary, red when something failed; git's stat bars reset with ESC [ m.
      const int64_t failed = chance(rng, 0.2) ? pick(rng, 1, 3) : 0;
      const int64_t passed = pick(rng, 20, 400);
      if (chance(rng, 0.5)) {
        return prefix(job, ms, "INFO ") + " " + file +
               fmt(" | %lld \x1b[32m%.*s\x1b[m\x1b[31m%.*s\x1b[m\n",
                   static_cast<long long>(passed % 40 + 1), static_cast<int>(passed % 12 + 1),
                   "++++++++++++", static_cast<int>(passed % 5), "-----");
      }
      if (failed > 0) {
        return prefix(job, ms, "ERROR") +
               fmt("  \x1b[31m\x1b[1m==== %lld failed\x1b[0m, \x1b[32m%lld passed\x1b[0m "
                   "in %lld.%02llds \x1b[31m\x1b[1m====\x1b[0m\n",
                   static_cast<long long>(failed), static_cast<long long>(passed),
                   static_cast<long long>(pick(rng, 0, 40)),
                   static_cast<long long>(pick(rng, 0, 99)));
      }
      return prefix(job, ms, "INFO ") +
             fmt("  \x1b[32m==== %lld passed in %lld.%02llds ====\x1b[0m\n",
                 static_cast<long long>(passed), static_cast<long long>(pick(rng, 0, 40)),
                 static_cast<long long>(pick(rng, 0, 99)));
    }
    case 15:
      // A linter's report in bright colours, reset with ESC [39m / [22m.
      return prefix(job, ms, "INFO ") +
             fmt("  \x1b[90m%lld:%lld\x1b[39m  \x1b[91merror\x1b[39m  'retries' is assigned a "
                 "value but never used  \x1b[2mno-unused-vars\x1b[22m \x1b[94m%s\x1b[39m\n",
                 static_cast<long long>(pick(rng, 1, 400)),
                 static_cast<long long>(pick(rng, 1, 60)), file.c_str());
    default:
      return prefix(job, ms, "INFO ") + fmt("step %lld: ", static_cast<long long>(step)) +
             "progress on " + short_task(job) + " in " + job.repo + "\n";
  }
}

std::string trace_line(Rng& rng, const Job& job, int64_t ms, int64_t step) {
  static const std::array<std::string, 5> kSpans = {"model_call", "tool_call", "file_read",
                                                    "file_write", "git"};
  const std::string& span = pick_from(rng, kSpans);
  nlohmann::ordered_json t = {{"ts", iso_time(ms)},
                              {"job", job.id},
                              {"step", step},
                              {"span", span},
                              {"dur_ms", pick(rng, 3, 12000)},
                              {"status", chance(rng, 0.93) ? "ok" : "error"}};
  if (span == "model_call") {
    t["tokens_in"] = pick(rng, 800, 60000);
    t["tokens_out"] = pick(rng, 50, 4000);
  } else if (span == "tool_call") {
    t["tool"] = pick_from(rng, kCommands);
  } else {
    t["path"] = pick_from(rng, kFiles);
  }
  return dump_json(t) + "\n";
}

std::string event_session_start(const Job& job, int64_t ms) {
  nlohmann::ordered_json e = {{"ts", iso_time(ms)}, {"type", "session_start"}, {"job", job.id},
                              {"agent", job.agent}, {"repo", job.repo},        {"task", job.task}};
  return dump_json(e) + "\n";
}

std::string event_line(Rng& rng, const Job& /*job*/, int64_t ms, int64_t step) {
  nlohmann::ordered_json e = {{"ts", iso_time(ms)}, {"seq", step}};
  switch (rng() % 4) {
    case 0:
      e["type"] = "assistant_message";
      e["text"] = pick_from(rng, kThoughts);
      break;
    case 1:
      e["type"] = "tool_use";
      e["tool"] = "bash";
      e["input"] = {{"command", pick_from(rng, kCommands)}};
      break;
    case 2:
      e["type"] = "tool_result";
      e["exit_code"] = chance(rng, 0.85) ? 0 : 1;
      e["output_bytes"] = pick(rng, 0, 40000);
      break;
    default:
      e["type"] = "file_change";
      e["path"] = pick_from(rng, kFiles);
      e["added"] = pick(rng, 0, 60);
      e["removed"] = pick(rng, 0, 40);
      break;
  }
  return dump_json(e) + "\n";
}

std::string event_session_end(const Job& job, int64_t ms) {
  nlohmann::ordered_json e = {{"ts", iso_time(ms)},
                              {"type", "session_end"},
                              {"outcome", job.outcome},
                              {"reason", job.reason}};
  return dump_json(e) + "\n";
}

}  // namespace kr
