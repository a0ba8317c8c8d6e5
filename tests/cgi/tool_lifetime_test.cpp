// What a runner tool gets from a request and how long it may live: its
// arguments, its environment, its deadline, and its end when the request
// ends early (the host gives up, kills the plugin, or the client leaves).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "cgi_harness.h"
#include "process_watch.h"

namespace cgi {
namespace {

using namespace std::chrono_literals;

class ToolLifetime : public CgiTest {
 protected:
  // A listing tool that prints "{", starts a child, and records both pids;
  // with `ignore_term` both ignore SIGTERM, as a tool stuck in an
  // uninterruptible wait or deaf to it would. Then it waits forever.
  void write_hanging_top(bool ignore_term) {
    write_tool("kestrune-runner-top", std::string(ignore_term ? "trap '' TERM; " : "") +
                                          "sleep 300 & echo $! > '" + dir_ + "/child'; echo $$ > '" +
                                          dir_ + "/tool'; printf '{'; while :; do wait; done");
  }
  // Waits until the tool has recorded both pids.
  void await_pids(pid_t* tool, pid_t* child) {
    ASSERT_TRUE(eventually([&] {
      *tool = pid_in(dir_ + "/tool");
      *child = pid_in(dir_ + "/child");
      return *tool > 0 && *child > 0;
    }));
  }
  void expect_gone(pid_t tool, pid_t child) {
    EXPECT_TRUE(eventually([&] { return !alive(tool); })) << "tool " << tool << " still runs";
    EXPECT_TRUE(eventually([&] { return !alive(child); })) << "child " << child << " still runs";
    kill(child, SIGKILL);
    kill(tool, SIGKILL);
  }
};

TEST_F(ToolLifetime, ToolDeafToTerminationIsKilledAfterTheGrace) {
  ONLY_ON_POSIX("SIGTERM; Windows ends the tool with its job object");
  write_hanging_top(true);
  Running run = start(env("action=jobs"));
  pid_t tool = 0, child = 0;
  await_pids(&tool, &child);
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  // The program ends as asked, but only once its tool is gone.
  finish(run);
  EXPECT_FALSE(alive(tool)) << "the program ended before its tool";
  expect_gone(tool, child);
}

TEST_F(ToolLifetime, ToolDiesWithAProgramKilledOutright) {
  ONLY_ON_POSIX("SIGKILL; Windows ends the tool with its job object");
  // A host that kills the plugin outright gives it no chance to pass
  // anything on: the kernel ends the tool with it.
  write_tool("kestrune-runner-top", "trap '' TERM; echo $$ > '" + dir_ + "/tool'; printf '{'; " +
                                        "exec sleep 300");
  Running run = start(env("action=jobs"));
  pid_t tool = 0;
  ASSERT_TRUE(eventually([&] { return (tool = pid_in(dir_ + "/tool")) > 0; }));
  ASSERT_EQ(kill(run.pid, SIGKILL), 0);
  finish(run);
  EXPECT_TRUE(eventually([&] { return !alive(tool); })) << "tool " << tool << " still runs";
  kill(tool, SIGKILL);
}

TEST_F(ToolLifetime, DeadlineEndsAToolAndAnswersItsFailure) {
  ONLY_ON_POSIX("shell tools");
  struct Case {
    const char* query;
    const char* tool;
    std::string answer;
  };
  const Case cases[] = {
      {"action=jobs", "kestrune-runner-top",
       kJsonHdr + "{" + error_body("kestrune-runner-top not available on this node")},
      {"action=kill&id=j1", "kestrune-runner-kill",
       kJsonHdr + "{" + error_body("kestrune-runner-kill failed")},
      {"action=jump&id=j1&priority=2", "kestrune-runner-jump",
       kJsonHdr + "{" + error_body("kestrune-runner-jump failed")},
  };
  for (const Case& c : cases) {
    std::remove((dir_ + "/tool").c_str());
    std::remove((dir_ + "/child").c_str());
    write_tool(c.tool, "trap '' TERM; sleep 300 & echo $! > '" + dir_ + "/child'; echo $$ > '" +
                           dir_ + "/tool'; printf '{'; while :; do wait; done");
    Result r = post(c.query, {"QZ_TOOL_TIMEOUT=1"});
    EXPECT_EQ(r.out, c.answer) << c.query;
    EXPECT_EQ(r.exit_code, 0) << c.query;
    pid_t tool = pid_in(dir_ + "/tool"), child = pid_in(dir_ + "/child");
    ASSERT_GT(tool, 0) << c.query;
    ASSERT_GT(child, 0) << c.query;
    // Collected before the program ended; its child killed with its group.
    EXPECT_FALSE(alive(tool)) << c.query;
    expect_gone(tool, child);
  }
}

TEST_F(ToolLifetime, DeadlineAlsoCoversAToolThatClosedItsOutput) {
  ONLY_ON_POSIX("shell tools");
  // All printed, but the tool does not end: the answer cannot be trusted
  // to be whole, and the tool must not stay behind.
  write_tool("kestrune-runner-top",
             "echo $$ > '" + dir_ + "/tool'; printf '{}'; exec >&-; exec sleep 300");
  Result r = request("action=jobs", {"QZ_TOOL_TIMEOUT=1"});
  EXPECT_EQ(r.out, kJsonHdr + "{}" + error_body("kestrune-runner-top not available on this node"));
  EXPECT_FALSE(alive(pid_in(dir_ + "/tool")));
}

TEST_F(ToolLifetime, TimeoutSetting) {
  ONLY_ON_POSIX("shell tools");
  // A tool that takes 1.3 s: past a 1 s deadline, within the default.
  write_tool("kestrune-runner-top", "sleep 1.3; printf '{}'");
  EXPECT_EQ(request("action=jobs", {"QZ_TOOL_TIMEOUT=1"}).out,
            json_error("kestrune-runner-top not available on this node"));
  EXPECT_EQ(request("action=jobs").out, kJsonHdr + "{}");
  EXPECT_EQ(request("action=jobs", {"QZ_TOOL_TIMEOUT=0"}).out, kJsonHdr + "{}");
}

TEST_F(ToolLifetime, ToolGetsAClearedEnvironment) {
  ONLY_ON_POSIX("a shell tool lists its environment");
  write_tool("kestrune-runner-top", "env > '" + dir_ + "/env'; printf '{}'");
  const std::vector<std::string> request_vars = {
      "BOT_PASSWORD=s3cret-node",
      "HTTP_X_BOT_PASSWORD=s3cret-node",
      "HTTP_AUTHORIZATION=Bearer s3cret-node",
      "HTTP_PROXY=http://attacker.test:1",
      "HTTP_COOKIE=session=s3cret-cookie",
      "HTTP_HOST=127.0.0.1",
      "REQUEST_METHOD=GET",
      "SERVER_SOFTWARE=test",
      "LD_PRELOAD=/nonexistent.so",
      "IFS=x",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      "LC_TIME=C",
      "TZ=UTC",
      "HOME=/nonexistent-home",
      "USER=www-data",
      "TMPDIR=/tmp",
      "LOCALAPPDATA=/nonexistent-appdata",
  };
  Result r = request("action=jobs&pwd=s3cret-node", request_vars);
  ASSERT_EQ(r.out, kJsonHdr + "{}");
  const std::string seen = read_file(dir_ + "/env");
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
  for (const char* name : {"BOT_PASSWORD=", "HTTP_", "QUERY_STRING=", "REQUEST_METHOD=",
                           "SERVER_SOFTWARE=", "LD_PRELOAD=", "IFS="}) {
    EXPECT_EQ(seen.find(std::string("\n") + name), std::string::npos) << name << " in\n" << seen;
    EXPECT_NE(seen.rfind(name, 0), 0u) << name << " in\n" << seen;
  }
  for (const char* kept :
       {"LANG=C.UTF-8", "LC_ALL=C.UTF-8", "LC_TIME=C", "TZ=UTC", "HOME=/nonexistent-home",
        "USER=www-data", "TMPDIR=/tmp", "LOCALAPPDATA=/nonexistent-appdata"}) {
    EXPECT_NE(seen.find(kept), std::string::npos) << kept << " missing from\n" << seen;
  }
  EXPECT_NE(seen.find("QZ_RUNNER_HOME=" + home_), std::string::npos) << seen;
  EXPECT_NE(seen.find("PATH="), std::string::npos) << seen;
}

TEST_F(ToolLifetime, IdsNeverReachAToolAsOptionsOrCutShort) {
  for (const char* t : {"kestrune-runner-kill", "kestrune-runner-jump"}) {
    write_stub(t, Stub().record_args().print("{\"ok\":true}\n"));
  }
  std::string escaped;  // 170 escapes: 510 raw bytes, and then "bbb"
  for (int i = 0; i < 170; ++i) escaped += "%61";
  const std::string queries[] = {
      "action=kill&id=--help",
      "action=kill&id=-j1",
      "action=kill&id=%2Dj1",
      "action=jump&id=--priority&priority=3",
      "action=log&id=--help",
      // Cut to its room and decoded, it would name job a…ab, another one.
      "action=kill&id=" + escaped + "bbb",
      "action=jump&id=" + escaped + "bbb",
      "action=log&id=" + escaped + "bbb",
  };
  for (const std::string& q : queries) EXPECT_EQ(post(q).out, json_error("bad id")) << q;
  EXPECT_EQ(read_file(tool_file("kestrune-runner-kill", "args")), "");
  EXPECT_EQ(read_file(tool_file("kestrune-runner-jump", "args")), "");
  // Within the room the same escapes are fine.
  std::string fits;
  for (int i = 0; i < 170; ++i) fits += "%61";
  EXPECT_EQ(post("action=kill&id=" + fits).out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(read_file(tool_file("kestrune-runner-kill", "args")),
            std::string(170, 'a') + "|--output-json|");
}

// Reads `n` bytes of the answer, then goes away as a client does.
void read_some_and_leave(Running& run, size_t n) {
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    ssize_t r = read(run.out, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  close(run.out);
  run.out = -1;
}

TEST_F(ToolLifetime, AnswersStopWhenTheClientLeaves) {
  ONLY_ON_POSIX("a sparse file and a pipe closed by the reader");
  // A terabyte of log, almost none of it on disk: read to its end it
  // would keep the program busy for minutes after the client left.
  write_home_file("jobs/running/big.log", "start\n");
  ASSERT_EQ(truncate((home_ + "/jobs/running/big.log").c_str(), 1LL << 40), 0);
  // A listing tool with a terabyte to say.
  write_stub("kestrune-runner-top", Stub().fill(1ULL << 40, 'x'));
  for (const char* q : {"action=log&id=big&download=1", "action=jobs"}) {
    Running run = start(env(q));
    read_some_and_leave(run, 1 << 20);
    EXPECT_TRUE(eventually([&] { return !alive(run.pid); }, 5s)) << q << ": still reading";
    kill(run.pid, SIGKILL);
    EXPECT_EQ(finish(run), 0) << q;
  }
}

}  // namespace
}  // namespace cgi
