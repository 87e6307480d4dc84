// Small helpers the benchmarks share: a fixed random sequence, timing and a median of rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cv::bench {

using Clock = std::chrono::steady_clock;

// splitmix64: a fixed, portable sequence (the standard distributions are not).
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double unit() { return double(next() >> 11) / double(1ull << 53); }
  double log_uniform(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
  // Fills whole 8-byte words of `out`; incompressible data for stored blobs and hashed files.
  void fill(std::string& out) {
    for (size_t k = 0; k + 8 <= out.size(); k += 8) {
      const uint64_t v = next();
      std::memcpy(&out[k], &v, 8);
    }
  }
};

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double median_seconds(int rounds, F&& fn) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    fn();
    times.push_back(seconds(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace cv::bench
