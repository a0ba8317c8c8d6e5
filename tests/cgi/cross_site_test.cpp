// Requests from other sites, and the page's own headers: what a browser
// may do with the node on behalf of a page of another site.
#include <regex>

#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kRefused =
    "Status: 403 Forbidden\r\n" + kJsonHdr + error_body("cross-site request refused");

class CrossSite : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    // Each tool records that it ran; the listing tool answers a list.
    for (const char* t : kControlTools) {
      write_stub(t, Stub().record_args().print("{\"ok\":true}\n"));
    }
    write_stub("kestrune-runner-top", Stub().print("{\"ok\":true,\"jobs\":[]}\n"));
  }
  static constexpr const char* kControlTools[] = {"kestrune-runner-kill", "kestrune-runner-jump"};
  std::string calls() {
    std::string all;
    for (const char* t : kControlTools) all += read_file(tool_file(t, "args"));
    return all;
  }
  void forget_calls() {
    for (const char* t : kControlTools) std::remove(tool_file(t, "args").c_str());
  }
};

TEST_F(CrossSite, KillAndJumpFromAnotherSiteAreRefusedBeforeAnyTool) {
  struct Case {
    const char* site;  // HTTP_SEC_FETCH_SITE, null for absent
    bool refused;
  };
  const Case cases[] = {
      {"cross-site", true}, {"same-origin", false}, {"same-site", false},
      {"none", false},      {nullptr, false},       {"", false},
  };
  for (const char* q : {"action=kill&id=j1", "action=jump&id=j1&priority=3"}) {
    for (const Case& c : cases) {
      std::vector<std::string> extra;
      if (c.site) extra.push_back(std::string("HTTP_SEC_FETCH_SITE=") + c.site);
      std::string label = std::string(q) + " / " + (c.site ? c.site : "(absent)");
      Result r = post(q, extra);
      EXPECT_EQ(r.exit_code, 0) << label;
      if (c.refused) {
        EXPECT_EQ(r.out, kRefused) << label;
        EXPECT_EQ(calls(), "") << label;
      } else {
        EXPECT_EQ(r.out, kJsonHdr + "{\"ok\":true}\n") << label;
        EXPECT_NE(calls(), "") << label;
      }
      forget_calls();
    }
  }
}

TEST_F(CrossSite, KillAndJumpWithAForeignOriginAreRefused) {
  // Over plain HTTP to a node reached by name, browsers send no
  // Sec-Fetch-Site: a form of another site posting there carries only its
  // Origin.
  struct Case {
    const char* origin;  // HTTP_ORIGIN, null for absent
    const char* host;    // HTTP_HOST, null for absent
    bool refused;
    const char* https = nullptr;  // HTTPS, null for absent
  };
  const Case cases[] = {
      // A page of the other scheme on the node's own name and port.
      {"https://node.test:8777", "node.test:8777", true},
      {"https://node.test:8777", "node.test:8777", true, "off"},
      {"https://node.test:8777", "node.test:8777", false, "on"},
      {"http://node.test:8777", "node.test:8777", true, "on"},
      {"https://node.test", "node.test", false, "on"},
      {"https://node.test", "node.test:443", false, "on"},
      {"https://node.test", "node.test:80", true, "on"},
      {"http://evil.test:9901", "node.test:8777", true},
      {"http://evil.test:8777", "node.test:8777", true},
      {"http://node.test:9901", "node.test:8777", true},
      {"null", "node.test:8777", true},
      {"http://node.test:8777", nullptr, true},
      {"http://node.test:8777", "node.test:8777", false},
      {"http://NODE.test:8777", "node.test:8777", false},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false},
      {nullptr, "node.test:8777", false},  // scripts and the host itself
      {nullptr, nullptr, false},
  };
  for (const char* q : {"action=kill&id=j1", "action=jump&id=j1&priority=3"}) {
    for (const Case& c : cases) {
      std::vector<std::string> extra = {"QZ_ALLOWED_HOSTS=node.test"};
      if (c.origin) extra.push_back(std::string("HTTP_ORIGIN=") + c.origin);
      if (c.host) extra.push_back(std::string("HTTP_HOST=") + c.host);
      if (c.https) extra.push_back(std::string("HTTPS=") + c.https);
      std::string label = std::string(q) + " / " + (c.origin ? c.origin : "(no origin)") + " / " +
                          (c.host ? c.host : "(no host)") +
                          " / HTTPS=" + (c.https ? c.https : "(absent)");
      Result r = post(q, extra);
      EXPECT_EQ(r.exit_code, 0) << label;
      if (c.refused) {
        EXPECT_EQ(r.out, kRefused) << label;
        EXPECT_EQ(calls(), "") << label;
      } else {
        EXPECT_EQ(r.out, kJsonHdr + "{\"ok\":true}\n") << label;
        EXPECT_NE(calls(), "") << label;
      }
      forget_calls();
    }
  }
  // With the password too: holding it does not make another site's form
  // the user's request.
  EXPECT_EQ(post("action=kill&id=j1&pwd=pw",
                 {"BOT_PASSWORD=pw", "HTTP_ORIGIN=http://evil.test", "HTTP_HOST=node.test"})
                .out,
            kRefused);
  EXPECT_EQ(calls(), "");
}

