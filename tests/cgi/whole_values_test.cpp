// Values that name something (a job, a search text, an offset, the
// password) are taken whole or not at all: a zero byte inside one would
// end it early, and the part before it could name another job.
#include "cgi_harness.h"

namespace cgi {
namespace {

class WholeValues : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    for (const char* t : {"kestrune-runner-kill", "kestrune-runner-jump"}) {
      write_stub(t, Stub().record_args().print("{\"ok\":true}\n"));
    }
    write_home_file("jobs/running/j1.log", "hidden line\n");
  }
  bool ran(const std::string& tool) const { return !read_file(tool_file(tool, "args")).empty(); }
};

TEST_F(WholeValues, ZeroByteInAValueIsRefusedBeforeAnythingActs) {
  struct Case {
    std::string query;
    std::string error;
  };
  const Case cases[] = {
      {"action=kill&id=j1%00-decoy", "bad id"},
      {"action=kill&id=j1%00", "bad id"},
      {"action=kill&id=%00j1", "bad id"},
      {"action=jump&id=j1%00-decoy&priority=3", "bad id"},
      {"action=log&id=j1%00-decoy", "bad id"},
      {"action=log&id=j1%00&view=trace", "bad id"},
      {"action=log&id=j1&find=hidden%00x", "bad search"},
      {"action=log&id=j1&find=hidden%00", "bad search"},
      {"action=log&id=j1&find=hidden&from=1%00x", "bad offset"},
      {"action=log&id=j1&from=1%00x", "bad offset"},
      {"action=log&id=j1&before=4%00", "bad offset"},
      {"action=log&id=j1&after=%001", "bad offset"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post(c.query).out, json_error(c.error)) << c.query;
  }
  EXPECT_FALSE(ran("kestrune-runner-kill"));
  EXPECT_FALSE(ran("kestrune-runner-jump"));
}

TEST_F(WholeValues, TheSameValuesWithoutTheZeroByteStillWork) {
  EXPECT_EQ(post("action=kill&id=j1").out, kJsonHdr + "{\"ok\":true}\n");
  EXPECT_EQ(read_file(tool_file("kestrune-runner-kill", "args")), "j1|--output-json|");
  // An escaped percent sign followed by "00" is no zero byte.
  EXPECT_EQ(request("action=log&id=j1&find=hidden%2500").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"j1\",\"state\":\"running\",\"bytes\":12,\"matches\":[],"
                "\"next\":null}\n");
  EXPECT_EQ(request("action=log&id=j1&find=hidden").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"j1\",\"state\":\"running\",\"bytes\":12,\"matches\":[0],"
                "\"next\":null}\n");
}

TEST_F(WholeValues, PasswordWithAZeroByteIsTheWrongPassword) {
  const std::string refusal = "Status: 401 Unauthorized\r\n" + kJsonHdr +
                              "{\"ok\":false,\"error\":\"invalid node password\"}\n";
  for (const char* pwd : {"pw%00AAAA", "pw%00", "%00pw", "p%00w"}) {
    EXPECT_EQ(request(std::string("action=info&pwd=") + pwd, {"BOT_PASSWORD=pw"}).out, refusal)
        << pwd;
  }
  EXPECT_NE(request("action=info&pwd=pw", {"BOT_PASSWORD=pw"}).out, refusal);
}

}  // namespace
}  // namespace cgi
