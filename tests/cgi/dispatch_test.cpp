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
    write_tool("kestrune-runner-top", "printf '%s' '" + kListing + "'");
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
  Result r = run({"PATH=/usr/bin:/bin"});  // QUERY_STRING absent
  EXPECT_TRUE(is_page(r.out));
}

TEST_F(Dispatch, ListingToolOutputPassesThroughUnchanged) {
  // Not parsed, not validated, any number of lines, large output intact.
  write_tool("kestrune-runner-top",
             "printf 'not json\\r\\n'; head -c 300000 /dev/zero | tr '\\0' 'j'; echo");
  Result r = request("action=jobs");
  EXPECT_EQ(r.out, kJsonHdr + "not json\r\n" + std::string(300000, 'j') + "\n");
}

TEST_F(Dispatch, ListingToolFailures) {
  const std::string na = error_body("kestrune-runner-top not available on this node");
  struct Case {
    const char* name;
    std::string script;  // empty: no tool at all
    std::string out;
  };
  const Case cases[] = {
      {"missing", "", kJsonHdr + na},
      {"prints nothing, exit 0", "exit 0", kJsonHdr + na},
      {"prints nothing, exit 3", "exit 3", kJsonHdr + na},
      {"prints then fails", "printf '{\"ok\":false}'; exit 4", kJsonHdr + "{\"ok\":false}"},
      {"stderr never reaches the answer", "echo oops >&2; printf 'x'", kJsonHdr + "x"},
      {"killed by a signal after output", "printf 'part'; kill -9 $$", kJsonHdr + "part"},
      {"arguments exact", "printf '%s|' \"$@\"", kJsonHdr + "--once|--output-json|"},
  };
  for (const Case& c : cases) {
    if (c.script.empty()) {
      std::remove((tools_ + "/kestrune-runner-top").c_str());
    } else {
      write_tool("kestrune-runner-top", c.script);
    }
    EXPECT_EQ(request("action=jobs").out, c.out) << c.name;
  }
}

TEST_F(Dispatch, ToolThatIsNotExecutable) {
  write_tool("kestrune-runner-top", "echo hi");
  chmod((tools_ + "/kestrune-runner-top").c_str(), 0644);
  EXPECT_EQ(request("action=jobs").out,
            json_error("kestrune-runner-top not available on this node"));
}

TEST_F(Dispatch, ToolReadsNothingFromTheRequest) {
  // The tool's standard input is empty even for a POST with a body.
  write_tool("kestrune-runner-top", "c=$(cat | wc -c); printf 'stdin=%s' $c");
  EXPECT_EQ(post("action=jobs").out, kJsonHdr + "stdin=0");
}

}  // namespace
}  // namespace cgi
