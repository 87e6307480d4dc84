#include "platform/clock.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace cv {

namespace {

// The real clock is read without a lock; the lock and the copy are paid only while a test has a
// source installed.
std::atomic<bool> g_installed{false};
std::mutex g_mu;

// Never destroyed: task threads may read the clock while the process exits.
ClockSource& g_source() {
  static ClockSource* s = new ClockSource;
  return *s;
}

ClockSource installed() {
  std::lock_guard lock(g_mu);
  return g_source();
}

}  // namespace

std::chrono::system_clock::time_point wall_now() {
  if (g_installed.load(std::memory_order_acquire)) {
    if (auto s = installed(); s.wall) return s.wall();
  }
  return std::chrono::system_clock::now();
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(wall_now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point monotonic_now() {
  if (g_installed.load(std::memory_order_acquire)) {
    if (auto s = installed(); s.monotonic) return s.monotonic();
  }
  return std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::milliseconds d) {
  if (g_installed.load(std::memory_order_acquire)) {
    if (auto s = installed(); s.sleep) return s.sleep(d);
  }
  std::this_thread::sleep_for(d);
}

ClockSource set_clock_source(ClockSource source) {
  std::lock_guard lock(g_mu);
  const bool any = source.wall || source.monotonic || source.sleep;
  std::swap(g_source(), source);
  g_installed.store(any, std::memory_order_release);
  return source;
}

void reset_clock_source() { set_clock_source({}); }

}  // namespace cv
