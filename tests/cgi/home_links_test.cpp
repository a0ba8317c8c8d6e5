// Job files reached through symbolic links: a job controls what lies in
// its own directories, so a link may lead anywhere inside the runner home
// but never out of it. The links are made from Linux, so under Wine the
// Windows build meets them as Wine shows them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cgi_harness.h"

namespace cgi {
namespace {

class HomeLinks : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    outside_ = dir_ + "/outside";
    write_file(outside_ + "/secret.txt", "OUTSIDE-SECRET");
    write_file(outside_ + "/jobdir/x.log", "OUTSIDE-SECRET in a directory");
    // A work directory linked out holds a session stream there.
    write_file(outside_ + "/.kestrune/sessions/wd/events.jsonl", "OUTSIDE-SECRET events");
    write_home_file("shared/inside.txt", "inside text");
    write_home_file("jobs/done/.keep", "");
    write_home_file("jobs/running/.keep", "");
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

TEST_F(HomeLinks, LinksOutOfTheHomeCountAsAbsent) {
  struct Case {
    const char* what;
    std::string target;
    std::string at;  // under the home
    std::string query;
  };
  std::vector<Case> cases = {
      {"absolute link to a file", outside_ + "/secret.txt", "jobs/done/a.log", "id=a"},
      {"relative link to a file", "../../../outside/secret.txt", "jobs/done/r.log", "id=r"},
      {"the trace view", outside_ + "/secret.txt", "jobs/failed/t.trace.jsonl",
       "id=t&view=trace"},
      {"a link to /etc/passwd", "/etc/passwd", "jobs/running/p.log", "id=p"},
      {"a state directory linked out", outside_ + "/jobdir", "jobs/killed", "id=x"},
      {"a chain that ends outside", "hop1", "jobs/done/c.log", "id=c"},
      // A short id is its own session key.
      {"the events view", outside_ + "/secret.txt", "work/ev/.kestrune/sessions/ev/events.jsonl",
       "id=ev&view=events"},
      {"a job's work directory linked out", outside_, "work/wd", "id=wd&view=events"},
  };
  if (!on_windows()) {
    cases.push_back(
        {"through /proc", "/proc/self/root" + outside_ + "/secret.txt", "jobs/done/m.log", "id=m"});
  }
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

TEST_F(HomeLinks, LinksThatStayInsideAreFollowed) {
  ONLY_ON_POSIX("symbolic links");
  link("../../shared/inside.txt", "jobs/done/rel.log");
  link(home_ + "/shared/inside.txt", "jobs/done/abs.log");
  link("chain2", "jobs/done/chain.log");
  link("../../shared/inside.txt", "jobs/done/chain2");
  // A state directory that is itself a link inside the home.
  link("../shared", "jobs/failed");
  ASSERT_EQ(rename((home_ + "/shared/inside.txt").c_str(), (home_ + "/shared/moved.log").c_str()),
            0);
  link("moved.log", "shared/inside.txt");
  for (const char* id : {"rel", "abs", "chain"}) {
    EXPECT_EQ(request(std::string("action=log&id=") + id).out, found(id, "done", "inside text"))
        << id;
  }
  EXPECT_EQ(request("action=log&id=moved").out, found("moved", "failed", "inside text"));
}

TEST_F(HomeLinks, TheHomeItselfMayBeALink) {
  write_home_file("jobs/running/h.log", "through the home link");
  write_home_file("work/ev/.kestrune/sessions/ev/events.jsonl", "events through the link");
  const std::string alias = dir_ + "/home-alias";
  ASSERT_EQ(symlink(home_.c_str(), alias.c_str()), 0);
  const std::string home_env = "QZ_RUNNER_HOME=" + plugin_path(alias);
  EXPECT_EQ(run({"QUERY_STRING=action=log&id=h", home_env}).out,
            found("h", "running", "through the home link"));
  EXPECT_EQ(run({"QUERY_STRING=action=log&id=ev&view=events", home_env}).out,
            found("ev", "work", "events through the link"));
  // A link that names the home by another of its names stays inside
  // (Windows follows no link below the home at all).
  if (on_windows()) return;
  link(alias + "/shared/inside.txt", "jobs/done/via-alias.log");
  EXPECT_EQ(run({"QUERY_STRING=action=log&id=via-alias", home_env}).out,
            found("via-alias", "done", "inside text"));
}

}  // namespace
}  // namespace cgi
