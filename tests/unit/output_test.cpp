#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "string_sink.h"

namespace pr {
namespace {

TEST(Out, KeepsOrderAcrossBlockSizes) {
  std::string got, want;
  {
    Out out(testing::string_sink(&got));
    // Pieces smaller than, equal to and larger than a block, interleaved.
    for (size_t len : {1u, 100u, 65535u, 65536u, 65537u, 3u, 200000u, 7u}) {
      std::string piece(len, static_cast<char>('a' + len % 26));
      out.put(piece.data(), piece.size());
      want += piece;
      out.byte('|');
      want += '|';
    }
  }
  EXPECT_EQ(got, want);
}

std::string header_block(Body body, Status status = Status::kOk, HeaderLines about = {},
                         HeaderLines policy = {}) {
  std::string got;
  {
    Out out(testing::string_sink(&got));
    write_header_block(out, body, status, about, policy);
  }
  return got;
}

TEST(Out, HeaderBlocksAreExact) {
  const std::string common =
      "Cache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\n";
  struct Case {
    Body body;
    Status status;
    std::string want;
  };
  const Case cases[] = {
      {Body::kJson, Status::kOk,
       "Content-Type: application/json; charset=utf-8\r\n" + common + "\r\n"},
      {Body::kHtml, Status::kOk, "Content-Type: text/html; charset=utf-8\r\n" + common + "\r\n"},
      {Body::kText, Status::kForbidden,
       "Status: 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n" + common + "\r\n"},
      {Body::kMetrics, Status::kOk,
       "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n" + common + "\r\n"},
      {Body::kJson, Status::kUnauthorized,
       "Status: 401 Unauthorized\r\nContent-Type: application/json; charset=utf-8\r\n" + common +
           "\r\n"},
      {Body::kJson, Status::kNotFound,
       "Status: 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n" + common +
           "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(header_block(c.body, c.status), c.want);
  EXPECT_EQ(header_block(Body::kJson).size(), 107u);
  EXPECT_EQ(header_block(Body::kHtml).size(), 100u);
}

TEST(Out, HeaderLinesGoWhereTheyBelong) {
  // What the body is, next to its type; policies after the common lines.
  const std::string_view about[] = {"Content-Disposition: attachment; filename=\"", "j", ".", "log",
                                    "\"\r\n"};
  const std::string_view policy[] = {"Referrer-Policy: ", "no-referrer\r\n"};
  EXPECT_EQ(header_block(Body::kText, Status::kOk, about, policy),
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Disposition: attachment; filename=\"j.log\"\r\n"
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "\r\n");
}

}  // namespace
}  // namespace pr
