// The Windows program under attack from its tools and its runner home, run
// under Wine: a tool past its deadline ends with everything it started, a
// tool sees none of the request's variables, and job files are never read
// through a link out of the home. The same attacks on POSIX are in
// tool_lifetime_test.cpp and home_links_test.cpp.
//
// Wine (8.0) has no Windows links of its own: CreateSymbolicLinkW reports
// success and makes nothing, and a junction cannot be set
// (FSCTL_SET_REPARSE_POINT fails). Its links are the Unix symbolic links
// below its drives, which it presents as plain files and directories,
// not as reparse points; those are what these cases link with.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cgi_harness.h"
#include "process_watch.h"

namespace cgi {
namespace {

using namespace std::chrono_literals;

using WindowsTools = CgiTest;

TEST_F(WindowsTools, DeadlineEndsAToolWithItsChild) {
  ONLY_ON_WINDOWS("a job object; see ToolLifetime.DeadlineEndsAToolAndAnswersItsFailure");
  // The tool prints a little, starts a child, and waits forever. Past
  // QZ_TOOL_TIMEOUT the answer is the tool's failure, after what it
  // printed; the launcher then tells whether the tool and its child (by
  // their Windows pids) are gone.
  struct Case {
    const char* query;
    const char* tool;
    std::string answer;
  };
  const Case cases[] = {
      {"action=jobs", "kestrune-runner-top",
       kJsonHdr + "[{\"id\":\"a\"" + error_body("kestrune-runner-top not available on this node")},
      {"action=kill&id=j1", "kestrune-runner-kill",
       kJsonHdr + "[{\"id\":\"a\"" + error_body("kestrune-runner-kill failed")},
      {"action=jump&id=j1&priority=2", "kestrune-runner-jump",
       kJsonHdr + "[{\"id\":\"a\"" + error_body("kestrune-runner-jump failed")},
  };
  for (const Case& c : cases) {
    write_stub(c.tool, Stub().print("[{\"id\":\"a\"").hang());
    Running run =
        start(env(c.query, {"REQUEST_METHOD=POST", "QZ_TOOL_TIMEOUT=1"}), {}, Stdout::kPipe,
              {"--watch", plugin_path(tool_file(c.tool, "pid")),
               plugin_path(tool_file(c.tool, "child"))});
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(run.out, buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(finish(run), 0) << c.query;
    EXPECT_EQ(out, c.answer + "tool gone\nchild gone\n") << c.query;
    remove_tool(c.tool);
  }
}

TEST_F(WindowsTools, ToolGetsAClearedEnvironment) {
  ONLY_ON_WINDOWS("the Windows names; see ToolLifetime.ToolGetsAClearedEnvironment");
  // The listing tool prints, for each name, "NAME=value" or
  // "NAME=(unset)", one per line. Names are matched as Windows matches
  // them, ignoring case: "Tz" and "lc_time" are passed on, "http_proxy"
  // is not.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"BOT_PASSWORD", "(unset)"},
      {"HTTP_X_BOT_PASSWORD", "(unset)"},
      {"HTTP_AUTHORIZATION", "(unset)"},
      {"HTTP_PROXY", "(unset)"},
      {"http_proxy", "(unset)"},
      {"HTTP_COOKIE", "(unset)"},
      {"QUERY_STRING", "(unset)"},
      {"REQUEST_METHOD", "(unset)"},
      {"SERVER_SOFTWARE", "(unset)"},
      {"ComSpec", "(unset)"},
      {"PATH", plugin_path(tools_)},
      {"QZ_RUNNER_HOME", plugin_path(home_)},
      {"SystemRoot", "C:\\windows"},
      {"TEMP", "C:\\temp-for-tools"},
      {"TMP", "C:\\tmp-for-tools"},
      {"USERPROFILE", "C:\\users\\runner"},
      {"PATHEXT", ".COM;.EXE"},
      {"LOCALAPPDATA", "C:\\users\\runner\\AppData\\Local"},
      {"HOME", "C:\\users\\runner"},
      {"USER", "runner"},
      {"LANG", "C.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
      {"LC_TIME", "C"},
      {"TZ", "UTC"},
      {"TMPDIR", "C:\\tmp-for-tools"},
  };
  Stub stub;
  std::string expected;
  for (const auto& [name, value] : names) {
    stub.print(name + "=").print_env(name).print("\n");
    expected += name + "=" + value + "\n";
  }
  write_stub("kestrune-runner-top", stub);
  const std::vector<std::string> request_vars = {
      "BOT_PASSWORD=s3cret-node",
      "HTTP_X_BOT_PASSWORD=s3cret-node",
      "HTTP_AUTHORIZATION=Bearer s3cret-node",
      "HTTP_PROXY=http://attacker.test:1",
      "http_proxy=http://attacker.test:2",
      "HTTP_COOKIE=session=s3cret-cookie",
      "REQUEST_METHOD=GET",
      "SERVER_SOFTWARE=test",
      "ComSpec=C:\\attacker\\cmd.exe",
      "SystemRoot=C:\\windows",
      "TEMP=C:\\temp-for-tools",
      "TMP=C:\\tmp-for-tools",
      "USERPROFILE=C:\\users\\runner",
      "PATHEXT=.COM;.EXE",
      "LOCALAPPDATA=C:\\users\\runner\\AppData\\Local",
      "HOME=C:\\users\\runner",
      "USER=runner",
      "LANG=C.UTF-8",
      "LC_ALL=C.UTF-8",
      "lc_time=C",
      "Tz=UTC",
      "TMPDIR=C:\\tmp-for-tools",
  };
  const Result r = request("action=jobs&pwd=s3cret-node", request_vars);
  EXPECT_EQ(r.out, kJsonHdr + expected);
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(r.out.find("attacker"), std::string::npos);
}

TEST_F(WindowsTools, AnswersStopWhenTheClientLeaves) {
  ONLY_ON_WINDOWS("see ToolLifetime.AnswersStopWhenTheClientLeaves");
  // A terabyte of log, almost none of it on disk: the download stops at
  // the first write that fails. The listing tool has a terabyte to say
  // and, unlike a real tool, goes on writing into the closed pipe: it is
  // no longer read, and its deadline ends it.
  write_home_file("jobs/running/big.log", "start\n");
  ASSERT_EQ(truncate((home_ + "/jobs/running/big.log").c_str(), 1LL << 40), 0);
  write_stub("kestrune-runner-top", Stub().fill(1ULL << 40, 'x'));
  for (const char* q : {"action=log&id=big&download=1", "action=jobs"}) {
    Running run = start(env(q, {"QZ_TOOL_TIMEOUT=2"}));
    std::string got;
    char buf[65536];
    while (got.size() < (1u << 20)) {
      const ssize_t n = read(run.out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ASSERT_GE(got.size(), 1u << 20) << q;
    close(run.out);
    run.out = -1;
    EXPECT_TRUE(eventually([&] { return !alive(run.pid); }, 15s)) << q << ": still running";
    EXPECT_EQ(finish(run), 0) << q;
  }
}

using WindowsHomeLinks = CgiTest;

// Links out of the home and a home that is itself a link: HomeLinks, on
// both platforms.

TEST_F(WindowsHomeLinks, DeviceNamesAreNamesBeneathTheHome) {
  ONLY_ON_WINDOWS("Windows device names");
  // Job files are opened by name within their directory, never through
  // the path rules that turn "nul.log" or "CON" into a device: such a
  // name is a file like any other, and no device is ever read.
  write_home_file("jobs/killed/nul.log", "file");
  EXPECT_EQ(request("action=log&id=nul").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"nul\",\"state\":\"killed\",\"truncated\":false,"
                "\"bytes\":4,\"text\":\"file\"}\n");
  for (const char* id : {"CON", "COM1", "aux", "CONIN."}) {
    EXPECT_EQ(request(std::string("action=log&id=") + id).out,
              kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":null,\"text\":\"\"}\n")
        << id;
  }
}

}  // namespace
}  // namespace cgi
