// `seed`: a sample home with jobs in every state, for demonstrations and
// tests. The same seed and --now give the same home, byte for byte.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "cli.h"
#include "content.h"

namespace kr {

namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// One log is many times the front end's 256 KiB window, so reading
// earlier parts, searching and downloading have something to work on.
constexpr size_t kBigLogBytes = 5 * 1024 * 1024;
// About how long a log line is, to spread the big log's lines over the
// job's time.
constexpr int64_t kTypicalLineBytes = 110;

// Ids around the length where the session directory stops being the id
// itself and becomes a prefix and a hash.
constexpr size_t kLongIdLength = 64;
constexpr size_t kLastPlainIdLength = 47;
constexpr size_t kFirstHashedIdLength = 48;

struct Plan {
  State state;
  bool killed_while_queued = false;
  bool big_log = false;
  size_t id_length = 0;
};

// How many jobs of each state a home of `total` jobs gets; every state
// has at least one.
std::array<int, 6> state_counts(int total) {
  static constexpr std::array<double, 6> kShare = {0.20, 0.05, 0.08, 0.37, 0.17, 0.13};
  std::array<int, 6> counts{};
  int sum = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    counts[i] = std::max(1, static_cast<int>(std::lround(total * kShare[i])));
    sum += counts[i];
  }
  // The difference goes to done, the largest share.
  size_t done = static_cast<size_t>(State::kDone);
  counts[done] = std::max(1, counts[done] + total - sum);
  return counts;
}

int pick_priority(Rng& rng) {
  // Most jobs keep the default; a few are urgent or background.
  int64_t r = pick(rng, 0, 9);
  if (r < 6) return kDefaultPriority;
  if (r < 8) return static_cast<int>(pick(rng, 6, 10));
  return static_cast<int>(pick(rng, 0, 4));
}

std::string done_reason(Rng& rng) {
  static const std::array<std::string, 4> kReasons = {"completed", "pull request opened",
                                                      "no changes needed", "merged"};
  return kReasons[static_cast<size_t>(rng() % kReasons.size())];
}

std::string killed_reason(Rng& rng) {
  return chance(rng, 0.7) ? std::string("killed by user")
                          : std::string("superseded by a newer job");
}

// Writes the job's log, trace and session events from its start (or
// creation) to its end (or now).
void write_job_files(const Home& home, Rng& rng, const Job& job, const Plan& plan, int64_t now) {
  if (job.state == State::kQueue) return;
  if (plan.killed_while_queued) {
    write_file_atomic(home.log_path(job.state, job.id),
                      iso_time(*job.ended_ms) + " WARN  [" + job.agent +
                          "] killed while queued: " + job.reason + "\n");
    return;
  }
  int64_t start = *job.started_ms;
  int64_t end = job.ended_ms.value_or(now);
  int64_t lines = job.state == State::kStarting ? 0 : pick(rng, 300, 3200);

  std::string log = log_header(job, job.created_ms);
  std::string trace;
  std::string events = event_session_start(job, start);
  if (job.state != State::kStarting) log += log_started(job, start);
  const int64_t spread =
      plan.big_log ? std::max<int64_t>(lines, kBigLogBytes / kTypicalLineBytes) : lines;
  if (plan.big_log) log.reserve(kBigLogBytes + 4096);
  for (int64_t i = 0; i < lines || (plan.big_log && log.size() < kBigLogBytes); ++i) {
    int64_t span = std::max<int64_t>(1, end - start);
    int64_t t = start + span * std::min(i, spread) / std::max<int64_t>(1, spread);
    log += log_line(rng, job, t, i + 1);
    if (i % 8 == 0) trace += trace_line(rng, job, t, i / 8 + 1);
    if (i % 10 == 0) events += event_line(rng, job, t, i / 10 + 1);
  }
  if (is_finished(job.state)) {
    log += log_footer(job, end);
    events += event_session_end(job, end);
  }
  write_file_atomic(home.log_path(job.state, job.id), log);
  write_file_atomic(home.trace_path(job.state, job.id), trace);
  std::error_code ec;
  fs::create_directories(home.session_dir(job.id), ec);
  if (ec) throw HomeError("cannot create " + home.session_dir(job.id).string());
  write_file_atomic(home.events_path(job.id), events);
}

bool home_is_empty(const Home& home) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.root(), ec)) {
    if (entry.path().filename() != ".lock") return false;
  }
  return true;
}

}  // namespace

