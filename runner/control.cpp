// `kill`, `jump` and `submit`: the changes a user makes to the queue.
#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli.h"
#include "content.h"

namespace kr {

namespace {

// Carries out the three one-shot changes a user can make to the queue. Each command checks its
// arguments and any given id first, then does its lookup and its change under one exclusive
// HomeLock, so that no other holder of the lock can act between the two. A request that cannot be
// met ends in refuse(), while a malformed command line throws UsageError. The result is printed
// after the lock's block has closed, from values kept outside it.
constexpr const char* kKilledReason = "killed by user";

std::string single_id(const Args& args, const char* command) {
  if (args.positional().size() != 1) {
    throw UsageError(std::string(command) + " needs exactly one job id");
  }
  return args.positional()[0];
}

// The reason an id cannot name a job here, or empty when it can.
std::string id_problem(const std::string& id) {
  // An id becomes part of file paths, so callers run this check before they hand the id to the
  // home.
  if (!valid_id(id)) {
    return "bad id: a job id is 1 to " + std::to_string(kMaxRunnerIdLength) +
           " ASCII letters, digits, '_', '-' and '.'";
  }
  return {};
}

std::string no_such_job(const std::string& id) { return "no job with id " + id; }

// Lower-case letters, digits and "-" from a task text, for a generated id.
std::string slug_of(const std::string& text) {
  // Each run of other characters becomes a single "-", and none is kept at either end: " Fix
  // login!" gives "fix-login".
  std::string slug;
  for (unsigned char c : text) {
    // The c < 0x80 test keeps out non-ASCII letters, which isalnum may accept in some locales. The
    // unsigned type matters too: isalnum is undefined for negative char values.
    if (std::isalnum(c) && c < 0x80) {
      slug += static_cast<char>(std::tolower(c));
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
    if (slug.size() >= 40) break;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // Text without one usable character, such as "!!!", still has to yield a slug.
  return slug.empty() ? "job" : slug;
}

}  // namespace

int run_kill(const Home& home, const Args& args) {
  bool json = args.flag("--output-json");
  std::string id = single_id(args, "kill");
  if (auto problem = id_problem(id); !problem.empty()) return refuse(json, problem, id);
  std::error_code ec;
  // A home that does not exist holds no jobs, so the answer is the same as for an unknown id.
  if (!fs::is_directory(home.root(), ec)) return refuse(json, no_such_job(id), id);

  std::string previous;
  {
    HomeLock lock(home, HomeLock::kExclusive);
    std::optional<Job> found = home.find(id);
    if (!found) return refuse(json, no_such_job(id), id);
    Job job = *found;
    if (is_finished(job.state)) {
      return refuse(
          json, "job " + id + " has already finished (" + std::string(state_name(job.state)) + ")",
          id);
    }
    previous = state_name(job.state);
    // One reading of the clock serves ended_ms, the log and the session event, so all of them
    // agree on when the job ended.
    int64_t now = now_ms();
    job.ended_ms = now;
    job.outcome = "killed";
    job.reason = kKilledReason;
    job.why_queued.clear();
    job.steps_left = -1;
    // Remembered before the move, because the log line for a queued job is written after it and
    // depends on the state the job had.
    bool was_queued = job.state == State::kQueue;
    if (!was_queued) {
      // Appended before the move, while the log path is still the one for the job's old state.
      append_file(home.log_path(job.state, id), log_footer(job, now));
      std::error_code exists_ec;
      // A job without a session directory gets no end event. The error_code overload makes a
      // failed check count as "not there" instead of throwing.
      if (fs::exists(home.session_dir(id), exists_ec)) {
        append_file(home.events_path(id), event_session_end(job, now));
      }
    }
    home.move(job, State::kKilled);
    if (was_queued) {
      // A log even for a job that never ran, so the viewer can say why.
      append_file(home.log_path(State::kKilled, id), iso_time(now) + " WARN  [" + job.agent +
                                                         "] killed while queued: " + kKilledReason +
                                                         "\n");
    }
  }
  if (json) {
    print_json({{"ok", true}, {"id", id}, {"state", "killed"}, {"previous_state", previous}});
  } else {
    std::cout << "killed " << id << " (was " << previous << ")\n";
  }
  return kExitOk;
}

int run_jump(const Home& home, const Args& args) {
  bool json = args.flag("--output-json");
  std::string id = single_id(args, "jump");
  auto priority_text = args.value("--priority");
  // A missing option is a usage error, whereas a value out of range is refused below with the
  // job's id in the answer.
  if (!priority_text) throw UsageError("jump needs --priority <0-10>");
  if (auto problem = id_problem(id); !problem.empty()) return refuse(json, problem, id);
  auto priority = parse_int(*priority_text, kMinPriority, kMaxPriority);
  if (!priority) return refuse(json, "priority must be an integer from 0 to 10", id);
  std::error_code ec;
  if (!fs::is_directory(home.root(), ec)) return refuse(json, no_such_job(id), id);

  int previous = 0;
  int position = 0;
  {
    HomeLock lock(home, HomeLock::kExclusive);
    std::optional<Job> found = home.find(id);
    if (!found) return refuse(json, no_such_job(id), id);
    Job job = *found;
    if (job.state != State::kQueue) {
      return refuse(
          json,
          "only queued jobs can be jumped; job " + id + " is " + std::string(state_name(job.state)),
          id);
    }
    previous = job.priority;
    job.priority = static_cast<int>(*priority);
    // Written before the queue is loaded again, so that the position below is counted with the new
    // priority.
    home.write(job);

    std::vector<Job> queued;
    for (Job& j : home.load_all()) {
      if (j.state == State::kQueue) queued.push_back(std::move(j));
    }
    // The same order as in the list of `top`, so both give the same position; it counts from 1.
    std::sort(queued.begin(), queued.end(), starts_before);
    for (size_t i = 0; i < queued.size(); ++i) {
      if (queued[i].id == id) position = static_cast<int>(i + 1);
    }
  }
  if (json) {
    print_json({{"ok", true},
                {"id", id},
                {"state", "queue"},
                {"priority", *priority},
                {"previous_priority", previous},
                {"position", position}});
  } else {
    std::cout << "job " << id << ": priority " << previous << " -> " << *priority << ", position "
              << position << " in the queue\n";
  }
  return kExitOk;
}

int run_submit(const Home& home, const Args& args) {
  bool json = args.flag("--output-json");
  if (!args.positional().empty()) throw UsageError("submit takes options only");
  Job job;
  job.agent = args.value("--agent").value_or("manual");
  job.repo = args.value("--repo").value_or("local");
  job.task = args.value("--task").value_or("");
  job.why_queued = args.value("--why").value_or("");
  job.priority =
      static_cast<int>(args.integer("--priority", kMinPriority, kMaxPriority, kDefaultPriority));
  auto wanted_id = args.value("--id");
  if (wanted_id) {
    // Checked before the home is created, so a bad id leaves no new directory behind.
    if (auto problem = id_problem(*wanted_id); !problem.empty()) {
      return refuse(json, problem, *wanted_id);
    }
  }

  std::error_code ec;
  // Unlike kill and jump, submit may be the first command to use a home, so it creates one that is
  // missing.
  fs::create_directories(home.root(), ec);
  if (ec) throw HomeError("cannot create " + home.root().string() + ": " + ec.message());
  {
    HomeLock lock(home, HomeLock::kExclusive);
    home.ensure_layout();
    if (wanted_id) {
      if (auto existing = home.find(*wanted_id)) {
        return refuse(json,
                      "job " + *wanted_id + " already exists (" +
                          std::string(state_name(existing->state)) + ")",
                      *wanted_id);
      }
      job.id = *wanted_id;
    } else {
      // If the counter says 7 and the slug is "fix-login", j7-fix-login is tried first; if that id
      // is taken, 8 is tried, and the counter is then stored as 9. Submitted ids can collide with
      // generated ones, hence the search.
      int64_t seq = home.next_seq();
      std::string slug = slug_of(job.task.empty() ? job.agent : job.task);
      while (home.find(job.id = make_id(seq, slug))) ++seq;
      home.set_seq(seq + 1);
    }
    job.created_ms = now_ms();
    job.state = State::kQueue;
    home.write(job);
  }
  if (json) {
    print_json({{"ok", true}, {"id", job.id}, {"state", "queue"}, {"priority", job.priority}});
  } else {
    std::cout << job.id << "\n";
  }
  return kExitOk;
}

}  // namespace kr
