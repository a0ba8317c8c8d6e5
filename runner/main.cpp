// kestrune-runner: a small job runner for one node, and the tools that
// list and control its queue. Started as kestrune-runner-top,
// kestrune-runner-kill or kestrune-runner-jump (links to this program) it
// runs that command; started as kestrune-runner, the first argument names
// the command.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>

#include "cli.h"

namespace kr {

namespace {

// Turns a command line into one call of a command's function, and supplies the helpers those
// functions share: option parsing, JSON output, refusals and a sleep that a signal can end.
// dispatch() takes the command name from argv[0] or the first argument, looks it up in commands(),
// and lets Args sort the rest by that command's option sets. The handler for SIGINT and SIGTERM
// only sets g_stop, which loops learn of through stop_requested(). Standard exceptions from a
// command end in dispatch() as a message and an exit code.
constexpr std::string_view kProgram = "kestrune-runner";
constexpr std::string_view kVersion = "0.1.0";

constexpr const char* kUsage =
    "usage: kestrune-runner <command> [options]\n"
    "       kestrune-runner-<command> [options]   (top, kill and jump)\n"
    "\n"
    "commands:\n"
    "  top [--once] [--output-json] [--interval-ms N]\n"
    "      list the jobs; without --once, repeat every N ms (default 2000)\n"
    "  kill <id> [--output-json]\n"
    "      kill a queued, starting or running job\n"
    "  jump <id> --priority <0-10> [--output-json]\n"
    "      give a queued job a new priority (10 starts first)\n"
    "  submit [--agent A] [--repo R] [--task T] [--priority P] [--id ID] [--why TEXT]\n"
    "         [--output-json]\n"
    "      add a job to the queue\n"
    "  seed [--jobs N] [--force] [--seed S] [--now EPOCH_SECONDS] [--output-json]\n"
    "      fill an empty home with a sample of jobs, logs, traces and sessions\n"
    "  simulate [--interval-ms 1000] [--ticks N] [--slots 3] [--arrival PERCENT] [--seed S]\n"
    "           [--quiet]\n"
    "      run the queue: start, progress and finish jobs until SIGINT/SIGTERM\n"
    "      (or N ticks); at most 3 jobs starting or running; a new job arrives\n"
    "      in PERCENT (default 12) of the ticks; prints one line per change\n"
    "\n"
    "environment:\n"
    "  QZ_RUNNER_HOME   the runner home (required)\n";

// volatile sig_atomic_t is a type that a signal handler may write to. Nothing resets it, so one
// signal stops each later wait as well.
volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

struct Command {
  std::string_view name;
  // Options in `flags` take no value and those in `valued` need one; Args rejects an option found
  // in neither set.
  std::set<std::string> flags;
  std::set<std::string> valued;
  std::function<int(const Home&, const Args&)> run;
};

const std::vector<Command>& commands() {
  // An option must be listed here before its command can read it. simulate has no --output-json,
  // for example, so passing it there is a usage error.
  static const std::vector<Command> table = {
      {"top", {"--once", "--output-json"}, {"--interval-ms"}, run_top},
      {"kill", {"--output-json"}, {}, run_kill},
      {"jump", {"--output-json"}, {"--priority"}, run_jump},
      {"submit",
       {"--output-json"},
       {"--agent", "--repo", "--task", "--priority", "--id", "--why"},
       run_submit},
      {"seed", {"--force", "--output-json"}, {"--jobs", "--seed", "--now"}, run_seed},
      {"simulate",
       {"--quiet"},
       {"--interval-ms", "--ticks", "--slots", "--arrival", "--seed"},
       run_simulate},
  };
  return table;
}

bool wants_json(const std::vector<std::string>& args) {
  // Looks at the raw arguments, because errors found before or during Args parsing must already be
  // reported in the right form.
  for (const auto& a : args) {
    if (a == "--output-json") return true;
  }
  return false;
}

int fail_usage(bool json, const std::string& message) {
  // The message goes to stderr in both modes, unlike refuse(), which writes to one stream only.
  std::cerr << kProgram << ": " << message << "\n";
  if (json) print_json({{"ok", false}, {"error", message}});
  return kExitUsage;
}

int dispatch(int argc, char** argv) {
  std::string_view self = argc > 0 ? argv[0] : kProgram;
  // Drops the directory, so "/usr/bin/kestrune-runner-kill" is matched as "kestrune-runner-kill".
  if (auto slash = self.rfind('/'); slash != std::string_view::npos) self.remove_prefix(slash + 1);

  std::string name;
  std::vector<std::string> rest;
  std::string prefix = std::string(kProgram) + "-";
  // The prefix ends in "-", so plain "kestrune-runner" does not match and takes its command from
  // argv[1]. With argc 0, self is that plain name too, which keeps argv + 1 from being used.
  if (self.substr(0, prefix.size()) == prefix) {
    name = self.substr(prefix.size());
    rest.assign(argv + 1, argv + argc);
  } else {
    if (argc < 2) {
      std::cerr << kUsage;
      return kExitUsage;
    }
    name = argv[1];
    rest.assign(argv + 2, argv + argc);
  }

  if (name == "help" || name == "--help" || name == "-h") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (name == "--version") {
    std::cout << kProgram << " " << kVersion << "\n";
    return kExitOk;
  }

  const Command* command = nullptr;
  for (const Command& c : commands()) {
    if (c.name == name) command = &c;
  }
  // A top that fails prints nothing: the listing's readers take an empty
  // answer for "no runner here", never a half document.
  bool json = wants_json(rest) && name != "top";
  if (!command) {
    std::cerr << kUsage;
    return fail_usage(json, "unknown command: " + name);
  }
  // Comes before the environment check, so help works without a runner home.
  for (const auto& a : rest) {
    if (a == "--help") {
      std::cout << kUsage;
      return kExitOk;
    }
  }

  const char* home_env = std::getenv("QZ_RUNNER_HOME");
  // An empty value counts as unset.
  if (!home_env || !*home_env) {
    return fail_usage(json, "QZ_RUNNER_HOME is not set; it must name the runner home directory");
  }

  // Every command may be changing the home when a signal comes; each one
  // finishes its step and then looks at the stop flag.
  install_stop_handlers();
  try {
    Args args(rest, command->flags, command->valued);
    // The temporary Home lives until run() returns, so a command may use the reference throughout
    // but must not keep it.
    return command->run(Home(home_env), args);
  } catch (const UsageError& e) {
    return fail_usage(json, e.what());
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << "\n";
    if (json) print_json({{"ok", false}, {"error", e.what()}});
    return kExitRefused;
  }
}

}  // namespace

Args::Args(const std::vector<std::string>& argv, const std::set<std::string>& flags,
           const std::set<std::string>& valued) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // Only a leading "--" marks an option. "-5" or "-x" is positional, while a bare "--" is
    // reported as an unknown option.
    if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
      positional_.push_back(a);
      continue;
    }
    std::string key = a;
    std::optional<std::string> inline_value;
    // Splits at the first "=", so "--task=a=b" sets --task to "a=b", and "--task=" sets it to an
    // empty string.
    if (auto eq = a.find('='); eq != std::string::npos) {
      key = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    if (flags.count(key)) {
      if (inline_value) throw UsageError("option " + key + " takes no value");
      flags_.insert(key);
    } else if (valued.count(key)) {
      if (inline_value) {
        values_[key] = *inline_value;
      } else if (i + 1 < argv.size()) {
        // Takes the next argument as it is, even if it begins with "--", and steps past it. When
        // an option is repeated, the last value wins.
        values_[key] = argv[++i];
      } else {
        throw UsageError("option " + key + " needs a value");
      }
    } else {
      throw UsageError("unknown option: " + key);
    }
  }
}

