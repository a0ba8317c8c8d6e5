// The log viewer over a temporary runner home.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "cgi_harness.h"

namespace cgi {
namespace {

std::string found(const std::string& id, const std::string& state, bool truncated, size_t bytes,
                  const std::string& text) {
  return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":\"" + state +
         "\",\"truncated\":" + (truncated ? "true" : "false") +
         ",\"bytes\":" + std::to_string(bytes) + ",\"text\":\"" + text + "\"}\n";
}
std::string none(const std::string& id) {
  return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":null,\"text\":\"\"}\n";
}

// A text whose every byte is plain, so the window can be checked exactly.
std::string pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

using JobLog = CgiTest;

TEST_F(JobLog, WindowBoundary) {
  std::string exact = pattern(262144);
  write_home_file("jobs/done/exact.log", exact);
  EXPECT_EQ(request("action=log&id=exact").out, found("exact", "done", false, 262144, exact));

  std::string over = pattern(262145);
  write_home_file("jobs/done/over.log", over);
  EXPECT_EQ(request("action=log&id=over").out, found("over", "done", true, 262145, over.substr(1)));

  std::string big = pattern(1000000);
  write_home_file("jobs/failed/big.log", big);
  EXPECT_EQ(request("action=log&id=big").out,
            found("big", "failed", true, 1000000, big.substr(1000000 - 262144)));

  write_home_file("jobs/killed/empty.log", "");
  EXPECT_EQ(request("action=log&id=empty").out, found("empty", "killed", false, 0, ""));
}

TEST_F(JobLog, StateOrderAndViews) {
  for (const char* s : {"killed", "failed", "done", "starting", "running"}) {
    write_home_file(std::string("jobs/") + s + "/j.log", std::string("log in ") + s);
  }
  write_home_file("jobs/queue/q.log", "never read");
  write_home_file("jobs/failed/j.trace.jsonl", "{\"t\":1}\n");
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "ev");

  EXPECT_EQ(request("action=log&id=j").out, found("j", "running", false, 14, "log in running"));
  EXPECT_EQ(request("action=log&id=j&view=log").out,
            found("j", "running", false, 14, "log in running"));
  EXPECT_EQ(request("action=log&id=j&view=foo").out,
            found("j", "running", false, 14, "log in running"));
  EXPECT_EQ(request("action=log&id=j&view=").out,
            found("j", "running", false, 14, "log in running"));
  EXPECT_EQ(request("action=log&id=j&view=TRACE").out,
            found("j", "running", false, 14, "log in running"));
  EXPECT_EQ(request("action=log&id=j&view=trace").out,
            found("j", "failed", false, 8, "{\\\"t\\\":1}\\n"));
  EXPECT_EQ(request("action=log&id=j&view=events").out, found("j", "work", false, 2, "ev"));
  // The state directories are never searched for events, nor queue for logs.
  write_home_file("jobs/running/k.log", "x");
  EXPECT_EQ(request("action=log&id=k&view=events").out, none("k"));
  EXPECT_EQ(request("action=log&id=q").out, none("q"));
  EXPECT_EQ(request("action=log&id=missing").out, none("missing"));

