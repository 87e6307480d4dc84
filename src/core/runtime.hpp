#pragma once
// The process-wide runtime. Asynchronous commands and long-lived tasks run as plain functions on
// the task pool; they may block on the network or files, so the pool grows on demand instead of
// queueing behind busy workers. File scans, archive work and external tools use the blocking pool.
#include <functional>

namespace cv {

// Runs `fn` on a worker of the task pool; never runs it inline.
void spawn_task(std::function<void()> fn);
// Runs `fn` on the blocking pool (a fixed set of workers sized to the CPU).
void spawn_blocking(std::function<void()> fn);

}  // namespace cv
