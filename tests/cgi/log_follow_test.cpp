// Following a log by byte offsets (from, before) and downloading a whole
// job file, over a temporary runner home.
#include <cstdint>
#include <fstream>
#include <string>

#include "cgi_harness.h"

namespace cgi {
namespace {

constexpr int64_t kWin = 262144;

// The answer to a request with "from" or "before": the window's start and
// end around the text.
std::string window(const std::string& id, const std::string& state, int64_t bytes, int64_t start,
                   const std::string& text, int64_t end) {
  return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":\"" + state +
         "\",\"truncated\":" + (start > 0 ? "true" : "false") +
         ",\"bytes\":" + std::to_string(bytes) + ",\"start\":" + std::to_string(start) +
         ",\"text\":\"" + text + "\",\"end\":" + std::to_string(end) + "}\n";
}
std::string none(const std::string& id) {
  return kJsonHdr + "{\"ok\":true,\"id\":\"" + id + "\",\"state\":null,\"text\":\"\"}\n";
}

// Plain bytes (nothing escaped), different at every offset nearby, so a
// window one byte off shows.
std::string pattern(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

std::string download_hdr(const std::string& filename) {
  return "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Disposition: attachment; filename=\"" +
         filename +
         "\"\r\n"
         "Cache-Control: no-store\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "\r\n";
}

class LogFollow : public CgiTest {
 protected:
  void append_home_file(const std::string& rel, const std::string& more) {
    std::ofstream(home_ + "/" + rel, std::ios::binary | std::ios::app) << more;
  }
  std::string log(const std::string& params) { return request("action=log&id=j&" + params).out; }

  // A finished job's log longer than one window, and the answer for the
  // bytes [s, e) of it.
  static constexpr int64_t kBig = 300000;
  std::string big_done_log() {
    const std::string big = pattern(kBig);
    write_home_file("jobs/done/j.log", big);
    return big;
  }
  static std::string big_window(const std::string& big, int64_t s, int64_t e) {
    return window("j", "done", kBig, s,
                  big.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)), e);
  }
};

TEST_F(LogFollow, BadOffsets) {
  write_home_file("jobs/running/j.log", "abc");
  // A 31-digit value is read whole; the last three are past INT64_MAX.
  const char* bad[] = {"",
                       "-1",
                       "%2D1",
                       "+1",
                       "%2B1",
                       "%201",
                       "1%20",
                       "1x",
                       "0x10",
                       "1e3",
                       "1.5",
                       "%00",
                       "9223372036854775808",
                       "18446744073709551616",
                       "1000000000000000000000000000000"};
  for (const char* v : bad) {
    for (const char* name : {"from", "before", "after"}) {
      std::string q = std::string(name) + "=" + v;
      EXPECT_EQ(log(q), json_error("bad offset")) << q;
    }
  }
  EXPECT_EQ(log("from=1&before=2"), json_error("bad offset"));
  EXPECT_EQ(log("before=1&from=1"), json_error("bad offset"));
  EXPECT_EQ(log("after=1&from=1"), json_error("bad offset"));
  EXPECT_EQ(log("after=1&before=2"), json_error("bad offset"));
  // A bad one is bad even next to a good one.
  EXPECT_EQ(log("from=1&after=x"), json_error("bad offset"));
  // The id is checked first; offsets are checked before any file is looked for.
  EXPECT_EQ(request("action=log&id=..&from=x").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&from=x").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&id=missing&from=x").out, json_error("bad offset"));
  // Keys are matched whole, as for every parameter.
  EXPECT_EQ(log("xfrom=x&before_=y"), kJsonHdr +
                                          "{\"ok\":true,\"id\":\"j\",\"state\":\"running\","
                                          "\"truncated\":false,\"bytes\":3,\"text\":\"abc\"}\n");
}

