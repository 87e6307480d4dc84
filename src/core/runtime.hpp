#pragma once
// The process-wide runtime. Asynchronous commands and long-lived tasks run as plain functions on
// the task pool; they may block on the network or files, so the pool grows on demand instead of
// queueing behind busy workers. File scans, archive work and external tools use the blocking pool.
#include <functional>
#include <string>

namespace cv {

// Runs `fn` on a worker of the task pool; never runs it inline.
void spawn_task(std::function<void()> fn);
// Runs `fn` on the blocking pool (a fixed set of workers sized to the CPU).
void spawn_blocking(std::function<void()> fn);
// How many workers the blocking pool keeps for its work.
unsigned blocking_pool_size();

// A wait of the calling thread that lasts as long as another job does (a lock an instance's job
// holds). On a worker of the blocking pool the pool starts another worker for its time, so the
// pool's fixed number stays free for short work (a listing, the music player's state); elsewhere
// it changes nothing. Surplus workers leave once the waits are over.
class BlockingWait {
 public:
  BlockingWait();
  ~BlockingWait();
  BlockingWait(const BlockingWait&) = delete;
  BlockingWait& operator=(const BlockingWait&) = delete;

 private:
  bool counted_ = false;
};

// The job the calling thread works for: a page command's name (the dispatcher sets it), or a name
// a job gives itself ("backup-on-exit"); empty when unknown. Work handed to either pool carries the
// name of the job that handed it, so a job made to wait can be told what it waits for.
const std::string& current_job();

// Names the calling thread's job for the life of the guard.
class ScopedJob {
 public:
  explicit ScopedJob(std::string name);
  ~ScopedJob();
  ScopedJob(const ScopedJob&) = delete;
  ScopedJob& operator=(const ScopedJob&) = delete;

 private:
  std::string before_;
};

}  // namespace cv
