#pragma once
// Time for token expiry and sign-in polling, replaceable so that tests never wait for real.
#include <chrono>
#include <cstdint>
#include <functional>

namespace cv::auth {

struct Clock {
  std::function<int64_t()> unix_seconds;                             // UTC, whole seconds
  std::function<std::chrono::steady_clock::time_point()> monotonic;  // for deadlines
  std::function<void(std::chrono::milliseconds)> sleep;
};

int64_t unix_now();
std::chrono::steady_clock::time_point monotonic_now();
void sleep_for(std::chrono::milliseconds d);

// Test seam: empty members fall back to the real clock and sleep.
void set_clock(Clock clock);
void reset_clock();

}  // namespace cv::auth
