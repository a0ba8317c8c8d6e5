// How the plugin finds and starts runner tools on each platform, and job
// files that the runner moves while the plugin reads them.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cgi_harness.h"

namespace cgi {
namespace {

namespace fs = std::filesystem;

const std::string kTop = "kestrune-runner-top";
const std::string kNotAvailable = json_error("kestrune-runner-top not available on this node");

using ToolLookup = CgiTest;

TEST_F(ToolLookup, ToolSeesTheEnvironment) {
  write_stub(kTop, Stub().print_env("QZ_RUNNER_HOME"));
  EXPECT_EQ(request("action=jobs").out, kJsonHdr + plugin_path(home_));
}

TEST_F(ToolLookup, WindowsFindsProgramsThroughPathAndPathext) {
  ONLY_ON_WINDOWS("PATHEXT, and .cmd/.bat files run by cmd.exe");
  // Two PATH directories, a and b. A program prints which one it is; a
  // .cmd or .bat would print "script" if it were ever run: cmd.exe would
  // read the arguments as its own syntax, so such tools are never started.
  struct File {
    const char* dir;
    const char* ext;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    const char* pathext;  // null: not set
    std::string out;
  };
  const Case cases[] = {
      {"program", {{"a", ".exe"}}, nullptr, kJsonHdr + "a.exe"},
      {"PATHEXT not set: .COM;.EXE;.BAT;.CMD", {{"b", ".com"}}, nullptr, kJsonHdr + "b.com"},
      {"only what PATHEXT lists", {{"a", ".com"}}, ".EXE", kNotAvailable},
      {"PATHEXT in any case", {{"a", ".exe"}}, ".bat;.exe", kJsonHdr + "a.exe"},
      {"directories first, then extensions",
       {{"a", ".com"}, {"b", ".exe"}},
       ".EXE;.COM",
       kJsonHdr + "a.com"},
      {".cmd listed first is passed over",
       {{"a", ".cmd"}, {"a", ".exe"}},
       ".CMD;.BAT;.EXE",
       kJsonHdr + "a.exe"},
      {".bat in an earlier directory is passed over",
       {{"a", ".bat"}, {"b", ".exe"}},
       nullptr,
       kJsonHdr + "b.exe"},
      {"scripts alone are not tools",
       {{"a", ".cmd"}, {"b", ".bat"}},
       ".CMD;.BAT;.EXE",
       kNotAvailable},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string base = dir_ + "/case" + std::to_string(n++);
    for (const File& f : c.files) {
      const std::string dir = base + "/" + f.dir;
      fs::create_directories(dir);
      const std::string ext = f.ext;
      if (ext == ".cmd" || ext == ".bat") {
        std::ofstream(dir + "/" + kTop + ext) << "@echo script\r\n";
        continue;
      }
      write_stub(kTop, Stub().print(std::string(f.dir) + ext), dir);
      if (ext != ".exe") fs::rename(dir + "/" + kTop + ".exe", dir + "/" + kTop + ext);
    }
    std::vector<std::string> e = {"QUERY_STRING=action=jobs", "PATH=" + plugin_path(base + "/a") +
                                                                  ";" + plugin_path(base + "/b")};
    if (c.pathext != nullptr) e.push_back(std::string("PATHEXT=") + c.pathext);
    EXPECT_EQ(run(e).out, c.out) << c.name;
  }
}

TEST_F(ToolLookup, JobFileAppendedToAndRenamedWhileRead) {
  // The runner appends to a job's log and moves it between state
  // directories while requests read it: a reader must never stand in the
  // way (on Windows: files are opened sharing read, write and delete).
  // The listing tool plays the runner here and reports any move or append
  // that failed; log requests run until it is done.
  write_home_file("jobs/running/c.log", "start\n");
  fs::create_directories(home_ + "/jobs/done");
  write_stub(kTop, Stub().churn("../home/jobs/running/c.log", "../home/jobs/done/c.log",
                                on_windows() ? 400 : 3000));
  Running runner = start(env("action=jobs"));
  const std::string head = kJsonHdr + "{\"ok\":true,\"id\":\"c\",\"state\":";
  int reads = 0;
  for (;;) {
    struct pollfd p = {runner.out, POLLIN, 0};
    if (poll(&p, 1, 0) != 0 || reads == 500) break;
    std::string out = request("action=log&id=c").out;
    ++reads;
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
    const std::string state = out.substr(head.size(), 6);
    EXPECT_TRUE(state == "\"runni" || state == "\"done\"" || state == "null,\"") << out;
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(runner.out, buf, sizeof buf)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
  }
  finish(runner);
  EXPECT_EQ(answer, kJsonHdr + (on_windows() ? "moved=400 failed=0" : "moved=3000 failed=0"));
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace cgi
