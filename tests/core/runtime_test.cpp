#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logger/log.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

// Waits until `count` calls arrived, then lets them all go.
class Gate {
 public:
  explicit Gate(int count) : count_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mu_);
    if (--count_ == 0) cv_.notify_all();
    cv_.wait(lock, [&] { return count_ <= 0; });
  }
  void arrive() {
    std::lock_guard lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_;
};

TEST(Runtime, TasksNeverWaitBehindBlockedTasks) {
  // More simultaneously blocked tasks than CPUs: this only finishes when the pool grows.
  const int n = int(std::thread::hardware_concurrency()) * 2 + 4;
  // Shared ownership: the workers may still be leaving the gate when the test ends.
  auto gate = std::make_shared<Gate>(n);
  auto mu = std::make_shared<std::mutex>();
  auto threads = std::make_shared<std::set<std::thread::id>>();
  for (int i = 0; i < n; ++i)
    spawn_task([=] {
      {
        std::lock_guard lock(*mu);
        threads->insert(std::this_thread::get_id());
      }
      gate->arrive_and_wait();
    });
  gate->wait_all();
  std::lock_guard lock(*mu);
  EXPECT_EQ(int(threads->size()), n);
  EXPECT_EQ(threads->count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, AThrowingJobIsLoggedAndThePoolsGoOn) {
  cv::test::LogHome log_home;
  auto failures = std::make_shared<Gate>(2);
  log::set_capture([failures](const std::string& line) {
    if (line.find("task failed") != std::string::npos) failures->arrive();
  });
  spawn_blocking([] { throw std::runtime_error("failed job"); });
  spawn_task([] { throw 42; });
  failures->wait_all();
  log::set_capture(nullptr);

  auto gate = std::make_shared<Gate>(2);
  spawn_blocking([gate] { gate->arrive_and_wait(); });
  spawn_task([gate] { gate->arrive_and_wait(); });
  gate->wait_all();
}

// Every worker of the blocking pool waits for another job (an instance's files): the pool starts
// others in their place, so short work still runs; the waits then end and the work goes on.
TEST(Runtime, WorkersWaitingForAnotherJobLeaveTheirPlacesToNewOnes) {
  const int n = int(blocking_pool_size());
  auto waiting = std::make_shared<Gate>(n);
  auto wait_over = std::make_shared<Gate>(1);
  auto finished = std::make_shared<Gate>(n + 1);
  for (int i = 0; i < n; ++i)
    spawn_blocking([=] {
      {
        const BlockingWait wait;
        waiting->arrive();
        wait_over->wait_all();
      }
      finished->arrive();
    });
  waiting->wait_all();
  auto short_work = std::make_shared<std::promise<void>>();
  auto ran = short_work->get_future();
  spawn_blocking([=] {
    short_work->set_value();
    finished->arrive();
  });
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "short work waited behind " << n << " workers that wait for other jobs";
  wait_over->arrive();
  finished->wait_all();
}

// Work handed to either pool carries the name of the job that handed it, and a worker keeps no
// name from one piece of work to the next.
TEST(Runtime, WorkCarriesTheNameOfTheJobThatHandedIt) {
  auto names = std::make_shared<std::promise<std::vector<std::string>>>();
  auto got = names->get_future();
  {
    const ScopedJob job("restore_backup");
    spawn_task([names] {
      std::vector<std::string> seen{current_job()};
      auto inner = std::make_shared<std::promise<std::string>>();
      auto blocking = inner->get_future();
      spawn_blocking([inner] { inner->set_value(current_job()); });
      seen.push_back(blocking.get());
      names->set_value(seen);
    });
    EXPECT_EQ(current_job(), "restore_backup");
  }
  EXPECT_EQ(current_job(), "");
  EXPECT_EQ(got.get(), (std::vector<std::string>{"restore_backup", "restore_backup"}));
  // With no name given, the work has none, whatever the workers ran before.
  auto unnamed = std::make_shared<std::promise<std::string>>();
  auto later = unnamed->get_future();
  spawn_task([unnamed] { unnamed->set_value(current_job()); });
  EXPECT_EQ(later.get(), "");
}

}  // namespace
}  // namespace cv
