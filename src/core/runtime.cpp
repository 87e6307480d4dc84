#include "core/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "logger/log.hpp"
#include "platform/cpus.hpp"

namespace cv {

namespace {

void run_guarded(std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::error("corvane_client_lib", "task failed: {}", e.what());
  } catch (...) {
    log::error("corvane_client_lib", "task failed");
  }
}

// The queue both pools share: workers take tasks in order and run each outside the lock.
class WorkQueue {
 protected:
  // Runs the front task; called with `lock` held and the queue not empty, returns with it held.
  void run_front(std::unique_lock<std::mutex>& lock) {
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(fn);
    fn = nullptr;
    lock.lock();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// Tasks may block on the network or files for a long time, so a task never waits behind a busy
// worker: a new thread starts whenever none is idle; idle threads leave after a while.
class TaskPool : WorkQueue {
 public:
  void spawn(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    if (queue_.size() <= idle_) {
      cv_.notify_one();
      return;
    }
    try {
      std::thread(&TaskPool::work, this).detach();
      ++workers_;
    } catch (const std::system_error&) {
      // No thread to be had: a running worker picks the task up when it is free.
      if (workers_ == 0) {
        queue_.pop_back();
        throw;
      }
    }
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); });
        --idle_;
        if (!woke) {
          --workers_;
          return;
        }
      }
      run_front(lock);
    }
  }

  size_t idle_ = 0;
  size_t workers_ = 0;
};

class BlockingPool : WorkQueue {
 public:
  BlockingPool() {
    // At least two, so that one long job (a world backup) leaves room for short ones.
    const unsigned n = std::max(2u, usable_cpus());
    for (unsigned i = 0; i < n; ++i) std::thread(&BlockingPool::work, this).detach();
  }

  void spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      run_front(lock);
    }
  }
};

// Both pools are never destroyed, so detached workers outlive static destruction safely.
TaskPool& task_pool() {
  static TaskPool* p = new TaskPool;
  return *p;
}
BlockingPool& blocking_pool() {
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

void spawn_task(std::function<void()> fn) { task_pool().spawn(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking_pool().spawn(std::move(fn)); }

}  // namespace cv
