// The node password check.
#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kRefusal = "Status: 401 Unauthorized\r\n" + kJsonHdr +
                             "{\"ok\":false,\"error\":\"invalid node password\"}\n";
const std::string kInfo =
    kJsonHdr +
    "{\"ok\":true,\"plugin\":\"plugin_runner\",\"version\":\"0.1.0\",\"actions\":"
    "[\"jobs\",\"log\",\"kill\",\"jump\",\"info\"]}\n";

struct AuthCase {
  const char* name;
  std::vector<std::string> env;  // QUERY_STRING included
  bool allowed;
};

TEST(Auth, Credentials) {
  const std::string pw = "BOT_PASSWORD=s3cret pw";
  const AuthCase cases[] = {
      {"no password configured", {"QUERY_STRING=action=info"}, true},
      {"empty password configured", {"BOT_PASSWORD=", "QUERY_STRING=action=info"}, true},
      {"no credentials", {pw, "QUERY_STRING=action=info"}, false},
      {"header", {pw, "HTTP_X_BOT_PASSWORD=s3cret pw", "QUERY_STRING=action=info"}, true},
      {"header with trailing space",
       {pw, "HTTP_X_BOT_PASSWORD=s3cret pw ", "QUERY_STRING=action=info"},
       false},
      {"bearer", {pw, "HTTP_AUTHORIZATION=Bearer s3cret pw", "QUERY_STRING=action=info"}, true},
      {"bearer, spaces around",
       {pw, "HTTP_AUTHORIZATION=   Bearer    s3cret pw", "QUERY_STRING=action=info"},
       true},
      {"bearer lower case",
       {pw, "HTTP_AUTHORIZATION=bearer s3cret pw", "QUERY_STRING=action=info"},
       false},
      {"bearer, trailing space",
       {pw, "HTTP_AUTHORIZATION=Bearer s3cret pw ", "QUERY_STRING=action=info"},
       false},
      {"bearer, tab",
       {pw, "HTTP_AUTHORIZATION=Bearer\ts3cret pw", "QUERY_STRING=action=info"},
       false},
      {"bearer, leading tab",
       {pw, "HTTP_AUTHORIZATION=\tBearer s3cret pw", "QUERY_STRING=action=info"},
       false},
      {"basic", {pw, "HTTP_AUTHORIZATION=Basic s3cret pw", "QUERY_STRING=action=info"}, false},
      {"pwd, plus for space", {pw, "QUERY_STRING=action=info&pwd=s3cret+pw"}, true},
      {"pwd, percent-encoded", {pw, "QUERY_STRING=pwd=%73%33cret%20pw&action=info"}, true},
      {"pwd wrong case", {pw, "QUERY_STRING=action=info&pwd=S3cret+pw"}, false},
      {"second pwd not seen", {pw, "QUERY_STRING=action=info&pwd=x&pwd=s3cret+pw"}, false},
      {"wrong header, right bearer",
       {pw, "HTTP_X_BOT_PASSWORD=no", "HTTP_AUTHORIZATION=Bearer s3cret pw",
        "QUERY_STRING=action=info"},
       true},
      {"wrong header and bearer, right pwd",
       {pw, "HTTP_X_BOT_PASSWORD=no", "HTTP_AUTHORIZATION=Bearer no",
        "QUERY_STRING=action=info&pwd=s3cret%20pw"},
       true},
      {"empty header", {pw, "HTTP_X_BOT_PASSWORD=", "QUERY_STRING=action=info"}, false},
  };
  for (const AuthCase& c : cases) {
    Result r = run(c.env);
    EXPECT_EQ(r.out, c.allowed ? kInfo : kRefusal) << c.name;
    EXPECT_EQ(r.exit_code, 0) << c.name;
  }
}

TEST(Auth, RefusalCoversPagesAndQueryLessRequests) {
  EXPECT_EQ(run({"BOT_PASSWORD=p"}).out, kRefusal);
  EXPECT_EQ(run({"BOT_PASSWORD=p", "QUERY_STRING=embed=1"}).out, kRefusal);
  EXPECT_EQ(run({"BOT_PASSWORD=p", "QUERY_STRING=action=kill&id=a", "REQUEST_METHOD=POST"}).out,
            kRefusal);
}

TEST(Auth, LongPasswordOnlyThroughHeaders) {
  std::string long_pw(300, 'L');
  std::vector<std::string> base = {"BOT_PASSWORD=" + long_pw};
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), base.begin(), base.end());
    return run(extra).out;
  };
  EXPECT_EQ(with({"QUERY_STRING=action=info&pwd=" + long_pw}), kRefusal);
  EXPECT_EQ(with({"QUERY_STRING=action=info&pwd=" + long_pw.substr(0, 255)}), kRefusal);
  EXPECT_EQ(with({"QUERY_STRING=action=info", "HTTP_X_BOT_PASSWORD=" + long_pw}), kInfo);
  EXPECT_EQ(with({"QUERY_STRING=action=info", "HTTP_AUTHORIZATION=Bearer " + long_pw}), kInfo);
  // A 255-byte password fits the parameter exactly.
  std::string pw255(255, 'p');
  EXPECT_EQ(run({"BOT_PASSWORD=" + pw255, "QUERY_STRING=action=info&pwd=" + pw255}).out, kInfo);
  // One byte more does not fit: it is refused, never compared cut short
  // (cut, it would be the password itself).
  EXPECT_EQ(run({"BOT_PASSWORD=" + pw255, "QUERY_STRING=action=info&pwd=" + pw255 + "x"}).out,
            kRefusal);
  EXPECT_EQ(run({"BOT_PASSWORD=" + pw255, "QUERY_STRING=action=info&pwd=" + pw255 + "%78"}).out,
            kRefusal);
}

TEST(Auth, HugeCredentialsAreRefusedCleanly) {
  // One variable can hold at most 128 KiB on Linux, 32767 UTF-16 units on
  // Windows.
  std::string big(on_windows() ? 32700 : 120000, 'A');
  Result r = run({"BOT_PASSWORD=p", "HTTP_X_BOT_PASSWORD=" + big,
                  "HTTP_AUTHORIZATION=Bearer " + big, "QUERY_STRING=action=info&pwd=" + big});
  EXPECT_EQ(r.out, kRefusal);
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
}  // namespace cgi
