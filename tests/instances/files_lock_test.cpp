// The instance's files lock: a job takes it again on its own thread (the fixer inside content
// updates) without waiting, finishing nothing the second time, and only the job's outermost hold
// lets another thread's job in.
#include "instances/files_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/services.hpp"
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

}  // namespace
}  // namespace cv::test
