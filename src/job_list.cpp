#include "job_list.h"

#include <cstring>

namespace pr {

namespace {

constexpr int kDoneState = 3;  // "done" in kJobStates

bool equals(const char* s, size_t len, const char* word) {
  return len == std::strlen(word) && std::memcmp(s, word, len) == 0;
}

// The parser's events, folded into a JobList as they come: only the
// document's top level, its "counts" and the jobs' own fields are looked
// at; everything deeper is passed over. Numbers are read only where they
// count.
class Reader {
 public:
  explicit Reader(JobList& s) : s_(s) {}

  // Whether the next string value is wanted whole (a job's state, agent
  // or repo); other strings are only checked.
  bool wants_text() const {
    return depth_ == 3 && in_job_ &&
           (job_key_ == JobKey::kState || job_key_ == JobKey::kAgent || job_key_ == JobKey::kRepo);
  }

  void null() { scalar(Value{}); }
  void boolean(bool v) {
    Value x;
    x.is_bool = true;
    x.b = v;
    scalar(x);
  }
  void number(const json::Number& n) {
    Value x;
    x.number = &n;
    scalar(x);
  }
  void string(const char* s, size_t len) {
    Value x;
    x.str = s;
    x.len = len;
    scalar(x);
  }

  void start_object() {
    if (depth_ == 0) {
      s_.object = true;
    } else if (depth_ == 1) {
      if (top_ == Top::kCounts) {
        in_counts_ = true;
      } else if (top_ == Top::kJobs) {
        s_.bad_jobs = true;
      }
    } else if (depth_ == 2 && in_jobs_) {
      in_job_ = true;
      job_state_ = -1;
      job_agent_len_ = 0;
      job_repo_len_ = 0;
      job_duration_ = -1;
    }
    ++depth_;
  }
  void end_object() {
    --depth_;
    if (depth_ == 2 && in_job_) {
      finish_job();
      in_job_ = false;
    } else if (depth_ == 1) {
      in_counts_ = false;
    }
  }
  void start_array() {
    if (depth_ == 1) {
      if (top_ == Top::kJobs) {
        in_jobs_ = true;
      } else if (top_ == Top::kCounts) {
        s_.bad_counts = true;
      }
    }
    ++depth_;
  }
  void end_array() {
    --depth_;
    if (depth_ == 1) in_jobs_ = false;
  }
  void key(const char* k, size_t len) {
    if (depth_ == 1) {
      top_ = equals(k, len, "ok")       ? Top::kOk
             : equals(k, len, "jobs")   ? Top::kJobs
             : equals(k, len, "counts") ? Top::kCounts
                                        : Top::kOther;
      // A key given twice counts as its last value, as JSON readers take it;
      // an "ok" whose last value is an array or object is not true.
      if (top_ == Top::kOk) s_.ok = false;
      if (top_ == Top::kJobs) forget_jobs();
      if (top_ == Top::kCounts) {
        for (double& c : s_.counts) c = 0;
        s_.bad_counts = false;
      }
    } else if (depth_ == 2 && in_counts_) {
      count_state_ = job_state_index(k, len);
    } else if (depth_ == 3 && in_job_) {
      job_key_ = equals(k, len, "state")        ? JobKey::kState
                 : equals(k, len, "agent")      ? JobKey::kAgent
                 : equals(k, len, "repo")       ? JobKey::kRepo
                 : equals(k, len, "duration_s") ? JobKey::kDuration
                                                : JobKey::kOther;
      // A field given twice counts as its last value; one whose last value
      // is an array or object counts as missing.
      if (job_key_ == JobKey::kState) job_state_ = -1;
      if (job_key_ == JobKey::kAgent) job_agent_len_ = 0;
      if (job_key_ == JobKey::kRepo) job_repo_len_ = 0;
      if (job_key_ == JobKey::kDuration) job_duration_ = -1;
    }
  }

 private:
  enum class Top { kOther, kOk, kJobs, kCounts };
  enum class JobKey { kOther, kState, kAgent, kRepo, kDuration };
  struct Value {
    bool is_bool = false;
    bool b = false;
    const json::Number* number = nullptr;
    const char* str = nullptr;
    size_t len = 0;
  };

  void scalar(const Value& v) {
    if (depth_ == 1) {
      if (top_ == Top::kOk) s_.ok = v.is_bool && v.b;
      if (top_ == Top::kJobs) s_.bad_jobs = true;
      if (top_ == Top::kCounts) s_.bad_counts = true;
    } else if (depth_ == 2 && in_counts_) {
      if (count_state_ >= 0 && v.number != nullptr) s_.counts[count_state_] = v.number->value();
    } else if (depth_ == 3 && in_job_) {
      switch (job_key_) {
        case JobKey::kState:
          job_state_ = v.str != nullptr ? job_state_index(v.str, v.len) : -1;
          break;
        case JobKey::kAgent:
          job_agent_len_ = v.str != nullptr ? v.len : 0;
          if (v.str != nullptr) std::memcpy(job_agent_, v.str, v.len);
          break;
        case JobKey::kRepo:
          job_repo_len_ = v.str != nullptr ? v.len : 0;
          if (v.str != nullptr) std::memcpy(job_repo_, v.str, v.len);
          break;
        case JobKey::kDuration:
          job_duration_ = v.number != nullptr ? v.number->value() : -1;
          break;
        case JobKey::kOther:
          break;
      }
    }
  }

  void forget_jobs() {
    s_.bad_jobs = false;
    s_.oldest_queued = 0;
    s_.longest_running = 0;
    s_.agents.clear();
    s_.slow.clear();
  }

  void finish_job() {
    if (job_state_ < 0) return;
    if (job_duration_ >= 0) {
      if (job_state_ == kQueue && job_duration_ > s_.oldest_queued) {
        s_.oldest_queued = job_duration_;
      }
      if (job_state_ == kRunning && job_duration_ > s_.longest_running) {
        s_.longest_running = job_duration_;
      }
      // Only a duration the list gives as a number of seconds (0 or more)
      // says anything about the usual time; a running job without one is
      // never slow.
      if (job_state_ == kDoneState) {
        s_.slow.add_done(job_agent_, job_agent_len_, job_repo_, job_repo_len_, job_duration_);
      } else if (job_state_ == kRunning) {
        s_.slow.add_running(job_agent_, job_agent_len_, job_repo_, job_repo_len_, job_duration_);
      }
    }
    // Names that read the same in their label (the same once cut, the
    // same once half surrogate pairs became U+FFFD) are one agent.
    s_.agents.add(job_state_, job_agent_, job_agent_len_);
  }

  JobList& s_;
  size_t depth_ = 0;
  Top top_ = Top::kOther;
  bool in_jobs_ = false;
  bool in_counts_ = false;
  bool in_job_ = false;
  int count_state_ = -1;
  JobKey job_key_ = JobKey::kOther;
  int job_state_ = -1;
  char job_agent_[kMaxTextBytes];
  size_t job_agent_len_ = 0;
  char job_repo_[kMaxTextBytes];
  size_t job_repo_len_ = 0;
  double job_duration_ = -1;
};

}  // namespace

bool read_job_list(ByteSource source, JobList& list, uint64_t* bytes) {
  json::BlockStream stream(source);
  Reader reader(list);
  json::Parser<Reader> parser(stream, reader);
  const bool parsed = parser.parse();
  // Whatever the parser left unread is still part of what the tool said.
  *bytes = stream.drain();
  return parsed && list.object && list.ok && !list.bad_jobs && !list.bad_counts;
}

}  // namespace pr
