#include "slow_jobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "json_stream.h"

namespace pr {
namespace {

void done(SlowJobs& s, const std::string& agent, const std::string& repo, double d) {
  s.add_done(agent.data(), agent.size(), repo.data(), repo.size(), d);
}
void running(SlowJobs& s, const std::string& agent, const std::string& repo, double d) {
  s.add_running(agent.data(), agent.size(), repo.data(), repo.size(), d);
}
long pair(const SlowJobs& s, const std::string& agent, const std::string& repo) {
  return s.pair_of(agent.data(), agent.size(), repo.data(), repo.size());
}

std::vector<double> repeat(size_t n, double d) { return std::vector<double>(n, d); }
std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SlowJobs, TheMedianOfAPairsDoneJobs) {
  struct Case {
    const char* what;
    std::vector<double> done;  // in list order
    double median;             // NaN: none
  };
  const double none = std::nan("");
  const Case cases[] = {
      {"none", {}, none},
      {"four are not enough", {10, 20, 30, 40}, none},
      {"five, in any order", {50, 10, 40, 20, 30}, 30},
      {"an even count: the mean of the two middle ones", {40, 10, 30, 20, 50, 60}, 35},
      {"equal middles", {1, 2, 2, 9, 9, 9}, 5.5},
      {"fractions", {0.5, 0.25, 0.75, 1, 0}, 0.5},
      {"two near the largest double do not overflow",
       {1e308, 1.7e308, 1.7e308, 1e308, 1e308, 1.7e308},
       1.35e308},
      {"the first 256 in list order, the rest passed over", repeat(255, 1) + repeat(300, 100), 1},
      {"256 exactly", repeat(128, 1) + repeat(128, 3), 2},
      {"the 257th passed over", repeat(128, 1) + repeat(128, 3) + repeat(1, 3), 2},
  };
  for (const Case& c : cases) {
    SlowJobs s;
    for (double d : c.done) done(s, "a", "r", d);
    double m = 0;
    const long p = pair(s, "a", "r");
    const bool has = p >= 0 && s.median(static_cast<size_t>(p), &m);
    if (std::isnan(c.median)) {
      EXPECT_FALSE(has) << c.what;
    } else {
      EXPECT_TRUE(has) << c.what;
      EXPECT_EQ(m, c.median) << c.what;
    }
  }
}

TEST(SlowJobs, SlowPastThreeTimesTheMedian) {
  struct Case {
    double running;
    uint64_t slow;
    double ratio;
  };
  // Done jobs 100 s each: 300 s is not past 3 times, the next double is.
  const Case cases[] = {
      {0, 0, 0},         {299, 0, 0},       {300, 0, 0}, {std::nextafter(300.0, 400.0), 1, 0},
      {300.5, 1, 3.005}, {1e308, 1, 1e306},
  };
  for (const Case& c : cases) {
    SlowJobs s;
    for (int i = 0; i < 5; ++i) done(s, "a", "r", 100);
    running(s, "a", "r", c.running);
    const SlowJobs::Verdict v = s.judge();
    EXPECT_EQ(v.slow, c.slow) << c.running;
    if (c.ratio != 0) {
      EXPECT_DOUBLE_EQ(v.slowest_ratio, c.ratio) << c.running;
    } else if (c.slow == 0) {
      EXPECT_EQ(v.slowest_ratio, 0) << c.running;
    }
  }
}

TEST(SlowJobs, RunningJobsBeforeOrAfterTheirDoneJobsAndTheLargestRatio) {
  SlowJobs s;
  running(s, "a", "r", 50);  // before: 5 times the median
  for (int i = 0; i < 5; ++i) done(s, "a", "r", 10);
  running(s, "a", "r", 40);  // after: 4 times
  running(s, "a", "r", 30);  // not past 3 times
  for (int i = 0; i < 5; ++i) done(s, "b", "r", 100);
  running(s, "b", "r", 700);  // 7 times
  running(s, "c", "r", 1e9);  // no done jobs at all
  const SlowJobs::Verdict v = s.judge();
  EXPECT_EQ(v.slow, 3u);
  EXPECT_EQ(v.slowest_ratio, 7);
  // A median of 0 s: any running job past it is slow without end.
  SlowJobs z;
  for (int i = 0; i < 5; ++i) done(z, "a", "r", 0);
  running(z, "a", "r", 0);
  EXPECT_EQ(z.judge().slow, 0u);
  running(z, "a", "r", 1);
  EXPECT_EQ(z.judge().slow, 1u);
  EXPECT_TRUE(std::isinf(z.judge().slowest_ratio));
}

TEST(SlowJobs, PairsAreTheirAgentAndRepoByteForByte) {
  SlowJobs s;
  const std::string names[][2] = {{"ab", "c"}, {"a", "bc"}, {"abc", ""}, {"", "abc"},
                                  {"", ""},    {"A", "bc"}, {"a", "bc "}};
  for (const auto& n : names) done(s, n[0], n[1], 1);
  EXPECT_EQ(s.pair_count(), std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(pair(s, names[i][0], names[i][1]), static_cast<long>(i)) << i;
  }
  EXPECT_EQ(pair(s, "b", "c"), -1);
}

TEST(SlowJobs, TheFirstThousandPairsTheRestFoldedAndNeverJudged) {
  SlowJobs s;
  auto slow_pair = [&](const std::string& agent, const std::string& repo) {
    for (int d = 0; d < 5; ++d) done(s, agent, repo, 10);
    running(s, agent, repo, 31);
  };
  for (size_t i = 0; i < kMaxPairs; ++i) slow_pair("agent-" + std::to_string(i), "r");
  EXPECT_EQ(s.pair_count(), kMaxPairs);
  EXPECT_EQ(s.judge().slow, kMaxPairs);
  slow_pair("one more", "r");
  EXPECT_EQ(s.pair_count(), kMaxPairs);
  EXPECT_EQ(pair(s, "one more", "r"), -1);
  EXPECT_EQ(s.judge().slow, kMaxPairs);
  // A known pair keeps its own median past the limit.
  running(s, "agent-0", "r", 31);
  EXPECT_EQ(s.judge().slow, kMaxPairs + 1);
  s.clear();
  EXPECT_EQ(s.pair_count(), 0u);
  EXPECT_EQ(s.judge().slow, 0u);
  slow_pair("one more", "r");
  EXPECT_EQ(s.judge().slow, 1u);
}

TEST(SlowJobs, ThePairsNamesFitInTheirStoreOrTheyAreFolded) {
  // 128 pairs of two names of kMaxTextBytes fill the store to its last
  // byte: the next pair with a name is folded, one without still fits.
  static_assert(kMaxPairNameBytes == 128 * 2 * kMaxTextBytes);
  SlowJobs s;
  const std::string tail(kMaxTextBytes - 3, 'x');
  for (int i = 0; i < 128; ++i) {
    char head[4];
    std::snprintf(head, sizeof head, "%03d", i);
    done(s, head + tail, head + tail, 1);
  }
  EXPECT_EQ(s.pair_count(), 128u);
  done(s, "a", "", 1);
  EXPECT_EQ(pair(s, "a", ""), -1);
  done(s, "", "", 1);
  EXPECT_EQ(pair(s, "", ""), 128);
  EXPECT_EQ(pair(s, "127" + tail, "127" + tail), 127);
}

TEST(SlowJobs, TheFirstRunningJobsAreKeptToBeJudged) {
  SlowJobs s;
  for (int d = 0; d < 5; ++d) done(s, "a", "r", 10);
  for (size_t i = 0; i < kMaxJudgedRunning; ++i) running(s, "a", "r", i == 0 ? 31 : 1);
  EXPECT_EQ(s.running_kept(), kMaxJudgedRunning);
  EXPECT_EQ(s.judge().slow, 1u);
  running(s, "a", "r", 1000);  // past the limit: not judged
  EXPECT_EQ(s.running_kept(), kMaxJudgedRunning);
  EXPECT_EQ(s.judge().slow, 1u);
  EXPECT_EQ(s.judge().slowest_ratio, 3.1);
}

}  // namespace
}  // namespace pr