std::optional<std::string> Args::value(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// The range check applies to given values only; the fallback is returned as it is.
int64_t Args::integer(const std::string& name, int64_t lo, int64_t hi, int64_t fallback) const {
  auto text = value(name);
  if (!text) return fallback;
  auto v = parse_int(*text, lo, hi);
  if (!v) {
    throw UsageError(name + " must be an integer from " + std::to_string(lo) + " to " +
                     std::to_string(hi));
  }
  return *v;
}

std::optional<int64_t> parse_int(std::string_view text, int64_t lo, int64_t hi) {
  // At most 18 characters, sign included, keeps v below 10^18, so the multiplication below cannot
  // overflow int64_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
    // A sign alone is not a number.
    if (text.size() == 1) return std::nullopt;
  }
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

void print_json(const nlohmann::ordered_json& doc) {
  std::string line = dump_json(doc);
  line += '\n';
  // The document and its newline go out in one call and are flushed at once, so a reader of a
  // repeating `top` gets each document without delay.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int refuse(bool json, const std::string& message, const std::string& id) {
  if (json) {
    nlohmann::ordered_json doc = {{"ok", false}};
    // Left out when the refusal is not about one job, as when seed finds a home that is not empty.
    if (!id.empty()) doc["id"] = id;
    doc["error"] = message;
    print_json(doc);
  } else {
    std::cerr << kProgram << ": " << message << "\n";
  }
  return kExitRefused;
}

void install_stop_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A reader that goes away must not end the program between two steps
  // of a change to the home; a failed write is simply ignored.
  std::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return g_stop != 0; }

void sleep_ms(int64_t ms) {
  // A fixed deadline, so the time lost between slices does not add up.
  int64_t deadline = now_ms() + ms;
  while (!stop_requested()) {
    int64_t left = deadline - now_ms();
    if (left <= 0) return;
    // A signal that lands after the stop check but before nanosleep() does not interrupt it; short
    // slices limit that delay to about 50 ms. A wait of 120 ms is slept as roughly 50, 50 and 20.
    int64_t step = std::min<int64_t>(left, 50);
    struct timespec ts {
      static_cast<time_t>(step / 1000), static_cast<long>((step % 1000) * 1000000)
    };
    nanosleep(&ts, nullptr);
  }
}

}  // namespace kr

int main(int argc, char** argv) { return kr::dispatch(argc, argv); }
