// The page's Content-Security-Policy allows exactly the inline scripts
// and the style sheet the page carries: each hash is recomputed here from
// the bytes the page sends, with a SHA-256 of its own.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "page.h"
#include "string_sink.h"

namespace pr {
namespace {

// SHA-256 (FIPS 180-4), written plainly.
std::array<uint8_t, 32> sha256(const std::string& msg) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = msg;
  uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back('\0');
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) {
        w[i] = (w[i] << 8) | static_cast<uint8_t>(m[off + static_cast<size_t>(i * 4 + b)]);
      }
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<uint8_t, 32> out;
  for (int i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

std::string base64(const std::array<uint8_t, 32>& d) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(abc[(v >> s) & 63]);
  }
  uint32_t v = (d[i] << 16) | (d[i + 1] << 8);  // 32 bytes: two left over
  out += {abc[(v >> 18) & 63], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
  return out;
}

TEST(PagePolicy, Sha256KnownAnswers) {
  EXPECT_EQ(base64(sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  EXPECT_EQ(base64(sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  // Two blocks of padding.
  EXPECT_EQ(base64(sha256(std::string(56, 'a'))), "s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o=");
}

// The hash sources ('sha256-...') of every <tag>...</tag> body, in order,
// without repeats.
std::vector<std::string> hashes_of(const std::string& doc, const std::string& tag) {
  std::vector<std::string> out;
  for (size_t at = doc.find("<" + tag); at != std::string::npos; at = doc.find("<" + tag, at + 1)) {
    size_t start = doc.find('>', at) + 1;
    size_t end = doc.find("</" + tag, start);
    EXPECT_NE(end, std::string::npos);
    std::string src = "'sha256-" + base64(sha256(doc.substr(start, end - start))) + "'";
    bool seen = false;
    for (const auto& s : out) seen = seen || s == src;
    if (!seen) out.push_back(src);
    at = end;
  }
  return out;
}

// The sources listed by `directive` in the policy.
std::vector<std::string> sources(const std::string& policy, const std::string& directive) {
  std::vector<std::string> out;
  size_t at = policy.find("; " + directive + " ");
  EXPECT_NE(at, std::string::npos) << directive;
  at += directive.size() + 3;
  size_t end = policy.find(';', at);
  std::string list = policy.substr(at, end - at);
  for (size_t p = 0; p < list.size();) {
    size_t sp = list.find(' ', p);
    if (sp == std::string::npos) sp = list.size();
    out.push_back(list.substr(p, sp - p));
    p = sp + 1;
  }
  return out;
}

TEST(PagePolicy, HashesMatchTheInlineScriptsAndStyle) {
  for (const char* query : {"", "embed=1"}) {
    std::string answer;
    {
      Out out(testing::string_sink(&answer));
      write_page(query, nullptr, out);
    }
    size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    std::string head = answer.substr(0, body + 2);
    std::string doc = answer.substr(body + 4);
    const std::string name = "Content-Security-Policy: ";
    size_t at = head.find(name);
    ASSERT_NE(at, std::string::npos);
    std::string policy = head.substr(at + name.size(), head.find("\r\n", at) - at - name.size());

    std::vector<std::string> scripts = hashes_of(doc, "script");
    std::vector<std::string> styles = hashes_of(doc, "style");
    EXPECT_GE(scripts.size(), 1u);
    EXPECT_EQ(styles.size(), 1u);
    EXPECT_EQ(sources(policy, "script-src"), scripts) << query;
    EXPECT_EQ(sources(policy, "style-src"), styles) << query;
    // No element or attribute the policy would block.
    EXPECT_EQ(doc.find(" style=\""), std::string::npos);
    EXPECT_EQ(doc.find("<script src"), std::string::npos);
  }
}

TEST(PagePolicy, FrameAncestorsValues) {
  EXPECT_TRUE(frame_ancestors_usable("https://a.example"));
  EXPECT_TRUE(frame_ancestors_usable("https://a.example http://b.example:81 *.c.example"));
  EXPECT_TRUE(frame_ancestors_usable("~ !#$%&()*+-./:<=>?@[]^_`{|}"));
  EXPECT_FALSE(frame_ancestors_usable(nullptr));
  EXPECT_FALSE(frame_ancestors_usable(""));
  for (char c : std::string("\r\n\t\x01\x1f\x7f'\";,")) {
    std::string v = std::string("https://a.example") + c;
    EXPECT_FALSE(frame_ancestors_usable(v.c_str())) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace pr
