// The memory a call adds at its peak: the process's high-water mark during the call (reset just
// before it through /proc/self/clear_refs) less the resident size at that moment.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "bench_util.hpp"

namespace cv::bench {

// kB from /proc/self/status.
inline long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

// Runs `fn` and returns (wall seconds, MB added at peak over the resident size before it).
template <class F>
std::pair<double, double> measure(F&& fn) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // resets the high-water mark
  const long before = status_kb("VmRSS");
  const auto t0 = Clock::now();
  fn();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  return {wall, std::max(0.0, double(status_kb("VmHWM") - before) / 1024.0)};
}

}  // namespace cv::bench
