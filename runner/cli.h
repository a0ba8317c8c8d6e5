// Command-line plumbing shared by the runner's commands: arguments,
// answers, and stopping cleanly on SIGINT/SIGTERM.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store.h"

namespace kr {

// A wrong command line; the program ends with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // the request was understood but not done
inline constexpr int kExitUsage = 2;    // bad command line or no home

class Args {
 public:
  // Options in `flags` take no value; options in `valued` take the next
  // argument (or "--name=value"). Anything else starting with "--" is an
  // error; every other argument is positional.
  Args(const std::vector<std::string>& argv, const std::set<std::string>& flags,
       const std::set<std::string>& valued);

  bool flag(const std::string& name) const { return flags_.count(name) != 0; }
  std::optional<std::string> value(const std::string& name) const;
  // An integer option within [lo, hi]; `fallback` when absent.
  int64_t integer(const std::string& name, int64_t lo, int64_t hi, int64_t fallback) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::set<std::string> flags_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// A whole decimal integer within [lo, hi], nothing else.
std::optional<int64_t> parse_int(std::string_view text, int64_t lo, int64_t hi);

// Prints a JSON document as one line on standard output.
void print_json(const nlohmann::ordered_json& doc);

// The answer of a command that was refused: {"ok":false,"error":...} on
// standard output with --output-json, the message on standard error
// otherwise. Returns kExitRefused.
int refuse(bool json, const std::string& message, const std::string& id = {});

// SIGINT and SIGTERM set a flag instead of ending the process, so a
// command can finish what it is doing with the home and leave.
void install_stop_handlers();
bool stop_requested();
// Sleeps up to `ms`, returning early when a stop was requested.
void sleep_ms(int64_t ms);

int run_top(const Home& home, const Args& args);
int run_kill(const Home& home, const Args& args);
int run_jump(const Home& home, const Args& args);
int run_submit(const Home& home, const Args& args);
int run_seed(const Home& home, const Args& args);
int run_simulate(const Home& home, const Args& args);

}  // namespace kr
