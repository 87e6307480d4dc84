#pragma once
// The program's one clock: wall time, Unix seconds, monotonic time and sleeping. It lives at the
// bottom of the house so that the logger and every module above it read the same time, and a
// test replaces it in one place (ScopedClock) instead of one setter per module.
#include <chrono>
#include <cstdint>
#include <functional>

namespace cv {

// Current wall-clock time (UTC).
std::chrono::system_clock::time_point wall_now();
// Whole seconds since the Unix epoch, from wall_now().
int64_t unix_now();
// Monotonic time, for deadlines and durations.
std::chrono::steady_clock::time_point monotonic_now();
// Waits `d` (retry back-off, polling, pauses). Never sleep with std::this_thread directly where
// a test could want to skip or record the wait.
void sleep_for(std::chrono::milliseconds d);

// A replacement time source. Each empty member falls back to the real clock, so a test can
// replace only the sleep (to record back-off) or only the wall time (to age a cache).
struct ClockSource {
  std::function<std::chrono::system_clock::time_point()> wall;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Installs `source` for the whole process; returns the one it replaces. Readers on other threads
// see the new source from their next call; a call already under way finishes on its copy of the
// old one, so a source holds what it uses (shared state) rather than pointing into an object that
// may end first. Without an installed source the real clock costs no lock.
ClockSource set_clock_source(ClockSource source);
// Back to the real clock.
void reset_clock_source();

// Installs a source for its lifetime and restores the previous one afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(ClockSource source) : previous_(set_clock_source(std::move(source))) {}
  ~ScopedClock() { set_clock_source(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  ClockSource previous_;
};

}  // namespace cv
