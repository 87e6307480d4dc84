/*
 * Supplies time and sleeping to the sign-in code. Every call takes a copy of the replaceable
 * function set and uses its member if one is set, otherwise the real clock.
 */
#include "auth/clock.hpp"

#include <mutex>
#include <thread>

namespace cv::auth {

namespace {
std::mutex g_mu;
Clock g_clock;

// Returns a copy so that the lock is released before a replacement runs; one that sleeps or calls
// set_clock would otherwise block.
Clock current() {
  std::lock_guard lock(g_mu);
  return g_clock;
}
}  // namespace

int64_t unix_now() {
  if (auto c = current(); c.unix_seconds) return c.unix_seconds();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::chrono::steady_clock::time_point monotonic_now() {
  if (auto c = current(); c.monotonic) return c.monotonic();
  return std::chrono::steady_clock::now();
}

void sleep_for(std::chrono::milliseconds d) {
  if (auto c = current(); c.sleep) return c.sleep(d);
  std::this_thread::sleep_for(d);
}

void set_clock(Clock clock) {
  std::lock_guard lock(g_mu);
  g_clock = std::move(clock);
}

void reset_clock() { set_clock({}); }

}  // namespace cv::auth
