// `top`: the job list, as one JSON document (the web front end's view of
// the queue) or as a table for a terminal.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli.h"

namespace kr {

namespace {

// Where a state's jobs come in the list: what is happening now, then
// what will happen next, then what is over.
int section(State s) {
  // The three sections listed here are told apart by state. Everything else shares section 3,
  // which listed_before() orders by end time.
  switch (s) {
    case State::kRunning:
      return 0;
    case State::kStarting:
      return 1;
    case State::kQueue:
      return 2;
    default:
      return 3;
  }
}

// Ids break ties between equal times, so the order does not change from one refresh to the next
// when nothing else does.
bool listed_before(const Job& a, const Job& b) {
  int sa = section(a.state), sb = section(b.state);
  if (sa != sb) return sa < sb;
  // Queue positions in list_document() are counted off in this order, so they hold only while the
  // list is sorted with it.
  if (a.state == State::kQueue) return starts_before(a, b);
  if (sa == 3) {
    // Finished: newest first.
    int64_t ea = a.ended_ms.value_or(0), eb = b.ended_ms.value_or(0);
    if (ea != eb) return ea > eb;
    return a.id > b.id;
  }
  // Active: the one that started first leads.
  int64_t ta = a.started_ms.value_or(a.created_ms), tb = b.started_ms.value_or(b.created_ms);
  if (ta != tb) return ta < tb;
  return a.id < b.id;
}

// Whole seconds, rounded down: a job that ran from 10000 to 12999 ms shows 2. A start that lies
// after the end, as when the clock was set back, gives 0 and not a negative age.
int64_t duration_s(const Job& j, int64_t now) {
  int64_t from = 0, to = 0;
  if (j.state == State::kQueue) {
    from = j.created_ms;
    to = now;
  } else {
    // A job killed while queued never started: its time is the wait.
    from = j.started_ms.value_or(j.created_ms);
    // A finished job without an end time is measured up to now.
    to = is_finished(j.state) ? j.ended_ms.value_or(now) : now;
  }
  return std::max<int64_t>(0, (to - from) / 1000);
}

nlohmann::ordered_json seconds_or_null(const std::optional<int64_t>& ms) {
  // Null tells a reader that the event has not happened; 0 would read as a real time.
  if (!ms) return nullptr;
  return *ms / 1000;
}

struct Snapshot {
  std::vector<Job> jobs;  // in list order
  int64_t now = 0;
};

Snapshot take_snapshot(const Home& home) {
  Snapshot snap;
  std::error_code ec;
  // Returns before taking the lock, as there is no home directory to lock.
  if (!fs::is_directory(home.root(), ec)) {
    snap.now = now_ms();
    return snap;  // nothing has run here yet: an empty list
  }
  std::vector<std::string> problems;
  {
    HomeLock lock(home, HomeLock::kShared);
    snap.jobs = home.load_all(&problems);
    // Read while the lock is held and after the load, so ages are measured from the moment the
    // jobs were seen.
    snap.now = now_ms();
  }
  // Warnings go to stderr, which leaves stdout to the JSON document. They are printed, and the
  // jobs sorted, after the lock is released, to keep writers waiting as little as possible.
  for (const auto& p : problems) std::cerr << "kestrune-runner: warning: " << p << "\n";
  std::sort(snap.jobs.begin(), snap.jobs.end(), listed_before);
  return snap;
}

nlohmann::ordered_json list_document(const Snapshot& snap) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  // Every state starts at 0, so a state without jobs still has its entry.
  for (State s : kAllStates) counts[std::string(state_name(s))] = 0;
  nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
  int position = 0;
  for (const Job& j : snap.jobs) {
    std::string state(state_name(j.state));
    counts[state] = counts[state].get<int>() + 1;
    nlohmann::ordered_json o = {
        {"id", j.id},
        {"state", state},
        {"agent", j.agent},
        {"repo", j.repo},
        {"task", j.task},
        {"priority", j.priority},
        {"duration_s", duration_s(j, snap.now)},
        {"created", j.created_ms / 1000},
        {"started", seconds_or_null(j.started_ms)},
        {"ended", seconds_or_null(j.ended_ms)},
    };
    if (j.state == State::kQueue) {
      // Counts from 1. This works because the jobs arrive sorted, with the queued ones in starting
      // order.
      o["position"] = ++position;
      if (!j.why_queued.empty()) o["why_queued"] = j.why_queued;
    }
    if (is_finished(j.state)) {
      o["outcome"] = j.outcome;
      o["reason"] = j.reason;
    }
    jobs.push_back(std::move(o));
  }
  return {{"ok", true}, {"now", snap.now / 1000}, {"jobs", jobs}, {"counts", counts}};
}

// Names come from whoever submitted the job; a terminal gets no control
// bytes from them.
std::string printable(const std::string& s, size_t width) {
  std::string out;
  // Each control byte turns into one "?", so the length stays the same and an escape sequence
  // cannot begin.
  for (unsigned char c : s) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  // Width is in bytes and includes the "~" mark: "abcdefghijkl" at width 10 becomes "abcdefghi~".
  if (out.size() > width) out = out.substr(0, width - 1) + "~";
  return out;
}

std::string age_text(int64_t secs) {
  char buf[32];
  // Seconds are dropped from one hour on, and hours do not roll over into days: 3599 gives
  // "59m59s", 7325 gives "2h02m" and 90000 gives "25h00m".
  if (secs < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60));
  }
  return buf;
}

