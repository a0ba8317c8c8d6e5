// The runner home: where every job lives, how its record is written, and
// the one lock that keeps readers and writers of the home apart.
//
// Layout under the home:
//   .lock                          flock target (LOCK_EX to change, LOCK_SH to read)
//   seq                            next job number for generated ids
//   jobs/<state>/<id>.json         the job's record; the directory is its state
//   jobs/<state>/<id>.log          the job's log (not for queued jobs)
//   jobs/<state>/<id>.trace.jsonl  the job's trace (not for queued jobs)
//   work/<id>/.kestrune/sessions/<session key>/events.jsonl
//
// A record is always replaced whole (temp file, then rename), and a job
// changes state by renaming its record into the new state's directory, so
// at every instant the record exists in exactly one state directory. Log
// and trace files move by link() then unlink(), so a reader that searches
// the state directories without the lock always finds them somewhere.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kr {

namespace fs = std::filesystem;

enum class State { kQueue, kStarting, kRunning, kDone, kFailed, kKilled };

inline constexpr std::array<State, 6> kAllStates = {
    State::kQueue, State::kStarting, State::kRunning, State::kDone, State::kFailed, State::kKilled};

std::string_view state_name(State s);
std::optional<State> parse_state(std::string_view name);
inline bool is_finished(State s) {
  return s == State::kDone || s == State::kFailed || s == State::kKilled;
}
inline bool is_active(State s) { return s == State::kStarting || s == State::kRunning; }

// Priorities run from 0 to 10 and a larger number is more urgent: the
// queue starts the highest priority first. 10 is what the web front end
// sends when a user jumps a job without naming a priority, i.e. "run this
// next"; new jobs get kDefaultPriority.
inline constexpr int kMinPriority = 0;
inline constexpr int kMaxPriority = 10;
inline constexpr int kDefaultPriority = 5;

// Ids follow the front end's rule (ASCII letters, digits, "_", "-", ".",
// not "." or ".."), and the runner keeps them short enough that
// "<id>.trace.jsonl" and "<id>.json.tmp" still fit in one file name.
inline constexpr size_t kMaxRunnerIdLength = 200;
bool valid_id(std::string_view id);

// Times are milliseconds since the epoch.
int64_t now_ms();

struct Job {
  std::string id;
  State state = State::kQueue;  // not stored: the directory the record is in
  std::string agent;
  std::string repo;
  std::string task;  // a short description of what the agent was asked to do
  int priority = kDefaultPriority;
  int64_t created_ms = 0;
  std::optional<int64_t> started_ms;
  std::optional<int64_t> ended_ms;
  std::string outcome;  // done, failed or killed once finished
  std::string reason;
  std::string why_queued;
  // The simulator's plan for a started job: ticks of work left and, when
  // not empty, the reason it will fail with.
  int steps_left = -1;
  std::string fail_reason;

  nlohmann::json to_record() const;
  static Job from_record(const std::string& id, State state, const nlohmann::json& rec);
};

// The order the queue starts jobs in: higher priority first, then the job
// that has waited longer, then the id.
bool starts_before(const Job& a, const Job& b);

// Dumps JSON so that any bytes in names (invalid UTF-8 included) still
// give a valid document.
std::string dump_json(const nlohmann::json& j);
std::string dump_json(const nlohmann::ordered_json& j);

class Home {
 public:
  explicit Home(fs::path root) : root_(std::move(root)) {}

  const fs::path& root() const { return root_; }
  fs::path state_dir(State s) const;
  fs::path record_path(State s, std::string_view id) const;
  fs::path log_path(State s, std::string_view id) const;
  fs::path trace_path(State s, std::string_view id) const;
  fs::path work_dir(std::string_view id) const;
  fs::path session_dir(std::string_view id) const;
  fs::path events_path(std::string_view id) const;

  // Creates the home and its state directories when missing.
  void ensure_layout() const;

  // Every job record in the home, in state order then id order. Records
  // that cannot be read are left out and described in `problems`.
  std::vector<Job> load_all(std::vector<std::string>* problems = nullptr) const;
  std::optional<Job> find(std::string_view id) const;

  // Replaces the record of `job` in its state directory, atomically.
  void write(const Job& job) const;
  // Moves the job's files and then its record into state `to`; the record
  // is written with the job's new contents.
  void move(Job& job, State to) const;

  // Puts job files that a crash left in the wrong state directory beside
  // their record, and removes leftover temp files. Needs the exclusive lock.
  void repair(const std::vector<Job>& jobs) const;

  // The next job number for a generated id (kept in <home>/seq).
  int64_t next_seq() const;
  void set_seq(int64_t next) const;

 private:
  fs::path root_;
};

// flock() on <home>/.lock for as long as the object lives.
class HomeLock {
 public:
  enum Mode { kShared, kExclusive };
  // For kShared on a home that cannot hold a lock file (read-only), the
  // object is created without holding anything; held() tells.
  HomeLock(const Home& home, Mode mode);
  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes `data` to `path` through a temp file beside it and a rename.
void write_file_atomic(const fs::path& path, std::string_view data);
// Appends to a file, creating it when missing.
void append_file(const fs::path& path, std::string_view data);

// A failure of the home (I/O error and the like), reported to the user.
struct HomeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kr
