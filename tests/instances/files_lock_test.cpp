// The instance's files lock: a job takes it again on its own thread (the fixer inside content
// updates) without waiting, finishing nothing the second time, and only the job's outermost hold
// lets another thread's job in. A job that must wait is shown to the page at once, with the job it
// waits for, until the wait ends.
#include "instances/files_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/runtime.hpp"
#include "core/services.hpp"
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

// Two jobs wait behind a restore: the page hears of each as it begins to wait, with the restore as
// what they wait for; when the restore ends, the one that goes on is what the other waits for, and
// when that one has gone on too, no job waits.
TEST_F(FilesLockTest, TheWaitsForAnInstanceAreSentWithTheJobTheyWaitFor) {
  const LogLines log;
  const ScopedJob restore("restore_backup");
  FilesLock held = lock_instance_files("x");
  const auto waits = [&] { return events.named("instance-waits"); };
  const auto waiter = [](const char* job) {
    return std::async(std::launch::async, [job] {
      const ScopedJob named(job);
      return lock_instance_files("x").owns_lock();
    });
  };
  auto toggle = waiter("toggle_content");
  ASSERT_TRUE(eventually([&] { return waits().size() == 1; }));
  auto play = waiter("launch_instance");
  ASSERT_TRUE(eventually([&] { return waits().size() == 2; }));
  EXPECT_EQ(dump_compact(waits()[0].payload),
            R"({"instance":"x","holder":"restore_backup","waiting":["toggle_content"]})");
  EXPECT_EQ(dump_compact(waits()[1].payload),
            R"({"instance":"x","holder":"restore_backup","waiting":["toggle_content","launch_instance"]})");
  EXPECT_NE(log.all().find("waiting for another job that changes the files of x (launch_instance waits for "
                           "restore_backup)"),
            std::string::npos)
      << log.all();

  held.unlock();
  EXPECT_TRUE(toggle.get() && play.get());
  const auto all = waits();
  ASSERT_EQ(all.size(), 4u);
  const OrderedJson& next = all[2].payload;  // the first of the two to go on holds the instance
  const OrderedJson& last = all[3].payload;
  EXPECT_NE(next["holder"], last["holder"]);
  EXPECT_EQ(next["waiting"], OrderedJson::array({last["holder"]}));
  EXPECT_EQ(last["waiting"], OrderedJson::array());
}

}  // namespace
}  // namespace cv::test
