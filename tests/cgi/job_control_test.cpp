// Kill and jump: the id rule, the priority, the runner tool's answer.
#include "cgi_harness.h"

namespace cgi {
namespace {

class JobControl : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    // Each tool records its arguments and answers.
    for (const char* t : {"kestrune-runner-kill", "kestrune-runner-jump"}) {
      write_stub(t, Stub().record_args().print("{\"ok\":true}\n"));
    }
  }
  std::string args(const std::string& tool) { return read_file(tool_file(tool, "args")); }
};

TEST_F(JobControl, KillRunsTheToolWithTheId) {
  EXPECT_EQ(post("action=kill&id=a.b-c_D9").out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(args("kestrune-runner-kill"), "a.b-c_D9|--output-json|");
  // Percent-encoded ids are decoded first.
  EXPECT_EQ(post("action=kill&id=%41b").out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(args("kestrune-runner-kill"), "Ab|--output-json|");
}

TEST_F(JobControl, BadIds) {
  const std::string ids[] = {"",
                             "x/y",
                             "..",
                             ".",
                             "a%5Cb",
                             "a+b",
                             "a%22b",
                             "%C3%A9",
                             "a;rm",
                             "$(id)",
                             std::string(401, 'i'),
                             "a%20--x"};
  for (const std::string& id : ids) {
    for (const char* action : {"kill", "jump", "log"}) {
      std::string q = std::string("action=") + action + "&id=" + id;
      EXPECT_EQ(post(q).out, json_error("bad id")) << q;
    }
  }
  EXPECT_EQ(post("action=kill").out, json_error("bad id"));
  EXPECT_EQ(post("action=jump&priority=3").out, json_error("bad id"));
}

TEST_F(JobControl, IdLimitIsExact) {
  std::string id400(400, 'i');
  EXPECT_EQ(post("action=kill&id=" + id400).out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(args("kestrune-runner-kill"), id400 + "|--output-json|");
  EXPECT_EQ(post("action=jump&id=" + id400 + "&priority=10").out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(args("kestrune-runner-jump"), id400 + "|--priority|10|--output-json|");
}

TEST_F(JobControl, JumpPriority) {
  struct Case {
    std::string param;  // appended to the query
    std::string priority;
  };
  const Case cases[] = {
      {"", "10"},
      {"&priority=", "0"},
      {"&priority=abc", "0"},
      {"&priority=7x", "7"},
      {"&priority=+5", "5"},
      {"&priority=%205", "5"},
      {"&priority=-1", "10"},
      {"&priority=11", "10"},
      {"&priority=00000005", "0"},
      {"&priority=007", "7"},
      {"&priority=0", "0"},
      {"&priority=10", "10"},
      {"&priority=3&priority=4", "3"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(post("action=jump&id=j1" + c.param).out, kJsonHdr + "{\"ok\":true}\n") << c.param;
    EXPECT_EQ(args("kestrune-runner-jump"), "j1|--priority|" + c.priority + "|--output-json|")
        << c.param;
  }
}

TEST_F(JobControl, ToolFailures) {
  write_stub("kestrune-runner-kill", Stub().exit_with(0));
  EXPECT_EQ(post("action=kill&id=a").out, json_error("kestrune-runner-kill failed"));
  write_stub("kestrune-runner-jump", Stub().to_stderr("nope").exit_with(1));
  EXPECT_EQ(post("action=jump&id=a").out, json_error("kestrune-runner-jump failed"));
  // Output then a non-zero status: the output stands as the answer.
  write_stub("kestrune-runner-kill",
             Stub().print("{\"ok\":false,\"error\":\"finished\"}\n").exit_with(1));
  EXPECT_EQ(post("action=kill&id=a").out, kJsonHdr + "{\"ok\":false,\"error\":\"finished\"}\n");
  remove_tool("kestrune-runner-jump");
  EXPECT_EQ(post("action=jump&id=a").out, json_error("kestrune-runner-jump failed"));
}

}  // namespace
}  // namespace cgi
