#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "job_id.h"
#include "session_key.h"

namespace kr {

namespace {

constexpr std::array<std::string_view, 6> kStateNames = {"queue", "starting", "running",
                                                         "done",  "failed",   "killed"};

constexpr std::string_view kRecordExt = ".json";
constexpr std::string_view kLogExt = ".log";
constexpr std::string_view kTraceExt = ".trace.jsonl";
constexpr std::string_view kTempSuffix = ".tmp";

std::string sys_error(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A descriptor that is closed when it goes out of scope, on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

void write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HomeError(sys_error("cannot write", path));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string data;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

std::string opt_str(const nlohmann::json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::optional<int64_t> opt_time(const nlohmann::json& rec, const char* key) {
  auto it = rec.find(key);
  if (it == rec.end() || !it->is_number()) return std::nullopt;
  return it->get<int64_t>();
}

// Moves one job file between state directories. link() then unlink():
// between the two calls the file has both names, never none.
void move_job_file(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return;
  }
  if (errno == ENOENT) return;  // the job has no such file
  if (errno == EEXIST) {
    struct stat a {
    }, b{};
    if (::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
      ::unlink(from.c_str());  // an earlier move stopped half way
      return;
    }
  }
  // A stale file at the target, or a file system without hard links:
  // rename() replaces the target in one step.
  if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
    throw HomeError(sys_error("cannot move", from));
  }
}

}  // namespace

std::string_view state_name(State s) { return kStateNames[static_cast<size_t>(s)]; }

std::optional<State> parse_state(std::string_view name) {
  for (State s : kAllStates) {
    if (state_name(s) == name) return s;
  }
  return std::nullopt;
}

bool valid_id(std::string_view id) {
  if (id.size() > kMaxRunnerIdLength) return false;
  std::string copy(id);  // safe_id wants a terminated string; an embedded NUL fails
  return copy.size() == std::strlen(copy.c_str()) && pr::safe_id(copy.c_str());
}

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

nlohmann::json Job::to_record() const {
  nlohmann::json rec = {
      {"id", id},
      {"agent", agent},
      {"repo", repo},
      {"task", task},
      {"priority", priority},
      {"created_ms", created_ms},
      {"started_ms", started_ms ? nlohmann::json(*started_ms) : nlohmann::json(nullptr)},
      {"ended_ms", ended_ms ? nlohmann::json(*ended_ms) : nlohmann::json(nullptr)},
      {"outcome", outcome},
      {"reason", reason},
      {"why_queued", why_queued},
  };
  if (steps_left >= 0) rec["sim"] = {{"steps_left", steps_left}, {"fail_reason", fail_reason}};
  return rec;
}

Job Job::from_record(const std::string& id, State state, const nlohmann::json& rec) {
  if (!rec.is_object()) throw HomeError("record is not a JSON object");
  Job j;
  j.id = id;
  j.state = state;
  j.agent = opt_str(rec, "agent");
  j.repo = opt_str(rec, "repo");
  j.task = opt_str(rec, "task");
  auto prio = rec.find("priority");
  if (prio != rec.end() && prio->is_number_integer()) {
    j.priority = std::clamp(prio->get<int>(), kMinPriority, kMaxPriority);
  }
  j.created_ms = opt_time(rec, "created_ms").value_or(0);
  j.started_ms = opt_time(rec, "started_ms");
  j.ended_ms = opt_time(rec, "ended_ms");
  j.outcome = opt_str(rec, "outcome");
  j.reason = opt_str(rec, "reason");
  j.why_queued = opt_str(rec, "why_queued");
  auto sim = rec.find("sim");
  if (sim != rec.end() && sim->is_object()) {
    j.steps_left = sim->value("steps_left", -1);
    j.fail_reason = opt_str(*sim, "fail_reason");
  }
  return j;
}

bool starts_before(const Job& a, const Job& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  if (a.created_ms != b.created_ms) return a.created_ms < b.created_ms;
  return a.id < b.id;
}

std::string dump_json(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

fs::path Home::state_dir(State s) const { return root_ / "jobs" / std::string(state_name(s)); }

fs::path Home::record_path(State s, std::string_view id) const {
  return state_dir(s) / (std::string(id) + std::string(kRecordExt));
}

fs::path Home::log_path(State s, std::string_view id) const {
  return state_dir(s) / (std::string(id) + std::string(kLogExt));
}

fs::path Home::trace_path(State s, std::string_view id) const {
  return state_dir(s) / (std::string(id) + std::string(kTraceExt));
}

fs::path Home::work_dir(std::string_view id) const { return root_ / "work" / std::string(id); }

fs::path Home::session_dir(std::string_view id) const {
  std::string copy(id);
  char key[pr::kSessionKeyCap];
  pr::session_key(copy.c_str(), key, sizeof key);
  return work_dir(id) / ".kestrune" / "sessions" / key;
}

fs::path Home::events_path(std::string_view id) const { return session_dir(id) / "events.jsonl"; }

void Home::ensure_layout() const {
  std::error_code ec;
  for (State s : kAllStates) {
    fs::create_directories(state_dir(s), ec);
    if (ec) throw HomeError("cannot create " + state_dir(s).string() + ": " + ec.message());
  }
  fs::create_directories(root_ / "work", ec);
  if (ec) throw HomeError("cannot create " + (root_ / "work").string() + ": " + ec.message());
}

std::vector<Job> Home::load_all(std::vector<std::string>* problems) const {
  std::vector<Job> jobs;
  std::map<std::string, State, std::less<>> seen;
  for (State s : kAllStates) {
    std::error_code ec;
    fs::directory_iterator it(state_dir(s), ec);
    if (ec) continue;  // no such state directory yet
    std::vector<std::string> ids;
    for (const auto& entry : it) {
      std::string name = entry.path().filename().string();
      if (!ends_with(name, kRecordExt)) continue;
      std::string id = name.substr(0, name.size() - kRecordExt.size());
      if (!valid_id(id)) {
        if (problems)
          problems->push_back("ignoring record with a bad name: " + entry.path().string());
        continue;
      }
      ids.push_back(std::move(id));
    }
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
      if (auto prev = seen.find(id); prev != seen.end()) {
        if (problems) {
          problems->push_back("job " + id + " has records in both " +
                              std::string(state_name(prev->second)) + " and " +
                              std::string(state_name(s)));
        }
        continue;
      }
      fs::path path = record_path(s, id);
      auto text = read_file(path);
      if (!text) continue;  // gone between listing and reading (no lock held)
      try {
        jobs.push_back(Job::from_record(id, s, nlohmann::json::parse(*text)));
        seen.emplace(id, s);
      } catch (const std::exception& e) {
        if (problems) problems->push_back("cannot read " + path.string() + ": " + e.what());
      }
    }
  }
  return jobs;
}

std::optional<Job> Home::find(std::string_view id) const {
  if (!valid_id(id)) return std::nullopt;
  std::string key(id);
  for (State s : kAllStates) {
    auto text = read_file(record_path(s, key));
    if (!text) continue;
    try {
      return Job::from_record(key, s, nlohmann::json::parse(*text));
    } catch (const std::exception& e) {
      throw HomeError("cannot read " + record_path(s, key).string() + ": " + e.what());
    }
  }
  return std::nullopt;
}

void Home::write(const Job& job) const {
  write_file_atomic(record_path(job.state, job.id), dump_json(job.to_record()) + "\n");
}

void Home::move(Job& job, State to) const {
  State from = job.state;
  if (from == to) {
    write(job);
    return;
  }
  std::error_code ec;
  fs::create_directories(state_dir(to), ec);
  move_job_file(log_path(from, job.id), log_path(to, job.id));
  move_job_file(trace_path(from, job.id), trace_path(to, job.id));
  // New contents first, in place, then one rename into the new state: the
  // record is never in two state directories, nor in none.
  fs::path old_record = record_path(from, job.id);
  write_file_atomic(old_record, dump_json(job.to_record()) + "\n");
  if (::rename(old_record.c_str(), record_path(to, job.id).c_str()) != 0) {
    throw HomeError(sys_error("cannot move", old_record));
  }
  job.state = to;
}

void Home::repair(const std::vector<Job>& jobs) const {
  std::map<std::string, State, std::less<>> state_of;
  for (const Job& j : jobs) state_of.emplace(j.id, j.state);
  for (State s : kAllStates) {
    std::error_code ec;
    fs::directory_iterator it(state_dir(s), ec);
    if (ec) continue;
    std::vector<fs::path> entries;
    for (const auto& entry : it) entries.push_back(entry.path());
    for (const fs::path& path : entries) {
      std::string name = path.filename().string();
      if (ends_with(name, std::string(kRecordExt) + std::string(kTempSuffix))) {
        ::unlink(path.c_str());  // a writer died before its rename
        continue;
      }
      std::string id;
      if (ends_with(name, kTraceExt)) {
        id = name.substr(0, name.size() - kTraceExt.size());
      } else if (ends_with(name, kLogExt)) {
        id = name.substr(0, name.size() - kLogExt.size());
      } else {
        continue;
      }
      auto owner = state_of.find(id);
      if (owner == state_of.end() || owner->second == s) continue;
      if (owner->second == State::kQueue) continue;  // queued jobs have no files to move to
      move_job_file(path, state_dir(owner->second) / name);
    }
  }
}

int64_t Home::next_seq() const {
  auto text = read_file(root_ / "seq");
  if (!text) return 1;
  try {
    return std::max<int64_t>(1, std::stoll(*text));
  } catch (const std::exception&) {
    return 1;
  }
}

void Home::set_seq(int64_t next) const {
  write_file_atomic(root_ / "seq", std::to_string(next) + "\n");
}

HomeLock::HomeLock(const Home& home, Mode mode) {
  fs::path path = home.root() / ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0 && mode == kShared) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (mode == kShared) return;  // a read-only home: read without the lock
    throw HomeError(sys_error("cannot open lock file", path));
  }
  while (::flock(fd_, mode == kExclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    int saved = errno;
    ::close(fd_);
    fd_ = -1;
    errno = saved;
    throw HomeError(sys_error("cannot lock", path));
  }
}

HomeLock::~HomeLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

void write_file_atomic(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += std::string(kTempSuffix);
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.ok()) throw HomeError(sys_error("cannot create", tmp));
    try {
      write_all(fd.get(), data, tmp);
    } catch (...) {
      ::unlink(tmp.c_str());
      throw;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throw HomeError(sys_error("cannot replace", path));
  }
}

void append_file(const fs::path& path, std::string_view data) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) throw HomeError(sys_error("cannot open", path));
  write_all(fd.get(), data, path);
}

}  // namespace kr
