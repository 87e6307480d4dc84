#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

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

}  // namespace
}  // namespace cv
