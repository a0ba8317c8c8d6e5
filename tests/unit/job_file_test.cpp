#include "platform/job_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>

namespace pr::platform {
namespace {

namespace fs = std::filesystem;

// A home holding one job log, "abc".
class JobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("job_file_test_" + std::to_string(std::random_device{}()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(home_ / "jobs/done");
    std::ofstream(home_ / "jobs/done/j.log", std::ios::binary) << "abc";
  }
  void TearDown() override { fs::remove_all(home_); }

  JobFile open() { return open_job_file(home_.string().c_str(), "jobs/done/j.log"); }

  static std::string read_all(const JobFile& f) {
    char buf[8];
    const int64_t n = read_job_file(f, buf, sizeof buf, 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
  }

  fs::path home_;
};

// The file stays open with whoever holds it last: a holder it was moved
// out of closes nothing when it goes.
TEST_F(JobFileTest, AMoveHandsTheFileOn) {
  JobFile kept;
  {
    JobFile first = open();
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(first.size(), 3);
    JobFile second(std::move(first));
    EXPECT_FALSE(first.is_open());
    kept = std::move(second);
    EXPECT_FALSE(second.is_open());
  }
  ASSERT_TRUE(kept.is_open());
  EXPECT_EQ(kept.size(), 3);
  EXPECT_EQ(read_all(kept), "abc");
}

TEST_F(JobFileTest, AFileThatDoesNotOpenIsNotOpen) {
  const JobFile f = open_job_file(home_.string().c_str(), "jobs/done/missing.log");
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(f.handle(), -1);
}

}  // namespace
}  // namespace pr::platform