TEST_F(LogFollow, FromBoundaries) {
  const std::string small = pattern(1000);
  write_home_file("jobs/running/j.log", small);
  struct Case {
    std::string from;
    int64_t start;
  };
  // clang-format off
  const Case cases[] = {
      {"0", 0},                        // from the start: the whole file
      {"400", 400},                    // an append
      {"000400", 400},                 // leading zeros
      {"00000000000000000400", 400},   // 20 digits
      {"%34%30%30", 400},              // decoded before it is read
      {"999", 999},
      {"1000", 1000},                  // N == SIZE: a quiet log, empty text
      {"1001", 0},                     // N == SIZE + 1: cut or replaced, the tail again
      {"9223372036854775807", 0},      // INT64_MAX
      {std::string(30, '0') + "5", 5},  // 31 raw bytes: the most the value holds
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(log("from=" + c.from), window("j", "running", 1000, c.start,
                                            small.substr(static_cast<size_t>(c.start)), 1000))
        << c.from;
  }
  // One raw byte more does not fit: cut to 31 it would be another offset
  // (here 0, the whole file), so it is refused.
  EXPECT_EQ(log("from=" + std::string(31, '0') + "5"), json_error("bad offset"));
  EXPECT_EQ(log("before=" + std::string(31, '0') + "5"), json_error("bad offset"));

  // Past the window: a distance of exactly 262144 is still an append,
  // 262145 is a gap of one byte.
  const int64_t size = 300000;
  const std::string big = pattern(size);
  write_home_file("jobs/running/j.log", big);
  const int64_t tail = size - kWin;
  const std::string tail_text = big.substr(static_cast<size_t>(tail));
  EXPECT_EQ(log("from=" + std::to_string(tail)),
            window("j", "running", size, tail, tail_text, size));
  EXPECT_EQ(log("from=" + std::to_string(tail - 1)),
            window("j", "running", size, tail, tail_text, size));
  EXPECT_EQ(log("from=0"), window("j", "running", size, tail, tail_text, size));
  EXPECT_EQ(log("from=" + std::to_string(tail + 1)),
            window("j", "running", size, tail + 1, tail_text.substr(1), size));
  EXPECT_EQ(log("from=" + std::to_string(size)), window("j", "running", size, size, "", size));
  EXPECT_EQ(log("from=" + std::to_string(size + 1)),
            window("j", "running", size, tail, tail_text, size));
}

TEST_F(LogFollow, BeforeBoundaries) {
  const int64_t size = kBig;
  const std::string big = big_done_log();
  auto at = [&](int64_t s, int64_t e) { return big_window(big, s, e); };
  EXPECT_EQ(log("before=0"), at(0, 0));
  EXPECT_EQ(log("before=1"), at(0, 1));
  EXPECT_EQ(log("before=500"), at(0, 500));
  EXPECT_EQ(log("before=262144"), at(0, kWin));
  EXPECT_EQ(log("before=262145"), at(1, kWin + 1));
  EXPECT_EQ(log("before=299999"), at(299999 - kWin, 299999));
  // Past the size: clamped to it, the same bytes as the tail.
  EXPECT_EQ(log("before=300000"), at(size - kWin, size));
  EXPECT_EQ(log("before=300001"), at(size - kWin, size));
  EXPECT_EQ(log("before=9223372036854775807"), at(size - kWin, size));
}

TEST_F(LogFollow, FollowingAGrowingLogAsksOnlyForNewBytes) {
  write_home_file("jobs/running/j.log", "line 1\n");
  EXPECT_EQ(log("from=0"), window("j", "running", 7, 0, "line 1\\n", 7));
  append_home_file("jobs/running/j.log", "line 2\n");
  EXPECT_EQ(log("from=7"), window("j", "running", 14, 7, "line 2\\n", 14));
  EXPECT_EQ(log("from=14"), window("j", "running", 14, 14, "", 14));

  // More than a window written between two polls: a gap, then appends again.
  const std::string burst = pattern(kWin + 100);
  append_home_file("jobs/running/j.log", burst);
  const int64_t size = 14 + kWin + 100;
  EXPECT_EQ(log("from=14"), window("j", "running", size, size - kWin, burst.substr(100), size));
  append_home_file("jobs/running/j.log", "end\n");
  EXPECT_EQ(log("from=" + std::to_string(size)),
            window("j", "running", size + 4, size, "end\\n", size + 4));

  // Replaced by a shorter file: the start falls below the offset asked
  // for, and the client starts over from the answer's end.
  write_home_file("jobs/running/j.log", "fresh\n");
  EXPECT_EQ(log("from=" + std::to_string(size + 4)), window("j", "running", 6, 0, "fresh\\n", 6));
}

TEST_F(LogFollow, ZeroByteIsSentAndTheTextGoesOn) {
  // A window is followed from its end: a zero byte that ended its text
  // would hide what follows it, with no gap to show for it.
  write_home_file("jobs/running/j.log", std::string("ab\0cd", 5));
  EXPECT_EQ(log("from=0"), window("j", "running", 5, 0, "ab\\u0000cd", 5));
  EXPECT_EQ(log("from=5"), window("j", "running", 5, 5, "", 5));
  append_home_file("jobs/running/j.log", std::string("e\0\0f", 4));
  EXPECT_EQ(log("from=5"), window("j", "running", 9, 5, "e\\u0000\\u0000f", 9));
  EXPECT_EQ(log("before=9"), window("j", "running", 9, 0, "ab\\u0000cde\\u0000\\u0000f", 9));
  EXPECT_EQ(log("from=2"), window("j", "running", 9, 2, "\\u0000cde\\u0000\\u0000f", 9));
  // The plain tail keeps its rule: the text ends at the first zero byte.
  EXPECT_EQ(request("action=log&id=j").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"j\",\"state\":\"running\",\"truncated\":false,\"bytes\":9,"
                "\"text\":\"ab\"}\n");
}

