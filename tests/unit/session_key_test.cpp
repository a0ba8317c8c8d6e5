#include "session_key.h"

#include <gtest/gtest.h>

#include <string>

namespace pr {
namespace {

TEST(SessionKey, HashOfAbc) { EXPECT_EQ(session_hash("abc", 3), 0xe16801510db89efdULL); }

TEST(SessionKey, ShortIdIsItsOwnKey) {
  std::string id(47, 'k');
  char key[kSessionKeyCap];
  session_key(id.c_str(), key, sizeof key);
  EXPECT_EQ(std::string(key), id);
}

TEST(SessionKey, LongIdIsPrefixDashHash) {
  for (size_t len : {48u, 400u}) {
    std::string id = "0123456789abcdefXYZ" + std::string(len - 19, 'z');
    char key[kSessionKeyCap];
    session_key(id.c_str(), key, sizeof key);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(session_hash(id.data(), id.size())));
    EXPECT_EQ(std::string(key), "0123456789abcdef-" + std::string(hex));
    EXPECT_EQ(std::string(key).size(), 33u);
  }
}

TEST(SessionKey, HashIsZeroPadded) {
  // The key always carries 16 digits, leading zeros included; search a
  // small id whose hash starts with a zero nibble to show it.
  for (int i = 0; i < 100000; ++i) {
    std::string id = std::string(48, 'p') + std::to_string(i);
    if ((session_hash(id.data(), id.size()) >> 60) != 0) continue;
    char key[kSessionKeyCap];
    session_key(id.c_str(), key, sizeof key);
    EXPECT_EQ(key[17], '0');
    EXPECT_EQ(std::string(key).size(), 33u);
    return;
  }
  FAIL() << "no id with a leading zero digit found";
}

}  // namespace
}  // namespace pr
