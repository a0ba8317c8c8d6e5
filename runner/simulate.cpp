// `simulate`: runs the queue of a home as the real runner would, with
// made-up work. Every tick, under the home's exclusive lock: starting jobs
// begin running, running jobs write log, trace and session lines and
// eventually end done or failed, queued jobs start by priority while a
// slot is free, and now and then a new job arrives.
//
// Each change is printed as one line ("arrived <id>", "started <id>",
// "running <id>", "done <id>", "failed <id>") after the tick, so a caller
// can follow what the simulator did.
#include <algorithm>
#include <iostream>

#include "cli.h"
#include "content.h"

namespace kr {

namespace {

struct Options {
  int slots = 3;
  double arrival = 0.12;
};

std::string free_slot_text(int slots, int ahead) {
  std::string text = "waiting for a free slot (" + std::to_string(slots) + " of " +
                     std::to_string(slots) + " busy)";
  if (ahead > 0) text += ", " + std::to_string(ahead) + " ahead in the queue";
  return text;
}

bool is_free_slot_text(const std::string& why) {
  return why.empty() || why.rfind("waiting for a free slot", 0) == 0;
}

void plan_work(Rng& rng, Job& job) {
  if (job.steps_left >= 0) return;
  job.steps_left = static_cast<int>(pick(rng, 5, 30));
  job.fail_reason = chance(rng, 0.25) ? pick_fail_reason(rng) : std::string();
}

void start_job(const Home& home, Rng& rng, Job& job, int64_t now) {
  job.started_ms = now;
  job.why_queued.clear();
  plan_work(rng, job);
  // The files are made in the new state's directory before the record
  // moves there, so the job has its log from the moment it is starting.
  write_file_atomic(home.log_path(State::kStarting, job.id), log_header(job, now));
  write_file_atomic(home.trace_path(State::kStarting, job.id), "");
  std::error_code ec;
  fs::create_directories(home.session_dir(job.id), ec);
  if (ec) throw HomeError("cannot create " + home.session_dir(job.id).string());
  append_file(home.events_path(job.id), event_session_start(job, now));
  home.move(job, State::kStarting);
}

void progress_job(const Home& home, Rng& rng, Job& job, int64_t now,
                  std::vector<std::string>& changes) {
  plan_work(rng, job);
  int64_t step = (now - job.started_ms.value_or(now)) / 1000 + 1;  // seconds into the job
  std::string log;
  for (int64_t n = pick(rng, 1, 4); n > 0; --n) log += log_line(rng, job, now, step);
  append_file(home.log_path(job.state, job.id), log);
  if (chance(rng, 0.5)) {
    append_file(home.trace_path(job.state, job.id), trace_line(rng, job, now, step));
  }
  if (chance(rng, 0.5)) {
    append_file(home.events_path(job.id), event_line(rng, job, now, step));
  }
  if (--job.steps_left > 0) {
    home.write(job);
    return;
  }
  bool failed = !job.fail_reason.empty();
  job.outcome = failed ? "failed" : "done";
  job.reason = failed ? job.fail_reason : "completed";
  job.ended_ms = now;
  job.steps_left = -1;
  append_file(home.log_path(job.state, job.id), log_footer(job, now));
  append_file(home.events_path(job.id), event_session_end(job, now));
  home.move(job, failed ? State::kFailed : State::kDone);
  changes.push_back(job.outcome + " " + job.id);
}

Job new_arrival(const Home& home, Rng& rng, int64_t now) {
  Job job;
  job.agent = pick_agent(rng);
  job.repo = pick_repo(rng);
  job.task = pick_task(rng);
  job.priority = chance(rng, 0.7) ? kDefaultPriority : static_cast<int>(pick(rng, 0, 10));
  job.created_ms = now;
  int64_t seq = home.next_seq();
  while (home.find(job.id = make_id(seq, job.task))) ++seq;
  home.set_seq(seq + 1);
  return job;
}

// One tick of the queue; returns the changes made.
std::vector<std::string> tick(const Home& home, Rng& rng, const Options& opt) {
  std::vector<std::string> changes;
  HomeLock lock(home, HomeLock::kExclusive);
  std::vector<std::string> problems;
  std::vector<Job> jobs = home.load_all(&problems);
  for (const auto& p : problems) std::cerr << "kestrune-runner: warning: " << p << "\n";
  home.repair(jobs);
  int64_t now = now_ms();

  std::vector<Job*> starting, running, queued;
  for (Job& j : jobs) {
    if (j.state == State::kStarting) starting.push_back(&j);
    if (j.state == State::kRunning) running.push_back(&j);
    if (j.state == State::kQueue) queued.push_back(&j);
  }
  int active = static_cast<int>(starting.size() + running.size());

  for (Job* j : running) {
    progress_job(home, rng, *j, now, changes);
    if (is_finished(j->state)) --active;
  }
  // A job spends one tick starting, then runs.
  for (Job* j : starting) {
    append_file(home.log_path(j->state, j->id), log_started(*j, now));
    home.move(*j, State::kRunning);
    changes.push_back("running " + j->id);
  }

  std::sort(queued.begin(), queued.end(),
            [](const Job* a, const Job* b) { return starts_before(*a, *b); });
  size_t next = 0;
  for (; next < queued.size() && active < opt.slots; ++next, ++active) {
    start_job(home, rng, *queued[next], now);
    changes.push_back("started " + queued[next]->id);
  }
  for (size_t i = next; i < queued.size(); ++i) {
    Job& j = *queued[i];
    if (!is_free_slot_text(j.why_queued)) continue;  // waits for something else
    std::string why = free_slot_text(opt.slots, static_cast<int>(i - next));
    if (why != j.why_queued) {
      j.why_queued = why;
      home.write(j);
    }
  }

  // New work comes in; an empty queue fills up again soon.
  bool queue_empty = queued.size() == next;
  if (opt.arrival > 0 && (chance(rng, opt.arrival) || (queue_empty && chance(rng, 0.5)))) {
    Job job = new_arrival(home, rng, now);
    home.write(job);
    changes.push_back("arrived " + job.id);
  }
  return changes;
}

}  // namespace

int run_simulate(const Home& home, const Args& args) {
  if (!args.positional().empty()) throw UsageError("simulate takes options only");
  int64_t interval = args.integer("--interval-ms", 1, 3600000, 1000);
  int64_t ticks = args.integer("--ticks", 0, INT64_MAX, 0);  // 0: until stopped
  Options opt;
  opt.slots = static_cast<int>(args.integer("--slots", 1, 1000, 3));
  if (auto text = args.value("--arrival")) {
    auto percent = parse_int(*text, 0, 100);
    if (!percent) throw UsageError("--arrival must be a percentage from 0 to 100");
    opt.arrival = static_cast<double>(*percent) / 100.0;
  }
  Rng rng(static_cast<uint64_t>(args.integer("--seed", 0, INT64_MAX, 1)));
  bool quiet = args.flag("--quiet");

  std::error_code ec;
  fs::create_directories(home.root(), ec);
  if (ec) throw HomeError("cannot create " + home.root().string() + ": " + ec.message());
  {
    HomeLock lock(home, HomeLock::kExclusive);
    home.ensure_layout();
  }

  int64_t done = 0;
  while (!stop_requested()) {
    std::vector<std::string> changes = tick(home, rng, opt);
    ++done;
    if (!quiet) {
      for (const auto& c : changes) std::cout << c << "\n";
      std::cout.flush();
    }
    if (ticks > 0 && done >= ticks) break;
    sleep_ms(interval);
  }
  std::cerr << "kestrune-runner: simulate stopped after " << done << " ticks\n";
  return kExitOk;
}

}  // namespace kr
