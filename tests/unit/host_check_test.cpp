#include "host_check.h"

#include <gtest/gtest.h>

namespace pr {
namespace {

TEST(OriginMatchesHost, SameSchemeHostAndPortOnly) {
  struct Case {
    const char* origin;
    const char* host;
    bool https;  // the request's own scheme
    bool same;
  };
  const Case cases[] = {
      {"http://node.example:8080", "node.example:8080", false, true},
      {"http://NODE.example:8080", "node.EXAMPLE:8080", false, true},  // names ignore case
      {"http://node.example", "node.example", false, true},
      {"http://node.example", "node.example:80", false, true},  // the default port, written or not
      {"http://node.example:80", "node.example", false, true},
      {"https://node.example", "node.example:443", true, true},
      {"https://node.example:443", "node.example", true, true},
      {"https://node.example:8443", "node.example:8443", true, true},
      // The other scheme on the same name and port is another site.
      {"https://node.example:8080", "node.example:8080", false, false},
      {"https://node.example", "node.example:443", false, false},
      {"http://node.example:8443", "node.example:8443", true, false},
      {"http://node.example", "node.example", true, false},
      // A port left out is the request scheme's default.
      {"https://node.example", "node.example:80", true, false},
      {"https://node.example", "node.example", true, true},
      {"http://node.example:443", "node.example", true, false},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
      {"http://[::1]:8080", "[::1]:8080", false, true},
      {"http://evil.test:9901", "node.example:9901", false, false},  // a form on another site
      {"http://evil.test:9901", "127.0.0.1:9901", false, false},
      {"http://node.example:8081", "node.example:8080", false, false},
      {"http://node.example.evil.test:8080", "node.example:8080", false, false},
      {"http://node.example:8080", "node.example:8080.evil", false, false},
      {"null", "node.example:8080", false, false},  // a sandboxed frame, a redirect
      {"", "node.example", false, false},
      {"file://", "node.example", false, false},
      {"ftp://node.example", "node.example", false, false},
      {"http://node.example:8080", nullptr, false, false},  // nothing to compare with
      {"http://node.example:80x", "node.example:80", false, false},
      {"http://", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_matches_host(c.origin, c.host, c.https), c.same)
        << c.origin << " / " << (c.host ? c.host : "(none)") << (c.https ? " over HTTPS" : "");
  }
}

TEST(RequestIsHttps, TheVariableAsHostsSetIt) {
  EXPECT_FALSE(request_is_https(nullptr));
  EXPECT_FALSE(request_is_https(""));
  EXPECT_FALSE(request_is_https("off"));
  EXPECT_FALSE(request_is_https("OFF"));
  EXPECT_TRUE(request_is_https("on"));
  EXPECT_TRUE(request_is_https("ON"));
  EXPECT_TRUE(request_is_https("1"));
}

TEST(HostAllowed, NamesThatCannotBeRepointedAndListedOnes) {
  struct Case {
    const char* host;
    const char* allowed;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", nullptr, true},
      {"192.168.1.20", nullptr, true},
      {"[::1]:8080", nullptr, true},
      {"[fe80::1]", nullptr, true},
      {"localhost:8080", nullptr, true},
      {"LOCALHOST", nullptr, true},
      {"node.localhost:8080", nullptr, true},
      {"localhost.:8080", nullptr, true},
      {"rebind.test:8777", nullptr, false},  // someone else's name: DNS rebinding
      {"localhost.evil.test", nullptr, false},
      {"evillocalhost", nullptr, false},
      {"1.2.3.4.evil.test", nullptr, false},
      {"1.2.3", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"1234.1.1.1", nullptr, false},
      {"node.example:8080", "node.example", true},
      {"Node.Example", "other.test, node.example ,x", true},
      {"node.example.", "node.example", true},
      {"node.example", "node.example.", true},
      {"sub.node.example", "node.example", false},
      {"node.example", "", false},
      {"node.example", ",,", false},
      {"", nullptr, false},
      {":8080", nullptr, false},
      {"[::1", nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_allowed(c.host, c.allowed), c.ok)
        << c.host << " with " << (c.allowed ? c.allowed : "(unset)");
  }
}

}  // namespace
}  // namespace pr