  // A view of 15 raw bytes is kept; "events" with more after it is not events.
  EXPECT_EQ(request("action=log&id=j&view=eventsXXXXXXXXXX").out,
            found("j", "running", false, 14, "log in running"));
}

TEST_F(JobLog, SessionKeyPaths) {
  std::string id47(47, 'a');
  write_home_file("work/" + id47 + "/.kestrune/sessions/" + id47 + "/events.jsonl", "short");
  EXPECT_EQ(request("action=log&view=events&id=" + id47).out,
            found(id47, "work", false, 5, "short"));

  // 48 bytes and more: the first 16 bytes, "-", the hash in hex.
  std::string id48 = "0123456789abcdef" + std::string(32, 'z');
  write_home_file(
      "work/" + id48 + "/.kestrune/sessions/0123456789abcdef-508ce54fb0fd3b5f/events.jsonl",
      "long");
  EXPECT_EQ(request("action=log&view=events&id=" + id48).out,
            found(id48, "work", false, 4, "long"));
}

TEST_F(JobLog, EscapesAndZeroByte) {
  write_home_file("jobs/running/e.log", "q\" b\\ \x1b[0m \xc3\xa9 \x7f\r\n\t");
  EXPECT_EQ(request("action=log&id=e").out,
            found("e", "running", false, 18, "q\\\" b\\\\ \\u001b[0m \xc3\xa9 \x7f\\r\\n\\t"));
  write_home_file("jobs/running/z.log", std::string("before\0after", 12));
  EXPECT_EQ(request("action=log&id=z").out, found("z", "running", false, 12, "before"));
}

TEST_F(JobLog, FilesThatCannotBeReadAreSkipped) {
  ONLY_ON_POSIX("FIFOs and permission bits; see DirectoriesAndDevicesAreSkipped");
  // A directory, a FIFO (must not block) and an unreadable file do not
  // count; the search goes on to the next state.
  mkdir((home_ + "/jobs").c_str(), 0755);
  mkdir((home_ + "/jobs/running").c_str(), 0755);
  mkdir((home_ + "/jobs/running/d.log").c_str(), 0755);
  mkdir((home_ + "/jobs/starting").c_str(), 0755);
  mkfifo((home_ + "/jobs/starting/d.log").c_str(), 0644);
  write_home_file("jobs/failed/d.log", "secret");
  chmod((home_ + "/jobs/failed/d.log").c_str(), 0);
  write_home_file("jobs/killed/d.log", "readable");
  std::string expect = found("d", "killed", false, 8, "readable");
  if (geteuid() == 0) {
    // root reads a mode-0 file anyway.
    expect = found("d", "failed", false, 6, "secret");
  }
  EXPECT_EQ(request("action=log&id=d").out, expect);
}

TEST_F(JobLog, DirectoriesAndDevicesAreSkipped) {
  // A directory where a log should be does not count. On Windows too a
  // job file is a file in its directory: a name such as nul.log is that
  // file, never the device the name stands for elsewhere.
  ASSERT_TRUE(std::filesystem::create_directories(home_ + "/jobs/running/d.log"));
  write_home_file("jobs/done/d.log", "file");
  EXPECT_EQ(request("action=log&id=d").out, found("d", "done", false, 4, "file"));
  write_home_file("jobs/killed/nul.log", "file");
  EXPECT_EQ(request("action=log&id=nul").out, found("nul", "killed", false, 4, "file"));
}

TEST_F(JobLog, RunnerHomeLocations) {
  // LOCALAPPDATA (or "." when absent) followed by kestrune and runner.
  write_home_file("lad/kestrune/runner/jobs/done/h.log", "from localappdata");
  auto ask = [&](std::vector<std::string> env) {
    env.push_back("QUERY_STRING=action=log&id=h");
    return run(env).out;
  };
  const std::string lad = plugin_path(home_ + "/lad");
  EXPECT_EQ(ask({"QZ_RUNNER_HOME=", "LOCALAPPDATA=" + lad}),
            found("h", "done", false, 17, "from localappdata"));
  EXPECT_EQ(ask({"LOCALAPPDATA=" + lad}), found("h", "done", false, 17, "from localappdata"));
  EXPECT_EQ(ask({"QZ_RUNNER_HOME=" + plugin_path(home_ + "/lad/kestrune/runner"),
                 "LOCALAPPDATA=" + plugin_path(home_ + "/nowhere")}),
            found("h", "done", false, 17, "from localappdata"));
}

TEST_F(JobLog, LongIdUnderALongHome) {
  // Paths past 260 characters, which Windows opens only in their long
  // form; each name stays within the 255 a file system allows.
  const std::string deep = std::string(120, 'h');
  const std::string id = std::string(250, 'L');
  uint64_t hash = 0x14650fb0739d0383ull;
  for (unsigned char c : id) hash = (hash ^ c) * 0x100000001b3ull;
  char key[64];
  std::snprintf(key, sizeof key, "%.16s-%016llx", id.c_str(),
                static_cast<unsigned long long>(hash));
  write_home_file(deep + "/jobs/running/" + id + ".log", "long log");
  write_home_file(deep + "/work/" + id + "/.kestrune/sessions/" + key + "/events.jsonl", "long ev");
  auto ask = [&](const std::string& query) {
    return run({"QUERY_STRING=" + query, "QZ_RUNNER_HOME=" + plugin_path(home_ + "/" + deep)}).out;
  };
  EXPECT_EQ(ask("action=log&id=" + id), found(id, "running", false, 8, "long log"));
  EXPECT_EQ(ask("action=log&view=events&id=" + id), found(id, "work", false, 7, "long ev"));
}

TEST_F(JobLog, NonAsciiHome) {
  // A user name with a non-ASCII letter in the home, through either
  // variable: UTF-8 in the environment and on disk.
  const std::string local = "Zo\xc3\xab/AppData/Local";
  write_home_file(local + "/kestrune/runner/jobs/running/u.log", "\xc3\xa9t\xc3\xa9");
  const std::string expect = found("u", "running", false, 5, "\xc3\xa9t\xc3\xa9");
  auto ask = [&](std::vector<std::string> env) {
    env.push_back("QUERY_STRING=action=log&id=u");
    return run(env).out;
  };
  EXPECT_EQ(ask({"LOCALAPPDATA=" + plugin_path(home_ + "/" + local)}), expect);
  EXPECT_EQ(ask({"QZ_RUNNER_HOME=" + plugin_path(home_ + "/" + local + "/kestrune/runner")}),
            expect);
}

TEST_F(JobLog, DefaultHomeIsRelativeToTheWorkingDirectory) {
  // With neither variable the home is ./kestrune/runner; run from the
  // temporary directory to see it.
  write_home_file("kestrune/runner/jobs/done/w.log", "cwd");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(home_.c_str()), 0);
  std::string out = run({"QUERY_STRING=action=log&id=w"}).out;
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(out, found("w", "done", false, 3, "cwd"));
}

}  // namespace
}  // namespace cgi
