// The instance's files lock: a job takes it again on its own thread (the fixer inside content
// updates) without waiting, finishing nothing the second time, and only the job's outermost hold
// lets another thread's job in. A job that must wait is shown to the page at once, with the job it
// waits for, until the wait ends; jobs wait in line, and only so many may.
#include "instances/files_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "core/services.hpp"
#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "support/log_lines.hpp"
#include "support/sandbox.hpp"

namespace cv::test {
namespace {

using namespace instances;

using FilesLockTest = Sandbox;

TEST_F(FilesLockTest, ATakeOnTheHoldersThreadNestsAndTheOuterHoldLetsGo) {
  int finished = 0;
  ScopedServices count(
      [&](Services& s) { s.backups.finish_restores = [&](const std::string&) { ++finished; }; });
  FilesLock outer = begin_files_change("x");
  {
    const FilesLock inner = begin_files_change("x");
    const FilesLock again = lock_instance_files("x");
    EXPECT_TRUE(inner.owns_lock() && again.owns_lock());
  }
  EXPECT_EQ(finished, 1);

  auto other = std::async(std::launch::async, [] { return begin_files_change("x").owns_lock(); });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the nested holds let the instance go";
  outer.unlock();
  EXPECT_TRUE(other.get());
  EXPECT_EQ(finished, 2);  // another job's first take finishes what a restore left
}

// Three jobs wait behind a restore, in line: the page hears of each as it begins to wait, with the
// restore as the holder, the first in line and how many wait. The restore hands the instance to the
// first in line, and each job to the next, so they hold it in the order they came.
TEST_F(FilesLockTest, JobsWaitingForAnInstanceAreHandedItInTheOrderTheyCame) {
  const LogLines log;
  const ScopedJob restore("restore_backup");
  FilesLock held = lock_instance_files("x");
  const auto waits = [&] {
    std::vector<std::string> out;
    for (const auto& e : events.named("instance-waits")) out.push_back(dump_compact(e.payload));
    return out;
  };
  std::mutex mu;
  std::vector<std::string> took;  // the jobs, in the order they held the instance
  const auto waiter = [&](const char* job) {
    return std::async(std::launch::async, [&, job] {
      const ScopedJob named(job);
      const FilesLock files = lock_instance_files("x");
      const std::lock_guard lock(mu);
      took.push_back(job);
    });
  };
  std::vector<std::future<void>> jobs;
  for (const char* job : {"toggle_content", "launch_instance", "snapshot_instance"}) {
    jobs.push_back(waiter(job));
    const size_t sent = jobs.size();
    ASSERT_TRUE(eventually([&] { return waits().size() == sent; }));
  }
  EXPECT_NE(log.all().find("waiting for another job that changes the files of x (launch_instance waits for "
                           "restore_backup)"),
            std::string::npos)
      << log.all();

  held.unlock();
  for (auto& job : jobs) job.get();
  EXPECT_EQ(took, (std::vector<std::string>{"toggle_content", "launch_instance", "snapshot_instance"}));
  EXPECT_EQ(waits(),
            (std::vector<std::string>{
                R"({"instance":"x","holder":"restore_backup","next":"toggle_content","count":1})",
                R"({"instance":"x","holder":"restore_backup","next":"toggle_content","count":2})",
                R"({"instance":"x","holder":"restore_backup","next":"toggle_content","count":3})",
                R"({"instance":"x","holder":"toggle_content","next":"launch_instance","count":2})",
                R"({"instance":"x","holder":"launch_instance","next":"snapshot_instance","count":1})",
                R"({"instance":"x","holder":"snapshot_instance","next":"","count":0})",
            }));
}

// Only so many jobs wait for one instance: one more is refused at once, naming the instance, and
// holds nothing; those in line go on once the instance is let go, and then no job is left counted.
TEST_F(FilesLockTest, AJobBeyondTheMostThatMayWaitIsRefusedAtOnce) {
  Instance survival;
  survival.id = "x";
  survival.name = "Survival";
  save_instance(survival);
  FilesLock held = lock_instance_files("x");
  const auto count = [&] {
    const auto all = events.named("instance-waits");
    return all.empty() ? size_t(0) : all.back().payload.value("count", size_t(0));
  };
  std::vector<std::future<bool>> in_line;
  for (size_t i = 0; i < kMostWaiting; ++i)
    in_line.push_back(std::async(std::launch::async, [] { return lock_instance_files("x").owns_lock(); }));
  const bool all_in_line = eventually([&] { return count() == kMostWaiting; }, std::chrono::seconds(20));

  auto beyond = std::async(std::launch::async, [] {
    try {
      return "taken: " + std::to_string(lock_instance_files("x").owns_lock());
    } catch (const PlainError& e) {
      return e.text();
    }
  });
  const bool answered =
      eventually([&] { return beyond.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                 std::chrono::seconds(10));
  held.unlock();  // a failed check leaves nothing waiting behind it
  EXPECT_TRUE(all_in_line) << count() << " jobs wait";
  EXPECT_TRUE(answered) << "the job beyond them waited too";
  EXPECT_EQ(beyond.get(),
            "Na instanci „Survival“ už čeká 32 úloh, víc jich čekat nemůže. Zkus to znovu, až "
            "některé skončí.");
  for (auto& job : in_line) EXPECT_TRUE(job.get());
  EXPECT_NO_THROW(InstanceJobsHeldOff{}) << "a job is still counted as holding or waiting";
}

}  // namespace
}  // namespace cv::test