TEST_F(LogFollow, WholeCharactersAtTheEnd) {
  struct Case {
    std::string file;
    std::string text;  // as sent
    int64_t end;
  };
  // clang-format off
  const Case cases[] = {
      {"ab\xc3", "ab", 2},                        // 2-byte character, 1 of 2 in
      {"ab\xc3\xa9", "ab\xc3\xa9", 4},            // complete
      {"x\xe2\x82", "x", 1},                      // 3-byte, 2 of 3 in
      {"x\xe2", "x", 1},
      {"x\xe2\x82\xac", "x\xe2\x82\xac", 4},
      {"x\xf0\x9f\x98", "x", 1},                  // 4-byte, 3 of 4 in: 3 held back
      {"x\xf0\x9f\x98\x80", "x\xf0\x9f\x98\x80", 5},
      {"x\x80", "x\x80", 2},                      // a stray continuation is not held
      {"x\x80\x80\x80\x80", "x\x80\x80\x80\x80", 5},
      {"x\xff", "x\xff", 2},                      // not a lead byte
      {"\xc3", "", 0},                            // the end never goes below the start
  };
  // clang-format on
  for (const Case& c : cases) {
    write_home_file("jobs/running/j.log", c.file);
    const int64_t size = static_cast<int64_t>(c.file.size());
    EXPECT_EQ(log("from=0"), window("j", "running", size, 0, c.text, c.end)) << c.text;
    EXPECT_EQ(log("before=" + std::to_string(size)), window("j", "running", size, 0, c.text, c.end))
        << c.text;
  }

  // A character written in two steps comes whole with the poll after it
  // is complete.
  write_home_file("jobs/running/j.log", "ab\xe2\x82");
  EXPECT_EQ(log("from=0"), window("j", "running", 4, 0, "ab", 2));
  EXPECT_EQ(log("from=2"), window("j", "running", 4, 2, "", 2));
  append_home_file("jobs/running/j.log", "\xac!");
  EXPECT_EQ(log("from=2"), window("j", "running", 6, 2, "\xe2\x82\xac!", 6));
}

TEST_F(LogFollow, AfterBoundaries) {
  const int64_t size = kBig;
  const std::string big = big_done_log();
  auto at = [&](int64_t s, int64_t e) { return big_window(big, s, e); };
  EXPECT_EQ(log("after=0"), at(0, kWin));  // the first line of the file
  EXPECT_EQ(log("after=1"), at(1, kWin + 1));
  EXPECT_EQ(log("after=" + std::to_string(size - kWin)), at(size - kWin, size));
  EXPECT_EQ(log("after=" + std::to_string(size - kWin + 1)), at(size - kWin + 1, size));
  EXPECT_EQ(log("after=299999"), at(299999, size));
  // At or past the end: nothing, and both ends at the size.
  EXPECT_EQ(log("after=300000"), at(size, size));
  EXPECT_EQ(log("after=300001"), at(size, size));
  EXPECT_EQ(log("after=9223372036854775807"), at(size, size));
  EXPECT_EQ(log("after=" + std::string(30, '0') + "7"), at(7, kWin + 7));

  // A window that would start inside a character starts after it; one
  // that would end inside one ends before it.
  write_home_file("jobs/done/j.log", "ab\xe2\x82\xac" + pattern(kWin - 3) + "\xe2\x82\xac" + "z");
  const int64_t n = 2 + 3 + (kWin - 3) + 3 + 1;
  EXPECT_EQ(log("after=3"), window("j", "done", n, 5, pattern(kWin - 3), kWin + 2));
  EXPECT_EQ(log("after=2"), window("j", "done", n, 2, "\xe2\x82\xac" + pattern(kWin - 3), kWin + 2));

  // A zero byte is sent, and the text goes on.
  write_home_file("jobs/done/j.log", std::string("a\0b", 3));
  EXPECT_EQ(log("after=0"), window("j", "done", 3, 0, "a\\u0000b", 3));
}