const std::string kHostRefusedApi =
    "Status: 403 Forbidden\r\n" + kJsonHdr + error_body("host not allowed");
const std::string kHostRefusedPage =
    "Status: 403 Forbidden\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "\r\n"
    "host not allowed\n";

TEST_F(CrossSite, NodeWithoutPasswordAnswersOnlyNamesThatCannotBeRepointed) {
  // DNS rebinding: a page of rebind.test, its name then pointed at the
  // node, reads and drives the node as its own origin. The request names
  // rebind.test in Host.
  write_home_file("jobs/running/j1.log", "secret output");
  struct Case {
    const char* host;     // HTTP_HOST, null for absent
    const char* allowed;  // QZ_ALLOWED_HOSTS, null for unset
    bool refused;
  };
  const Case cases[] = {
      {"rebind.test:8777", nullptr, true},
      {"rebind.test:8777", "node.test", true},
      {"node.test:8777", "node.test", false},
      {"node.test", "a.test,node.test", false},
      {"127.0.0.1:8080", nullptr, false},
      {"[::1]:8080", nullptr, false},
      {"localhost:8080", nullptr, false},
      {"node.localhost", nullptr, false},
      {nullptr, nullptr, false},  // a direct run, HTTP/1.0
      {"", nullptr, false},       // passed on empty by a host for the same
  };
  for (const Case& c : cases) {
    std::vector<std::string> extra;
    if (c.host) extra.push_back(std::string("HTTP_HOST=") + c.host);
    if (c.allowed) extra.push_back(std::string("QZ_ALLOWED_HOSTS=") + c.allowed);
    std::string label =
        std::string(c.host ? c.host : "(no host)") + " with " + (c.allowed ? c.allowed : "(unset)");
    const Result list = request("action=jobs", extra);
    const Result log = request("action=log&id=j1", extra);
    const Result page = request("embed=1", extra);
    const Result kill = post("action=kill&id=j1", extra);
    if (c.refused) {
      EXPECT_EQ(list.out, kHostRefusedApi) << label;
      EXPECT_EQ(log.out, kHostRefusedApi) << label;
      EXPECT_EQ(kill.out, kHostRefusedApi) << label;
      EXPECT_EQ(page.out, kHostRefusedPage) << label;
      EXPECT_EQ(calls(), "") << label;
    } else {
      EXPECT_EQ(list.out, kJsonHdr + "{\"ok\":true,\"jobs\":[]}\n") << label;
      EXPECT_NE(log.out.find("secret output"), std::string::npos) << label;
      EXPECT_EQ(kill.out, kJsonHdr + "{\"ok\":true}\n") << label;
      EXPECT_TRUE(is_page(page.out)) << label;
    }
    forget_calls();
  }
}

TEST_F(CrossSite, WithAPasswordThePasswordGuardsWhateverTheHost) {
  const std::vector<std::string> rebound = {"BOT_PASSWORD=pw", "HTTP_HOST=rebind.test:8777"};
  EXPECT_EQ(request("action=jobs&pwd=pw", rebound).out, kJsonHdr + "{\"ok\":true,\"jobs\":[]}\n");
  EXPECT_TRUE(is_page(request("embed=1&pwd=pw", rebound).out));
  EXPECT_EQ(request("action=jobs", rebound).out,
            "Status: 401 Unauthorized\r\n" + kJsonHdr + error_body("invalid node password"));
}

TEST_F(CrossSite, OrderOfChecks) {
  const std::string cross = "HTTP_SEC_FETCH_SITE=cross-site";
  // The method comes first: a cross-site GET is simply not a kill.
  EXPECT_EQ(request("action=kill&id=j1", {cross, "REQUEST_METHOD=GET"}).out,
            json_error("POST required"));
  EXPECT_EQ(request("action=jump&id=j1", {cross}).out, json_error("POST required"));
  // The refusal comes before the handler: the id is not looked at.
  EXPECT_EQ(post("action=kill&id=..", {cross}).out, kRefused);
  // The password check stays first: without it the answer is the 401.
  const std::string refused401 =
      "Status: 401 Unauthorized\r\n" + kJsonHdr + error_body("invalid node password");
  EXPECT_EQ(post("action=kill&id=j1", {cross, "BOT_PASSWORD=pw"}).out, refused401);
  EXPECT_EQ(post("action=kill&id=j1&pwd=pw", {cross, "BOT_PASSWORD=pw"}).out, kRefused);
  EXPECT_EQ(calls(), "");
}

