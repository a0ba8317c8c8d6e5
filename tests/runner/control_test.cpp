// kill and jump, started exactly as the web front end starts them.
#include <gtest/gtest.h>

#include "runner_harness.h"

namespace rt {
namespace {

class Control : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() / "home";
    seed(home_);
    listing_ = list_jobs(home_);
  }

  Json kill(const std::string& id, int expected_exit) {
    RunResult r = tool("kestrune-runner-kill", home_, {id, "--output-json"});
    EXPECT_EQ(r.exit_code, expected_exit) << r.out << r.err;
    return parse_answer(r);
  }

  Json jump(const std::string& id, const std::string& priority, int expected_exit) {
    RunResult r =
        tool("kestrune-runner-jump", home_, {id, "--priority", priority, "--output-json"});
    EXPECT_EQ(r.exit_code, expected_exit) << r.out << r.err;
    return parse_answer(r);
  }

  std::string id_in(const std::string& state) {
    Json j = first_in_state(listing_, state);
    EXPECT_TRUE(j.is_object()) << "no " << state << " job in the sample";
    return j.is_object() ? j["id"].get<std::string>() : std::string("missing");
  }

  Json job(const std::string& id) {
    Json jobs = list_jobs(home_)["jobs"];
    for (const auto& j : jobs) {
      if (j["id"] == id) return j;
    }
    return Json();
  }

  TempDir dir_;
  fs::path home_;
  Json listing_;
};

TEST_F(Control, KillEndsQueuedStartingAndRunningJobs) {
  for (std::string state : {"queue", "starting", "running"}) {
    SCOPED_TRACE(state);
    std::string id = id_in(state);
    Json answer = kill(id, 0);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(answer["state"], "killed");

    EXPECT_EQ(records_on_disk(home_)[id], std::vector<std::string>{"killed"});
    EXPECT_EQ(job_files_on_disk(home_)[id], std::vector<std::string>{"killed"});
    Json after = job(id);
    EXPECT_EQ(after["state"], "killed");
    EXPECT_EQ(after["outcome"], "killed");
    EXPECT_EQ(after["reason"], "killed by user");
    std::string log = read_file(home_ / "jobs" / "killed" / (id + ".log"));
    EXPECT_NE(log.find("killed by user\n"), std::string::npos);
  }
}

TEST_F(Control, KillRefusesWhatItCannotKillAndChangesNothing) {
  std::string once = id_in("running");
  ASSERT_EQ(kill(once, 0)["ok"], true);
  auto before = records_on_disk(home_);

  const std::vector<std::string> ids = {
      "no-such-job", id_in("done"), id_in("failed"),      id_in("killed"), once, "../jobs", "a b",
      ".",           "..",          std::string(201, 'a')};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    Json answer = kill(id, 1);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_EQ(records_on_disk(home_), before);
}

TEST_F(Control, JumpReordersTheQueue) {
  Json last;
  for (const auto& j : listing_["jobs"]) {
    if (j["state"] == "queue") last = j;
  }
  ASSERT_TRUE(last.is_object());
  ASSERT_LT(last["priority"].get<int>(), 10);
  std::string id = last["id"];

  Json answer = jump(id, "10", 0);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["id"], id);
  EXPECT_EQ(answer["priority"], 10);
  Json after = job(id);
  EXPECT_EQ(after["state"], "queue");
  EXPECT_EQ(after["priority"], 10);
  EXPECT_EQ(after["position"], answer["position"]);
  Json jobs = list_jobs(home_)["jobs"];
  for (const auto& j : jobs) {
    if (j["state"] == "queue" && j["priority"].get<int>() < 10) {
      EXPECT_LT(after["position"].get<int>(), j["position"].get<int>()) << j.dump();
    }
  }

  answer = jump(id, "0", 0);
  EXPECT_EQ(answer["ok"], true);
  after = job(id);
  EXPECT_EQ(after["position"], answer["position"]);
  jobs = list_jobs(home_)["jobs"];
  for (const auto& j : jobs) {
    if (j["state"] == "queue" && j["priority"].get<int>() > 0) {
      EXPECT_GT(after["position"].get<int>(), j["position"].get<int>()) << j.dump();
    }
  }
}

TEST_F(Control, JumpRefusesJobsNotQueuedAndBadPriorities) {
  std::string queued = id_in("queue");
  int priority = job(queued)["priority"];
  struct Case {
    std::string id;
    std::string priority;
  };
  const std::vector<Case> cases = {
      {id_in("starting"), "3"},
      {id_in("running"), "3"},
      {id_in("done"), "3"},
      {id_in("failed"), "3"},
      {id_in("killed"), "3"},
      {"no-such-job", "3"},
      {"../x", "3"},
      {queued, "11"},
      {queued, "-1"},
      {queued, "abc"},
      {queued, ""},
      {queued, "5x"},
  };
  auto before = records_on_disk(home_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.priority);
    Json answer = jump(c.id, c.priority, 1);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_EQ(records_on_disk(home_), before);
  EXPECT_EQ(job(queued)["priority"], priority);

  Json running = jump(id_in("running"), "3", 1);
  EXPECT_NE(running["error"].get<std::string>().find("queued"), std::string::npos);
  EXPECT_EQ(tool("kestrune-runner-jump", home_, {queued, "--output-json"}).exit_code, 2);
}

}  // namespace
}  // namespace rt