TEST_F(LogFollow, WholeCharactersAtTheStart) {
  // A window cut 10 bytes in, where a 3-byte character began at 9: its
  // two continuation bytes are skipped, unless the client asked for 10.
  const std::string head = "012345678\xe2\x82\xac";
  const std::string rest = pattern(kWin - 2);
  write_home_file("jobs/running/j.log", head + rest);
  const int64_t size = static_cast<int64_t>(head.size() + rest.size());
  ASSERT_EQ(size - kWin, 10);
  EXPECT_EQ(log("from=0"), window("j", "running", size, 12, rest, size));
  EXPECT_EQ(log("from=" + std::to_string(size + 1)), window("j", "running", size, 12, rest, size));
  EXPECT_EQ(log("before=" + std::to_string(size)), window("j", "running", size, 12, rest, size));
  EXPECT_EQ(log("from=10"), window("j", "running", size, 10, "\x82\xac" + rest, size));
  // Without offsets the tail is cut where it falls, inside a character too.
  EXPECT_EQ(request("action=log&id=j").out,
            kJsonHdr +
                "{\"ok\":true,\"id\":\"j\",\"state\":\"running\",\"truncated\":true,\"bytes\":" +
                std::to_string(size) + ",\"text\":\"\x82\xac" + rest + "\"}\n");

  // Never more than 3 bytes are skipped, even in bytes that are not UTF-8.
  const std::string odd = std::string(10, 'x') + std::string(5, '\x80');
  write_home_file("jobs/running/j.log", odd + pattern(kWin - 5));
  EXPECT_EQ(log("from=0"), window("j", "running", size, 13, "\x80\x80" + pattern(kWin - 5), size));

  // Both ends moved in one window.
  write_home_file("jobs/running/j.log",
                  std::string(10, 'x') + "\x82\xac" + pattern(kWin - 4) + "\xe2\x82");
  EXPECT_EQ(log("from=0"), window("j", "running", size, 12, pattern(kWin - 4), size - 2));
}

TEST_F(LogFollow, OtherViewsAndMissingFiles) {
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "{\"e\":1}\n{\"e\":2}\n");
  EXPECT_EQ(log("view=events&from=8"), window("j", "work", 16, 8, "{\\\"e\\\":2}\\n", 16));
  write_home_file("jobs/failed/j.trace.jsonl", "t1\nt2\n");
  EXPECT_EQ(log("view=trace&before=3"), window("j", "failed", 6, 0, "t1\\n", 3));
  EXPECT_EQ(log("from=0"), none("j"));
  EXPECT_EQ(log("before=10"), none("j"));
  EXPECT_EQ(log("after=0"), none("j"));
  EXPECT_EQ(log("view=trace&after=3"), window("j", "failed", 6, 3, "t2\\n", 6));
}

TEST_F(LogFollow, DownloadIsTheWholeFileAsItIs) {
  // More than one output block, zero bytes and every other byte value in it.
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 31 + i / 256) & 0xff);
  data += std::string("\0\r\n\"\\", 5);
  write_home_file("jobs/done/j.log", data);
  EXPECT_EQ(log("download=1"), download_hdr("j.log") + data);
  // Offsets are not read for a download; only "1" asks for one.
  EXPECT_EQ(log("download=1&from=x&before=y"), download_hdr("j.log") + data);
  for (const char* v : {"0", "11", "yes", "", "%31%31"}) {
    std::string out = log(std::string("download=") + v + "&from=200005");
    EXPECT_EQ(out, window("j", "done", 200005, 200005, "", 200005)) << v;
  }
  EXPECT_EQ(log("download=%31"), download_hdr("j.log") + data);

  write_home_file("jobs/running/j.trace.jsonl", "");
  EXPECT_EQ(log("download=1&view=trace"), download_hdr("j.trace.jsonl"));
  write_home_file("work/j/.kestrune/sessions/j/events.jsonl", "{}\n");
  EXPECT_EQ(log("download=1&view=events"), download_hdr("j.events.jsonl") + "{}\n");
}

TEST_F(LogFollow, DownloadOfNothing) {
  EXPECT_EQ(request("action=log&id=missing&download=1").out,
            "Status: 404 Not Found\r\n" + none("missing"));
  EXPECT_EQ(request("action=log&id=missing&download=1&view=events").out,
            "Status: 404 Not Found\r\n" + none("missing"));
  EXPECT_EQ(request("action=log&id=a/b&download=1").out, json_error("bad id"));
  EXPECT_EQ(request("action=log&download=1").out, json_error("bad id"));
}

}  // namespace
}  // namespace cgi
