// The page answer: header block, document, and the back link only
// outside embedded mode.
#include "cgi_harness.h"

namespace cgi {
namespace {

const std::string kBack = "&#8592; Back to Bot";

TEST(Page, BackLinkFollowsTheFirstEmbedParameter) {
  struct Case {
    const char* query;
    bool back_link;
  };
  const Case cases[] = {
      {"", true},
      {"embed=1", false},
      {"embed=true", false},
      {"embed=TRUE", true},
      {"embed=yes", true},
      {"embed=0&embed=1", true},
      {"embed=%31", false},
      {"theme=dark&embed=1", false},
      {"embed=1x", true},
  };
  for (const Case& c : cases) {
    Result r = run({std::string("QUERY_STRING=") + c.query});
    ASSERT_TRUE(is_page(r.out)) << c.query;
    EXPECT_EQ(r.out.find(kBack) != std::string::npos, c.back_link) << c.query;
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_NE(r.out.find("</html>"), std::string::npos);
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(Page, EmbeddedDocumentLacksOnlyTheBackLink) {
  std::string framed = run({"QUERY_STRING=embed=1"}).out;
  std::string standalone = run({"QUERY_STRING="}).out;
  ASSERT_LT(framed.size(), standalone.size());
  size_t pre = 0;
  while (pre < framed.size() && framed[pre] == standalone[pre]) ++pre;
  size_t post = 0;
  while (post < framed.size() - pre &&
         framed[framed.size() - 1 - post] == standalone[standalone.size() - 1 - post]) {
    ++post;
  }
  // One contiguous insertion, and it is the back link.
  EXPECT_EQ(pre + post, framed.size());
  std::string inserted = standalone.substr(pre, standalone.size() - framed.size());
  EXPECT_NE(inserted.find(kBack), std::string::npos);
  EXPECT_NE(inserted.find("href=\"/\""), std::string::npos);
}

}  // namespace
}  // namespace cgi