int run_seed(const Home& home, const Args& args) {
  bool json = args.flag("--output-json");
  if (!args.positional().empty()) throw UsageError("seed takes options only");
  int total = static_cast<int>(args.integer("--jobs", 6, 2000, 40));
  Rng rng(static_cast<uint64_t>(args.integer("--seed", 0, INT64_MAX, 20240611)));
  int64_t now =
      args.value("--now") ? args.integer("--now", 0, INT64_MAX / 1000, 0) * 1000 : now_ms();

  std::error_code ec;
  fs::create_directories(home.root(), ec);
  if (ec) throw HomeError("cannot create " + home.root().string() + ": " + ec.message());
  HomeLock lock(home, HomeLock::kExclusive);
  if (!home_is_empty(home)) {
    if (!args.flag("--force")) {
      return refuse(
          json, "home " + home.root().string() + " is not empty; use --force to replace its jobs");
    }
    for (const char* name : {"jobs", "work", "seq"}) fs::remove_all(home.root() / name);
  }
  home.ensure_layout();

  // What to make: the states, with the special cases on fixed members.
  std::vector<Plan> plans;
  auto counts = state_counts(total);
  for (State s : kAllStates) {
    for (int i = 0; i < counts[static_cast<size_t>(s)]; ++i) {
      Plan p{s};
      if (s == State::kRunning && i == 0) {
        p.big_log = true;
        p.id_length = kLongIdLength;
      }
      if (s == State::kDone && i == 0) p.id_length = kLastPlainIdLength;
      if (s == State::kFailed && i == 0) p.id_length = kFirstHashedIdLength;
      if (s == State::kKilled && i % 3 == 1) p.killed_while_queued = true;
      plans.push_back(p);
    }
  }

  std::vector<Job> jobs;
  for (const Plan& p : plans) {
    Job j;
    j.state = p.state;
    j.agent = pick_agent(rng);
    j.repo = pick_repo(rng);
    j.task = pick_task(rng);
    j.priority = pick_priority(rng);
    switch (p.state) {
      case State::kQueue:
        j.created_ms = now - pick(rng, 5 * kSecond, 2 * kHour);
        break;
      case State::kStarting:
        j.started_ms = now - pick(rng, 1 * kSecond, 20 * kSecond);
        j.created_ms = *j.started_ms - pick(rng, 5 * kSecond, 10 * kMinute);
        break;
      case State::kRunning:
        j.started_ms = now - pick(rng, 30 * kSecond, 50 * kMinute);
        j.created_ms = *j.started_ms - pick(rng, 2 * kSecond, 20 * kMinute);
        break;
      default:
        j.created_ms = now - pick(rng, 1 * kHour, 3 * kDay);
        if (!p.killed_while_queued) {
          j.started_ms = j.created_ms + pick(rng, 5 * kSecond, 30 * kMinute);
        }
        j.ended_ms = j.started_ms.value_or(j.created_ms) + pick(rng, 30 * kSecond, 50 * kMinute);
        break;
    }
    if (p.state == State::kDone) {
      j.outcome = "done";
      j.reason = done_reason(rng);
    } else if (p.state == State::kFailed) {
      j.outcome = "failed";
      j.reason = pick_fail_reason(rng);
    } else if (p.state == State::kKilled) {
      j.outcome = "killed";
      j.reason = killed_reason(rng);
    }
    if (is_active(p.state)) {
      j.steps_left = static_cast<int>(pick(rng, 5, 40));
      if (chance(rng, 0.25)) j.fail_reason = pick_fail_reason(rng);
    }
    jobs.push_back(std::move(j));
  }

  // One running job far past its usual time: the big log's job shares its
  // agent and repo with done jobs of a few minutes each, and has run for
  // three quarters of an hour, so the page and the metrics have a slow job
  // to show. Set after every draw, so the rest of the home is as the seed
  // gives it.
  constexpr int kUsualRuns = 6;
  std::vector<size_t> done_jobs;
  size_t slow = jobs.size();
  for (size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].state == State::kRunning && plans[i].big_log) slow = i;
    if (plans[i].state == State::kDone && plans[i].id_length == 0) done_jobs.push_back(i);
  }
  if (slow < jobs.size() && done_jobs.size() >= static_cast<size_t>(kUsualRuns)) {
    Job& s = jobs[slow];
    s.started_ms = now - 45 * kMinute;
    s.created_ms = std::min(s.created_ms, *s.started_ms - 30 * kSecond);
    for (int k = 0; k < kUsualRuns; ++k) {
      Job& d = jobs[done_jobs[static_cast<size_t>(k)]];
      d.agent = s.agent;
      d.repo = s.repo;
      if (d.started_ms) d.ended_ms = *d.started_ms + (2 + k % 3) * kMinute;
    }
  }

  // Numbers follow arrival, so older jobs have smaller ids.
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].created_ms < jobs[b].created_ms; });
  for (size_t n = 0; n < order.size(); ++n) {
    Job& j = jobs[order[n]];
    j.id = make_id(static_cast<int64_t>(n + 1), j.task, plans[order[n]].id_length);
  }

  // Most queued jobs say why they wait; the newest one does not, as
  // happens for a job nobody has looked at yet.
  for (size_t n = 0; n < order.size(); ++n) {
    Job& j = jobs[order[n]];
    if (j.state != State::kQueue) continue;
    j.why_queued = pick_why_queued(rng, j);
  }
  for (size_t n = order.size(); n-- > 0;) {
    Job& j = jobs[order[n]];
    if (j.state == State::kQueue && counts[0] >= 3) {
      j.why_queued.clear();
      break;
    }
  }

  for (size_t i = 0; i < jobs.size(); ++i) {
    write_job_files(home, rng, jobs[i], plans[i], now);
    home.write(jobs[i]);
  }
  home.set_seq(static_cast<int64_t>(jobs.size()) + 1);

  if (json) {
    print_json({{"ok", true}, {"jobs", jobs.size()}, {"home", home.root().string()}});
  } else {
    std::cout << "seeded " << jobs.size() << " jobs in " << home.root().string() << "\n";
  }
  return kExitOk;
}

}  // namespace kr
