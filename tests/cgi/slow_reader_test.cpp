// A client that reads the answer slowly or not at all: the program still
// ends by its tool's deadline, and a host's SIGTERM still ends it at once
// with status 0, its tool gone, whatever write it is blocked in.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cgi_harness.h"
#include "process_watch.h"

namespace cgi {
namespace {

using namespace std::chrono_literals;

class SlowReader : public CgiTest {
 protected:
  // A listing tool with endless output that records its pid. It starts
  // printing a moment later, so that the answer's pipe can be made
  // smaller before anything is in it.
  void write_endless_top() {
    write_tool("kestrune-runner-top",
               "echo $$ > '" + dir_ + "/tool'; sleep 0.2; exec cat /dev/zero");
  }
  // Starts the program; with `one_page` its answer's pipe holds a single
  // page, less than the header and the tool's first bytes, so the answer
  // block's own write (not the relay) is what blocks.
  Running start_listing(const std::vector<std::string>& environment, bool one_page) {
    Running run = start(environment);
    if (one_page) {
      EXPECT_EQ(fcntl(run.out, F_SETPIPE_SZ, 4096), 4096);
    }
    return run;
  }
  pid_t tool_pid() {
    pid_t tool = 0;
    EXPECT_TRUE(eventually([&] { return (tool = pid_in(dir_ + "/tool")) > 0; }));
    return tool;
  }
  // Waits until the answer's pipe is full (what is in it stops growing):
  // the program is then blocked writing.
  static void await_full_pipe(const Running& run) {
    int last = -1;
    ASSERT_TRUE(eventually([&] {
      int queued = 0;
      ioctl(run.out, FIONREAD, &queued);
      const bool still = queued > 0 && queued == last;
      last = queued;
      return still;
    }));
  }
};

TEST_F(SlowReader, TheToolsDeadlineCoversTheAnswersWrites) {
  ONLY_ON_POSIX("shell tools and a pipe left unread");
  write_endless_top();
  struct Case {
    const char* reader;
    size_t bytes_per_read;  // 0: never reads
    bool one_page;
    const char* query = "action=jobs";
  };
  // 4 KiB every 50 ms: far slower than the tool prints. The filtered
  // listing reads the tool itself and writes through the answer's block.
  const Case cases[] = {
      {"a reader that takes nothing", 0, false},
      {"a slow reader", 4096, false},
      {"a reader that takes nothing from a one-page pipe", 0, true},
      {"a filtered listing's reader that takes nothing", 0, false, "action=jobs&states=queue"},
      {"a filtered listing's slow reader", 4096, false, "action=jobs&states=queue"}};
  for (const Case& c : cases) {
    std::remove((dir_ + "/tool").c_str());
    Running run = start_listing(env(c.query, {"QZ_TOOL_TIMEOUT=1"}), c.one_page);
    const pid_t tool = tool_pid();
    std::string got;
    // Past the deadline and the tool's grace, with room to spare; the
    // program must be gone by then (its output at its end when read).
    const auto until = std::chrono::steady_clock::now() + 6s;
    bool ended = false;
    while (std::chrono::steady_clock::now() < until && !ended) {
      std::this_thread::sleep_for(50ms);
      if (c.bytes_per_read == 0) {
        ended = !alive(run.pid);
        continue;
      }
      char buf[4096];
      const ssize_t n = read(run.out, buf, c.bytes_per_read);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
      ended = n == 0;
    }
    EXPECT_TRUE(ended) << c.reader << ": the program still runs 6 s after a 1 s deadline";
    EXPECT_FALSE(alive(tool)) << c.reader << ": the tool still runs";
    kill(run.pid, SIGKILL);
    kill(tool, SIGKILL);
    EXPECT_EQ(finish(run), 0) << c.reader;
    if (c.bytes_per_read != 0) {
      EXPECT_EQ(got.substr(0, kJsonHdr.size()), kJsonHdr) << c.reader;
    }
  }
}

TEST_F(SlowReader, TerminationEndsAProgramBlockedInAWrite) {
  ONLY_ON_POSIX("SIGTERM, a sparse file and a pipe left unread");
  write_endless_top();
  // A terabyte of log, almost none of it on disk.
  write_home_file("jobs/running/big.log", "start\n");
  ASSERT_EQ(truncate((home_ + "/jobs/running/big.log").c_str(), 1LL << 40), 0);
  struct Case {
    const char* what;
    const char* query;
    bool tool;
    bool one_page;
  };
  const Case cases[] = {
      {"a listing, blocked in the relay", "action=jobs", true, false},
      {"a listing, blocked writing the answer's first block", "action=jobs", true, true},
      {"a filtered listing, blocked writing", "action=jobs&states=queue", true, false},
      {"a download, blocked writing", "action=log&id=big&download=1", false, false}};
  for (const Case& c : cases) {
    std::remove((dir_ + "/tool").c_str());
    // The default deadline (30 s): only the request ends the run.
    Running run = start_listing(env(c.query), c.one_page);
    const pid_t tool = c.tool ? tool_pid() : 0;
    await_full_pipe(run);
    ASSERT_TRUE(alive(run.pid)) << c.what;
    ASSERT_EQ(kill(run.pid, SIGTERM), 0);
    // Within the tool's grace (1 s; this one ends on SIGTERM at once),
    // with room to spare.
    EXPECT_TRUE(eventually([&] { return !alive(run.pid); }, 3s)) << c.what << ": still runs";
    if (c.tool) {
      EXPECT_FALSE(alive(tool)) << c.what << ": the tool outlived the program";
    }
    kill(run.pid, SIGKILL);
    if (c.tool) kill(tool, SIGKILL);
    EXPECT_EQ(finish(run), 0) << c.what;
  }
}

}  // namespace
}  // namespace cgi
