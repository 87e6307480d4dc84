#pragma once
// Background work counted while it runs, so that what must outlive it (a test fixture's teardown,
// say) can wait until all of it has ended.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

namespace cv {

class InFlight {
 public:
  using Work = std::function<void()>;

  // Counts `work` and hands it to `start`, which runs it elsewhere (a pool task, a detached
  // thread). The count drops when the work ends, however it ends, or when `start` throws.
  void start(const std::function<void(Work)>& start, Work work) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    try {
      start([this, work = std::move(work)] {
        const Ends ends{this};
        work();
      });
    } catch (...) {
      end();
      throw;
    }
  }

  // Returns once no counted work runs.
  void wait() {
    std::unique_lock lock(mu_);
    done_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  struct Ends {
    InFlight* self;
    ~Ends() { self->end(); }
  };
  void end() {
    std::lock_guard lock(mu_);
    if (--running_ == 0) done_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
};

}  // namespace cv
