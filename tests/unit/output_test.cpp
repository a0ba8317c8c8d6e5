#include "output.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(Out, HeaderBlocksAreExact) {
  std::string got;
  {
    Out out(testing::string_sink(&got));
    json_hdr(out);
  }
  EXPECT_EQ(got.size(), 107u);
  got.clear();
  {
    Out out(testing::string_sink(&got));
    html_hdr(out);
  }
  EXPECT_EQ(got.size(), 100u);
}

}  // namespace
}  // namespace pr
