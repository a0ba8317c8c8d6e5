// Telling API calls from page requests, and the action table.
#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kInfo =
    kJsonHdr +
    "{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"0.1.0\",\"actions\":"
    "[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}\n";
const std::string kListing = "{\"ok\":true,\"jobs\":[],\"counts\":{}}\n";

class Dispatch : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    write_stub("kestrune-runner-top", Stub().print(kListing));
  }
};

TEST_F(Dispatch, Routes) {
  struct Case {
    std::string query;
    std::string out;
  };
  const std::string jobs = kJsonHdr + kListing;
  const Case cases[] = {
      {"format=json", jobs},
      {"action=", jobs},
      {"action=jobs", jobs},
      {"x=action=1", jobs},
      {"q=format=json", jobs},
      {"action=info", kInfo},
      {"action=info&action=log", kInfo},
      {"action=%69nfo", kInfo},
      {"action=JOBS", json_error("unknown action")},
      {"action=nope", json_error("unknown action")},
      {"action=info%00x", kInfo},
      {"action=" + std::string(40, 'i'), json_error("unknown action")},
      // POST-only actions: the method is checked before anything else.
      {"action=kill&id=../x", json_error("POST required")},
      {"action=jump&id=a", json_error("POST required")},
  };
  for (const Case& c : cases) {
    Result r = request(c.query);
    EXPECT_EQ(r.out, c.out) << c.query;
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST_F(Dispatch, MethodMustBeExactlyPost) {
  for (const char* m : {"GET", "post", "POST ", "PUT", ""}) {
    EXPECT_EQ(request("action=kill&id=a", {std::string("REQUEST_METHOD=") + m}).out,
              json_error("POST required"))
        << m;
  }
}

TEST_F(Dispatch, PageWhenNoMarker) {
  for (const char* q : {"", "embed=1", "theme=dark&pwd=x", "actio=n"}) {
    Result r = request(q);
    EXPECT_TRUE(is_page(r.out)) << q;
  }
  Result r = run({"PATH=" + plugin_path(tools_)});  // QUERY_STRING absent
  EXPECT_TRUE(is_page(r.out));
}

TEST_F(Dispatch, ListingToolOutputPassesThroughUnchanged) {
  // Not parsed, not validated, any number of lines, large output intact.
  write_stub("kestrune-runner-top", Stub().print("not json\r\n").fill(300000, 'j').print("\n"));
  Result r = request("action=jobs");
  EXPECT_EQ(r.out, kJsonHdr + "not json\r\n" + std::string(300000, 'j') + "\n");
}

TEST_F(Dispatch, ListingToolFailures) {
  const std::string na = error_body("kestrune-runner-top not available on this node");
  struct Case {
    const char* name;
    Stub tool;  // no steps: no tool at all
    std::string out;
  };
  const Case cases[] = {
      {"missing", Stub(), kJsonHdr + na},
      {"prints nothing, exit 0", Stub().exit_with(0), kJsonHdr + na},
      {"prints nothing, exit 3", Stub().exit_with(3), kJsonHdr + na},
      {"prints then fails", Stub().print("{\"ok\":false}").exit_with(4),
       kJsonHdr + "{\"ok\":false}"},
      {"stderr never reaches the answer", Stub().to_stderr("oops").print("x"), kJsonHdr + "x"},
      // Killed by a signal on Linux; terminated with exit code 3 on Windows.
      {"ended abruptly after output", Stub().print("part").crash(), kJsonHdr + "part"},
  };
  for (const Case& c : cases) {
    if (c.tool.steps.empty()) {
      remove_tool("kestrune-runner-top");
    } else {
      write_stub("kestrune-runner-top", c.tool);
    }
    EXPECT_EQ(request("action=jobs").out, c.out) << c.name;
  }
  // The arguments, exactly.
  write_stub("kestrune-runner-top", Stub().record_args().print("x"));
  EXPECT_EQ(request("action=jobs").out, kJsonHdr + "x");
  EXPECT_EQ(read_file(tool_file("kestrune-runner-top", "args")), "--once|--output-json|");
}

TEST_F(Dispatch, ToolThatIsNotExecutable) {
  ONLY_ON_POSIX("no execute permission on Windows; see WindowsToolLookup");
  write_tool("kestrune-runner-top", "echo hi");
  chmod((tools_ + "/kestrune-runner-top").c_str(), 0644);
  EXPECT_EQ(request("action=jobs").out,
            json_error("kestrune-runner-top not available on this node"));
}

TEST_F(Dispatch, ToolReadsNothingFromTheRequest) {
  // The tool's standard input is empty even for a POST with a body.
  write_stub("kestrune-runner-top", Stub().count_stdin());
  EXPECT_EQ(post("action=jobs").out, kJsonHdr + "stdin=0");
}

}  // namespace
}  // namespace cgi
