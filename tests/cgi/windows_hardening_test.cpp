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

class WindowsHomeLinks : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    outside_ = dir_ + "/outside";
    write_file(outside_ + "/secret.txt", "OUTSIDE-SECRET");
    write_file(outside_ + "/jobdir/x.log", "OUTSIDE-SECRET in a directory");
    write_file(outside_ + "/.kestrune/sessions/wd/events.jsonl", "OUTSIDE-SECRET events");
    write_home_file("shared/inside.txt", "inside text");
    write_home_file("jobs/done/.keep", "");
  }
  static void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // A link at `rel` under the home, its directories made first.
  void link(const std::string& target, const std::string& rel) {
    const std::filesystem::path at = std::filesystem::path(home_) / rel;
    std::filesystem::create_directories(at.parent_path());
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << rel;
  }
  std::string no_file(const std::string& id) {
    return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":null,\"text\":\"\"}\n";
  }
  std::string found(const std::string& id, const std::string& state, const std::string& text) {
    return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":\"" + state +
           "\",\"truncated\":false,\"bytes\":" + std::to_string(text.size()) + ",\"text\":\"" +
           text + "\"}\n";
  }
  std::string outside_;
};

TEST_F(WindowsHomeLinks, LinksOutOfTheHomeCountAsAbsent) {
  ONLY_ON_WINDOWS("Wine's links; see HomeLinks.LinksOutOfTheHomeCountAsAbsent");
  struct Case {
    const char* what;
    std::string target;
    std::string at;  // under the home
    std::string query;
  };
  const Case cases[] = {
      {"absolute link to a file", outside_ + "/secret.txt", "jobs/done/a.log", "id=a"},
      {"relative link to a file", "../../../outside/secret.txt", "jobs/done/r.log", "id=r"},
      {"the trace view", outside_ + "/secret.txt", "jobs/failed/t.trace.jsonl", "id=t&view=trace"},
      {"a link to /etc/passwd", "/etc/passwd", "jobs/running/p.log", "id=p"},
      {"a state directory linked out", outside_ + "/jobdir", "jobs/killed", "id=x"},
      {"a chain that ends outside", "hop1", "jobs/done/c.log", "id=c"},
      // A short id is its own session key.
      {"the events view", outside_ + "/secret.txt", "work/ev/.kestrune/sessions/ev/events.jsonl",
       "id=ev&view=events"},
      {"a job's work directory linked out", outside_, "work/wd", "id=wd&view=events"},
  };
  link("hop2", "jobs/done/hop1");
  link(outside_ + "/secret.txt", "jobs/done/hop2");
  for (const Case& c : cases) link(c.target, c.at);
  for (const Case& c : cases) {
    const size_t amp = c.query.find('&');
    const std::string id = c.query.substr(3, amp == std::string::npos ? amp : amp - 3);
    for (const char* extra : {"", "&from=0", "&before=100"}) {
      const Result r = request("action=log&" + c.query + extra);
      EXPECT_EQ(r.out.find("OUTSIDE-SECRET"), std::string::npos) << c.what << extra;
      if (*extra == '\0') {
        EXPECT_EQ(r.out, no_file(id)) << c.what;
      }
    }
    const Result dl = request("action=log&download=1&" + c.query);
    EXPECT_EQ(dl.out.find("OUTSIDE-SECRET"), std::string::npos) << c.what << " (download)";
    EXPECT_EQ(dl.out.rfind("Status: 404 Not Found\r\n", 0), 0u) << c.what << " (download)";
  }
}

TEST_F(WindowsHomeLinks, TheHomeItselfMayBeALink) {
  ONLY_ON_WINDOWS("Wine's links; see HomeLinks.TheHomeItselfMayBeALink");
  write_home_file("jobs/running/h.log", "through the home link");
  write_home_file("work/ev/.kestrune/sessions/ev/events.jsonl", "events through the link");
  const std::string alias = dir_ + "/home-alias";
  ASSERT_EQ(symlink(home_.c_str(), alias.c_str()), 0);
  const std::string home_env = "QZ_RUNNER_HOME=" + plugin_path(alias);
  EXPECT_EQ(run({"QUERY_STRING=action=log&id=h", home_env}).out,
            found("h", "running", "through the home link"));
  EXPECT_EQ(run({"QUERY_STRING=action=log&id=ev&view=events", home_env}).out,
            found("ev", "work", "events through the link"));
}

TEST_F(WindowsHomeLinks, DeviceNamesAreNamesBeneathTheHome) {
  ONLY_ON_WINDOWS("Windows device names");
  // Job files are opened by name within their directory, never through
  // the path rules that turn "nul.log" or "CON" into a device: such a
  // name is a file like any other, and no device is ever read.
  write_home_file("jobs/killed/nul.log", "file");
  EXPECT_EQ(request("action=log&id=nul").out, found("nul", "killed", "file"));
  for (const char* id : {"CON", "COM1", "aux", "CONIN."}) {
    EXPECT_EQ(request(std::string("action=log&id=") + id).out, no_file(id)) << id;
  }
}

}  // namespace
}  // namespace cgi
