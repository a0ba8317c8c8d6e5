// Faults around the plugin: broken runner tools, odd job files, a closed
// or vanishing reader, oversized input, and a host that gives up.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "cgi_harness.h"
#include "process_watch.h"

namespace cgi {
namespace {

using namespace std::chrono_literals;

using Faults = CgiTest;

TEST_F(Faults, HugeListingPassesThroughWhole) {
  // 100 MB from the listing tool reach the client intact.
  write_stub("kestrune-runner-top", Stub().fill(100000000, 'x'));
  Result r = request("action=jobs");
  ASSERT_EQ(r.out.size(), kJsonHdr.size() + 100000000u);
  EXPECT_EQ(r.out.compare(0, kJsonHdr.size(), kJsonHdr), 0);
  EXPECT_EQ(r.out.find_first_not_of('x', kJsonHdr.size()), std::string::npos);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(Faults, ReaderGoingAwayMidAnswer) {
  write_stub("kestrune-runner-top", Stub().fill(100000000, 'x'));
  Running run = start(env("action=jobs"));
  char buf[4096];
  ASSERT_GT(read(run.out, buf, sizeof buf), 0);
  EXPECT_EQ(finish(run), 0);
}

TEST_F(Faults, ClosedStandardOutputWithToolsAndLogs) {
  write_stub("kestrune-runner-top", Stub().print("{\"ok\":true}\n"));
  write_stub("kestrune-runner-kill", Stub().print("{\"ok\":true}\n"));
  write_home_file("jobs/running/a.log", std::string(300000, 'l'));
  EXPECT_EQ(run(env("action=jobs"), {}, Stdout::kClosed).exit_code, 0);
  EXPECT_EQ(run(env("action=kill&id=a", {"REQUEST_METHOD=POST"}), {}, Stdout::kClosed).exit_code,
            0);
  EXPECT_EQ(run(env("action=log&id=a"), {}, Stdout::kClosed).exit_code, 0);
}

TEST_F(Faults, MissingHomeIsNoError) {
  Result r = run(env("action=log&id=x", {"QZ_RUNNER_HOME=" + plugin_path(dir_ + "/no/such/home")}));
  EXPECT_EQ(r.out, kJsonHdr + "{\"ok\":true,\"id\":\"x\",\"state\":null,\"text\":\"\"}\n");
}

TEST_F(Faults, JobFilesThatAreNotFiles) {
  ONLY_ON_POSIX("symbolic links to devices");
  // A link to a device is not a log.
  ASSERT_EQ(mkdir((home_ + "/jobs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/jobs/running").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((home_ + "/jobs/done").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/zero", (home_ + "/jobs/running/dev.log").c_str()), 0);
  EXPECT_EQ(request("action=log&id=dev").out,
            kJsonHdr + "{\"ok\":true,\"id\":\"dev\",\"state\":null,\"text\":\"\"}\n");
  // A link to a regular file is followed.
  write_home_file("elsewhere.txt", "linked");
  ASSERT_EQ(symlink((home_ + "/elsewhere.txt").c_str(), (home_ + "/jobs/done/ln.log").c_str()), 0);
  EXPECT_EQ(request("action=log&id=ln").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"ln\",\"state\":\"done\",\"truncated\":false,\"bytes\":6,"
                "\"text\":\"linked\"}\n");
}

TEST_F(Faults, LogShrinkingWhileRead) {
  // Another process cuts and regrows the log while requests read it:
  // every answer is still one well-formed line, its text never longer
  // than the window and never past what the file held.
  write_home_file("jobs/running/t.log", std::string(1 << 20, 'a'));
  std::string path = home_ + "/jobs/running/t.log";
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    for (int i = 0; !stop; ++i) {
      truncate(path.c_str(), (i % 2) ? 0 : (1 << 20));
    }
  });
  const std::string head =
      kJsonHdr + "{\"ok\":true,\"id\":\"t\",\"state\":\"running\",\"truncated\":";
  for (int i = 0; i < 40; ++i) {
    std::string out = request("action=log&id=t").out;
    ASSERT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, 300);
    ASSERT_EQ(out.compare(out.size() - 3, 3, "\"}\n"), 0);
    size_t text = out.find(",\"text\":\"") + 9;
    size_t len = out.size() - 3 - text;
    EXPECT_LE(len, 262144u);
    // The text is plain 'a's (a regrown file reads as zero bytes, which end it).
    EXPECT_EQ(out.find_first_not_of('a', text), text + len);
  }
  stop = true;
  cutter.join();
}

TEST_F(Faults, LargestRequestAHostCanPass) {
  // One environment string is limited to 128 KiB by the Linux kernel, one
  // value to 32767 UTF-16 units on Windows; the plugin reads values of
  // that size without trouble.
  std::string big(on_windows() ? 32700 : 131000, 'a');
  EXPECT_EQ(request("action=info&x=" + big).exit_code, 0);
  EXPECT_EQ(post("action=kill&id=" + big).out, json_error("bad id"));
  EXPECT_EQ(request("action=log&id=" + big).out, json_error("bad id"));
  EXPECT_EQ(request("action=" + big).out, json_error("unknown action"));
  Result page = request("theme=dark&embed=" + big);
  EXPECT_TRUE(is_page(page.out));
}

TEST_F(Faults, ToolDoesNotOutliveATerminatedRequest) {
  ONLY_ON_POSIX("SIGTERM and /proc; see ToolDoesNotOutliveATerminatedRequestOnWindows");
  // The host gives up on a slow request and sends SIGTERM to the plugin;
  // the tool it started, and what that tool started, must end too.
  std::string pids = dir_ + "/pids";
  write_tool("kestrune-runner-top", "sleep 300 & echo $! > '" + pids + ".child'; echo $$ > '" +
                                        pids + "'; printf '{'; wait");
  Running run = start(env("action=jobs"));
  ASSERT_TRUE(eventually([&] {
    std::ifstream a(pids), b(pids + ".child");
    return a.peek() != EOF && b.peek() != EOF;
  }));
  pid_t tool = 0, grandchild = 0;
  std::ifstream(pids) >> tool;
  std::ifstream(pids + ".child") >> grandchild;
  ASSERT_GT(tool, 0);
  ASSERT_GT(grandchild, 0);
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  finish(run);
  EXPECT_TRUE(eventually([&] { return !alive(tool); })) << "tool " << tool << " still runs";
  EXPECT_TRUE(eventually([&] { return !alive(grandchild); }))
      << "tool's child " << grandchild << " still runs";
  kill(grandchild, SIGKILL);
  kill(tool, SIGKILL);
}

TEST_F(Faults, ToolDoesNotOutliveATerminatedRequestOnWindows) {
  ONLY_ON_WINDOWS("a job object ends the tool; see ToolDoesNotOutliveATerminatedRequest");
  // The host ends a slow request with TerminateProcess, which the plugin
  // cannot see coming: the tool it started, and what that tool started,
  // must end too. The launcher terminates the plugin once both have
  // recorded their pids, then tells whether they are gone.
  write_stub("kestrune-runner-top", Stub().print("{").hang());
  Running run = start(env("action=jobs"), {}, Stdout::kPipe,
                      {"--terminate", plugin_path(tool_file("kestrune-runner-top", "pid")),
                       plugin_path(tool_file("kestrune-runner-top", "child"))});
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(run.out, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  finish(run);
  EXPECT_EQ(out, "tool gone\nchild gone\n");
}

}  // namespace
}  // namespace cgi

namespace cgi {
namespace {

// Runs the plugin with `body` on its standard input, written by another
// thread as a host writes a request's body; returns the answer and how much
// of the body was taken before the plugin ended.
struct BodyRun {
  std::string out;
  size_t taken = 0;
  int exit_code = -1;
};

BodyRun run_with_body(const std::vector<std::string>& env, const std::string& body) {
  BodyRun r;
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return r;
  }
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(PLUGIN_BINARY), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, PLUGIN_BINARY, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start the plugin";
    return r;
  }
  std::thread writer([&] {
    size_t at = 0;
    while (at < body.size()) {
      ssize_t n = write(in[1], body.data() + at, body.size() - at);
      if (n <= 0) break;  // the plugin went without taking the rest
      at += static_cast<size_t>(n);
    }
    r.taken = at;
    close(in[1]);
  });
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  writer.join();
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(Faults, APostBodyIsTakenThoughNeverRead) {
  ONLY_ON_POSIX("a body written through a pipe");
  // A host writes the body while the program answers; one that finds the
  // body refused may drop the answer, and a body larger than a pipe holds
  // would leave both waiting. The parameters still come from the query
  // string alone.
  signal(SIGPIPE, SIG_IGN);
  write_stub("kestrune-runner-kill", Stub().record_args().print("{\"ok\":true}\n"));
  const std::string body = "id=other&" + std::string(300000, 'x');
  BodyRun r = run_with_body(
      env("action=kill&id=j1",
          {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(body.size())}),
      body);
  EXPECT_EQ(r.out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(r.taken, body.size());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(tool_file("kestrune-runner-kill", "args")), "j1|--output-json|");
}

}  // namespace
}  // namespace cgi
