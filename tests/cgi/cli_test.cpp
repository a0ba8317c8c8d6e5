// The command-line queries and the metadata variable: answered before
// any password check, with no header block.
#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kMeta = "{\"name\":\"runner\",\"desc\":\"Runner jobs\"}\n";
const std::string kHelp =
    "plugin_runner 0.1.0\n"
    "QUERY_STRING='action=jobs|log&id=|kill&id=|jump&id=&priority=|info'\n";

TEST(Cli, Queries) {
  // A password is configured and none is given: the queries still answer.
  const std::vector<std::string> locked = {"BOT_PASSWORD=secret", "QUERY_STRING=action=info"};
  struct Case {
    std::vector<std::string> env, args;
    std::string out;
  };
  const Case cases[] = {
      {locked, {"--meta"}, kMeta},
      {locked, {"--version"}, "0.1.0\n"},
      {locked, {"--help"}, kHelp},
      {locked, {"--meta", "--version"}, kMeta},
      {{"QZ_PLUGIN_META=", "BOT_PASSWORD=secret"}, {}, kMeta},
      {{"QZ_PLUGIN_META=1"}, {"--bogus"}, kMeta},
      // The argument is tested before the variable.
      {{"QZ_PLUGIN_META="}, {"--version"}, "0.1.0\n"},
      // Case-sensitive; an unknown argument is ignored and a request runs.
      {{"QUERY_STRING=action=info"},
       {"--META"},
       kJsonHdr + "{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"0.1.0\",\"actions\":"
                  "[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.env, c.args);
    EXPECT_EQ(r.out, c.out) << (c.args.empty() ? "(no args)" : c.args[0]);
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(Cli, ClosedStdoutStillExitsZero) {
  EXPECT_EQ(run({}, {"--meta"}, Stdout::kClosed).exit_code, 0);
  EXPECT_EQ(run({"QUERY_STRING="}, {}, Stdout::kClosed).exit_code, 0);
  EXPECT_EQ(run({"QUERY_STRING=action=info"}, {}, Stdout::kClosed).exit_code, 0);
}

}  // namespace
}  // namespace cgi