TEST_F(CrossSite, ReadOnlyActionsAndThePageStayOpen) {
  const std::string cross = "HTTP_SEC_FETCH_SITE=cross-site";
  write_home_file("jobs/running/j1.log", "hello");
  EXPECT_EQ(request("action=jobs", {cross}).out, kJsonHdr + "{\"ok\":true,\"jobs\":[]}\n");
  EXPECT_EQ(request("action=info", {cross}).out, request("action=info").out);
  EXPECT_EQ(request("action=log&id=j1", {cross}).out, request("action=log&id=j1").out);
  EXPECT_EQ(request("action=nope", {cross}).out, json_error("unknown action"));
  EXPECT_TRUE(is_page(request("", {cross}).out));
}

// The header block of the page, split into its lines.
std::vector<std::string> header_lines(const std::string& answer) {
  std::vector<std::string> lines;
  std::string hdr = page_hdr(answer);
  for (size_t at = 0; at + 2 < hdr.size();) {
    size_t eol = hdr.find("\r\n", at);
    lines.push_back(hdr.substr(at, eol - at));
    at = eol + 2;
  }
  return lines;
}

const std::regex kPolicy(
    "Content-Security-Policy: default-src 'none'; "
    "script-src( 'sha256-[A-Za-z0-9+/]{43}=')+; "
    "style-src 'sha256-[A-Za-z0-9+/]{43}='; "
    "connect-src 'self'; worker-src blob:; img-src 'self' data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'self'(.*)");

TEST(PageHeaders, ExactBlockWithPolicyAndReferrerPolicy) {
  for (const char* q : {"", "embed=1&theme=dark", "pwd=x"}) {
    std::string answer = run({std::string("QUERY_STRING=") + q}).out;
    std::vector<std::string> lines = header_lines(answer);
    ASSERT_EQ(lines.size(), 5u) << q;
    EXPECT_EQ(lines[0], "Content-Type: text/html; charset=utf-8");
    EXPECT_EQ(lines[1], "Cache-Control: no-store");
    EXPECT_EQ(lines[2], "X-Content-Type-Options: nosniff");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[3], m, kPolicy)) << lines[3];
    EXPECT_EQ(m[2].str(), "") << "no frame ancestors beyond the page's own origin";
    EXPECT_EQ(lines[4], "Referrer-Policy: no-referrer");
    EXPECT_TRUE(is_page(answer));
  }
  // One script hash per distinct inline script: the page and its policy
  // come from the same pieces.
  std::string answer = run({"QUERY_STRING="}).out;
  std::string csp = header_lines(answer)[3];
  size_t script_hashes = 0;
  size_t style_at = csp.find("style-src");
  for (size_t at = csp.find("'sha256-"); at < style_at; at = csp.find("'sha256-", at + 1)) {
    ++script_hashes;
  }
  size_t scripts = 0;
  for (size_t at = answer.find("<script>"); at != std::string::npos;
       at = answer.find("<script>", at + 1)) {
    ++scripts;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_LE(script_hashes, scripts);
  EXPECT_GE(script_hashes, 1u);
}

TEST(PageHeaders, FrameAncestorsFromTheHost) {
  struct Case {
    const char* value;
    const char* added;  // after 'self', "" when the value is ignored
  };
  const Case cases[] = {
      {"https://node.example", " https://node.example"},
      {"https://a.example:8443 http://b.example", " https://a.example:8443 http://b.example"},
      {"*.example.org", " *.example.org"},
      {"", ""},
      {"https://a.example\r\nX-Evil: 1", ""},
      {"https://a.example\nX-Evil: 1", ""},
      {"https://a.example\r", ""},
      {"'none'", ""},
      {"https://a.example\"", ""},
      {"https://a.example; script-src *", ""},
      {"https://a.example, https://b.example", ""},
      {"https://a.example\tb", ""},
      {"https://a.example\x01", ""},
      {"https://a.example\x7f", ""},
  };
  for (const Case& c : cases) {
    std::string answer =
        run({"QUERY_STRING=embed=1", std::string("QZ_FRAME_ANCESTORS=") + c.value}).out;
    std::vector<std::string> lines = header_lines(answer);
    ASSERT_EQ(lines.size(), 5u) << c.value;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[3], m, kPolicy)) << lines[3];
    EXPECT_EQ(m[2].str(), c.added) << c.value;
    EXPECT_EQ(lines[4], "Referrer-Policy: no-referrer");
  }
}

TEST(PageHeaders, JsonAnswersKeepTheirBlock) {
  const std::string frame = "QZ_FRAME_ANCESTORS=https://node.example";
  std::string info = run({"QUERY_STRING=action=info", frame}).out;
  EXPECT_EQ(info, run({"QUERY_STRING=action=info"}).out);
  EXPECT_EQ(info.rfind(kJsonHdr + "{\"ok\":true,", 0), 0u);
  EXPECT_EQ(run({"QUERY_STRING=action=x", frame}).out, json_error("unknown action"));
  EXPECT_EQ(run({"QUERY_STRING=", "BOT_PASSWORD=pw", frame}).out,
            "Status: 401 Unauthorized\r\n" + kJsonHdr + error_body("invalid node password"));
}

}  // namespace
}  // namespace cgi
