#include "core/runtime.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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
// worker: a new thread starts whenever none is idle; idle threads leave after a while, and at once
// beyond the few kept for the next tasks, so a burst of short tasks leaves no crowd behind.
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
        if (idle_ >= kMostIdle) {
          --workers_;
          return;
        }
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

  static constexpr size_t kMostIdle = 16;

  size_t idle_ = 0;
  size_t workers_ = 0;
};

// A fixed set of workers, sized to the CPUs. A worker that waits for another job (BlockingWait)
// is not counted: the pool starts another in its place, and one left over once the wait ends
// leaves when no task is queued.
class BlockingPool : WorkQueue {
 public:
  BlockingPool() : size_(std::max(2u, usable_cpus())) {  // at least two: one long job leaves room
    std::lock_guard lock(mu_);
    for (unsigned i = 0; i < size_; ++i) start_worker();
  }

  unsigned size() const { return size_; }

  void spawn(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

  void begin_wait() {
    {
      std::lock_guard lock(mu_);
      ++waiting_;
      if (workers_ - waiting_ >= size_) return;
      ++workers_;  // counted before it starts, so that no other wait starts one for the same place
    }
    // Started outside the lock: the other workers take their tasks meanwhile.
    try {
      std::thread(&BlockingPool::work, this).detach();
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(mu_);
        --workers_;
      }
      // No thread to be had: the others go on with one worker fewer until the wait ends.
      log::warn("corvane_client_lib", "could not start a worker in place of a waiting one: {}", e.what());
    }
  }

  void end_wait() {
    {
      std::lock_guard lock(mu_);
      --waiting_;
      if (!surplus()) return;
    }
    cv_.notify_all();
  }

 private:
  // Called with `mu_` held.
  void start_worker() {
    std::thread(&BlockingPool::work, this).detach();
    ++workers_;
  }
  bool surplus() const { return workers_ - waiting_ > size_; }

  void work();

  const unsigned size_;
  unsigned workers_ = 0;  // threads of the pool
  unsigned waiting_ = 0;  // of them, those waiting for another job
};

// The pool whose worker this thread is, if any.
thread_local BlockingPool* own_pool = nullptr;
// Whether this thread is inside a BlockingWait already: nested waits count once.
thread_local bool in_wait = false;
// The calling thread's job (current_job).
thread_local std::string job_name;

void BlockingPool::work() {
  own_pool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || surplus(); });
    // A worker left over leaves only with nothing to do, so no task waits for one to wake.
    if (queue_.empty()) {
      --workers_;
      return;
    }
    run_front(lock);
  }
}

// The work as handed over, under the name of the job that handed it.
std::function<void()> carrying_job(std::function<void()> fn) {
  if (job_name.empty()) return fn;
  return [job = job_name, fn = std::move(fn)]() mutable {
    const ScopedJob named(std::move(job));
    fn();
  };
}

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

void spawn_task(std::function<void()> fn) { task_pool().spawn(carrying_job(std::move(fn))); }
void spawn_blocking(std::function<void()> fn) { blocking_pool().spawn(carrying_job(std::move(fn))); }
unsigned blocking_pool_size() { return blocking_pool().size(); }

BlockingWait::BlockingWait() {
  if (!own_pool || in_wait) return;
  own_pool->begin_wait();
  in_wait = counted_ = true;
}

BlockingWait::~BlockingWait() {
  if (!counted_) return;
  in_wait = false;
  own_pool->end_wait();
}

const std::string& current_job() { return job_name; }

ScopedJob::ScopedJob(std::string name) : before_(std::exchange(job_name, std::move(name))) {}
ScopedJob::~ScopedJob() { job_name = std::move(before_); }

}  // namespace cv
