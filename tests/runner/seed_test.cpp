// The sample home: the layout the log viewer reads, and seed's manners.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "runner_harness.h"
#include "session_key.h"

namespace rt {
namespace {

std::string session_key(const std::string& id) {
  char key[pr::kSessionKeyCap];
  pr::session_key(id.c_str(), key, sizeof key);
  return key;
}

fs::path events_path(const fs::path& home, const std::string& id) {
  return home / "work" / id / ".kestrune" / "sessions" / session_key(id) / "events.jsonl";
}

void expect_json_lines(const fs::path& path) {
  std::istringstream in(read_file(path));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << path << ":" << n;
  }
}

// Every file under `root`, relative path -> contents.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != ".lock") {
      files[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
  }
  return files;
}

TEST(Seed, LayoutIsWhatTheLogViewerReads) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  Json jobs = list_jobs(home)["jobs"];

  bool big_log = false, len47 = false, hashed = false;
  for (const auto& j : jobs) {
    std::string id = j["id"], state = j["state"];
    SCOPED_TRACE(id + " in " + state);
    fs::path log = home / "jobs" / state / (id + ".log");
    fs::path trace = home / "jobs" / state / (id + ".trace.jsonl");
    if (id.size() == 47) len47 = true;
    if (state == "queue") {
      EXPECT_EQ(job_files_on_disk(home).count(id), 0u);
      EXPECT_FALSE(fs::exists(home / "work" / id));
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(log));
    if (fs::file_size(log) > 1024 * 1024) big_log = true;
    if (j["started"].is_null()) {
      EXPECT_EQ(state, "killed");  // killed while it waited
      continue;
    }
    ASSERT_TRUE(fs::is_regular_file(trace));
    expect_json_lines(trace);
    fs::path events = events_path(home, id);
    ASSERT_TRUE(fs::is_regular_file(events));
    expect_json_lines(events);
    if (id.size() >= 48) {
      hashed = true;
      std::string key = events.parent_path().filename().string();
      EXPECT_EQ(key.size(), 33u);
      EXPECT_EQ(key.substr(0, 16), id.substr(0, 16));
      EXPECT_NE(key, id);
    } else {
      EXPECT_EQ(events.parent_path().filename().string(), id);
    }
  }
  EXPECT_TRUE(big_log) << "no log over 1 MiB, many times the viewer's 256 KiB window";
  EXPECT_TRUE(len47) << "no id of 47 bytes";
  EXPECT_TRUE(hashed) << "no started job with an id of 48 bytes or more";
  for (const char* s : kStates) {
    EXPECT_TRUE(fs::is_directory(home / "jobs" / s)) << s;
  }
}

// Tool output keeps the colours tools print when colour is forced: only
// well-formed SGR sequences (ESC [ digits and semicolons m), and the usual
// kinds among them.
TEST(Seed, LogsCarryTerminalColours) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  seed(home);
  std::map<std::string, int> seen;
  for (const auto& e : fs::recursive_directory_iterator(home / "jobs")) {
    if (e.path().extension() != ".log") continue;
    const std::string log = read_file(e.path());
    for (size_t at = log.find('\x1b'); at != std::string::npos; at = log.find('\x1b', at + 1)) {
      size_t end = log.find_first_not_of("0123456789;", at + 2);
      ASSERT_TRUE(log.compare(at + 1, 1, "[") == 0 && end != std::string::npos && log[end] == 'm')
          << e.path() << " at " << at << ": " << log.substr(at, 12);
      ++seen[log.substr(at, end + 1 - at)];
    }
  }
  for (const char* sgr : {"\x1b[0m", "\x1b[m", "\x1b[32m", "\x1b[31m", "\x1b[1m", "\x1b[2m",
                          "\x1b[22m", "\x1b[39m", "\x1b[92m", "\x1b[91m", "\x1b[90m"}) {
    EXPECT_GT(seen[sgr], 0) << "no " << sgr + 1;
  }
}

TEST(Seed, SizesFollowJobsOption) {
  for (int n : {6, 100}) {
    SCOPED_TRACE(n);
    TempDir dir;
    fs::path home = dir.path() / "home";
    ASSERT_EQ(runner(home, {"seed", "--jobs", std::to_string(n)}).exit_code, 0);
    Json doc = list_jobs(home);
    EXPECT_EQ(doc["jobs"].size(), static_cast<size_t>(n));
    for (const char* s : kStates) EXPECT_GE(doc["counts"][s].get<int>(), 1) << s;
  }
  TempDir dir;
  EXPECT_EQ(runner(dir.path() / "home", {"seed", "--jobs", "5"}).exit_code, 2);
}

TEST(Seed, SameSeedAndTimeGiveTheSameHome) {
  TempDir dir;
  seed(dir.path() / "a");
  seed(dir.path() / "b");
  auto a = tree(dir.path() / "a");
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == tree(dir.path() / "b"));
}

TEST(Seed, KeepsAnExistingHomeUnlessForced) {
  TempDir dir;
  fs::path home = dir.path() / "home";
  fs::create_directories(home);
  { std::ofstream(home / "notes.txt") << "mine\n"; }
  RunResult refused = runner(home, {"seed"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(home / "jobs"));

  ASSERT_EQ(runner(home, {"seed", "--force"}).exit_code, 0);
  size_t seeded = records_on_disk(home).size();
  ASSERT_EQ(runner(home, {"submit", "--id", "extra"}).exit_code, 0);
  EXPECT_EQ(runner(home, {"seed"}).exit_code, 1);
  EXPECT_EQ(records_on_disk(home).size(), seeded + 1);

  ASSERT_EQ(runner(home, {"seed", "--force"}).exit_code, 0);
  EXPECT_EQ(records_on_disk(home).size(), seeded);  // the old jobs are gone
  EXPECT_EQ(read_file(home / "notes.txt"), "mine\n");
}

}  // namespace
}  // namespace rt