void print_table(const Snapshot& snap) {
  std::printf("%-9s %4s %8s  %-10s %-24s %s\n", "STATE", "PRIO", "AGE", "AGENT", "REPO",
              "ID / DETAIL");
  for (const Job& j : snap.jobs) {
    std::string detail;
    if (j.state == State::kQueue && !j.why_queued.empty()) detail = "why: " + j.why_queued;
    if (is_finished(j.state)) detail = j.outcome + "/" + j.reason;
    std::printf("%-9s %4d %8s  %-10s %-24s %s  %s\n", std::string(state_name(j.state)).c_str(),
                j.priority, age_text(duration_s(j, snap.now)).c_str(),
                printable(j.agent, 10).c_str(), printable(j.repo, 24).c_str(), j.id.c_str(),
                printable(detail, 60).c_str());
  }
  // Indexed by the numeric value of State, so the size must grow if a state is added.
  std::array<int, 6> counts{};
  for (const Job& j : snap.jobs) ++counts[static_cast<size_t>(j.state)];
  for (State s : kAllStates) {
    std::printf("%s %d  ", std::string(state_name(s)).c_str(), counts[static_cast<size_t>(s)]);
  }
  std::printf("\n");
  // Output to a pipe is buffered in full, so without this a reader would not see each table as it
  // is drawn.
  std::fflush(stdout);
}

}  // namespace

int run_top(const Home& home, const Args& args) {
  if (!args.positional().empty()) throw UsageError("top takes no arguments");
  bool once = args.flag("--once");
  bool json = args.flag("--output-json");
  int64_t interval = args.integer("--interval-ms", 100, 3600000, 2000);
  // Only a table on a terminal is redrawn in place; a file or pipe gets the tables one after
  // another, without escape codes.
  bool clear = !json && ::isatty(STDOUT_FILENO);
  for (;;) {
    Snapshot snap = take_snapshot(home);
    if (json) {
      print_json(list_document(snap));
    } else {
      if (clear) std::printf("\x1b[H\x1b[2J");
      print_table(snap);
    }
    if (once) return kExitOk;
    sleep_ms(interval);
    // A signal cuts the sleep short, and this check then leaves without drawing another list.
    if (stop_requested()) return kExitOk;
  }
}

}  // namespace kr
