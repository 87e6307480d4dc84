// Figures for the shared foundation: log sink throughput, JSON reading speed against nlohmann's own
// parser, and settings reads under contention. Prints its figures; asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "logger/log.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the clock before the first thread is created and stops it after the last join, so thread
// startup and the slowest thread both count. Each thread runs its own copy of `fn`; whatever a
// lambda captured by reference is still shared.
template <class F>
double run_threads(int threads, F&& fn) {
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(fn);
  for (auto& th : pool) th.join();
  return seconds_since(start);
}

void bench_log(const cv::test::TempDir& dir) {
  cv::test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  cv::log::reset_file_for_tests();
  // Standard error goes to /dev/null while measuring, so the terminal does not set the pace.
  int saved = ::dup(STDERR_FILENO);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, STDERR_FILENO);
  const int per_thread = 20000;
  // The single-thread case also goes through run_threads, so both figures carry the same kind of
  // startup cost.
  double one = run_threads(1, [&] {
    for (int i = 0; i < per_thread; ++i)
      cv::log::info("bench", "line {} of a typical length for a download", i);
  });
  double eight = run_threads(8, [&] {
    for (int i = 0; i < per_thread; ++i)
      cv::log::info("bench", "line {} of a typical length for a download", i);
  });
  ::dup2(saved, STDERR_FILENO);
  ::close(null);
  ::close(saved);
  cv::log::reset_file_for_tests();
  // Each thread logs its own 20,000 lines, so the second rate divides 160,000 lines by the wall
  // time of the whole group.
  std::printf("log sink: %.0f lines/s on 1 thread, %.0f lines/s on 8 threads\n", per_thread / one,
              8 * per_thread / eight);
}

void bench_json() {
  std::string text;
  try {
    text = cv::fs::read_file(CV_TEST_DATA_DIR "/minecraft/version_manifest_v2.json");
  } catch (...) {
    // A fixture that can't be read skips only the JSON figures; main goes on to the settings.
    std::printf("json: manifest fixture not found, skipped\n");
    return;
  }
  const int rounds = 20;
  auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)cv::parse_json(text);
  double ours = seconds_since(start);
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto v = nlohmann::json::parse(text);
    (void)v;
  }
  double theirs = seconds_since(start);
  // Decimal megabytes of input over all 20 rounds, to be divided by the time of a whole loop.
  double mb = double(text.size()) * rounds / 1e6;
  // The ratio is their time over ours: 1.0 s against 0.5 s prints 2.00, so above 1 means
  // parse_json is faster.
  std::printf(
      "json: parse_json %.1f MB/s, nlohmann::json::parse %.1f MB/s (ratio %.2f) on a %.0f KB manifest\n",
      mb / ours, mb / theirs, theirs / ours, text.size() / 1e3);
  // Parsed before the clock restarts. The dump rate below is still per megabyte of input text, not
  // of the output produced.
  auto value = cv::parse_json(text);
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) (void)cv::dump_pretty(value);
  std::printf("json: dump_pretty %.1f MB/s\n", mb / seconds_since(start));
}

void bench_settings() {
  cv::test::IsolatedHome home;
  (void)cv::current_settings();
  const int per_thread = 50000;
  // The settings were requested once above, so first-call work there stays out of the timed reads.
  double t = run_threads(8, [&] {
    for (int i = 0; i < per_thread; ++i) (void)cv::is_english();
  });
  std::printf("settings: %.0f reads/s across 8 threads\n", 8 * per_thread / t);
}

}  // namespace

int main() {
  cv::test::TempDir dir;
  bench_log(dir);
  bench_json();
  bench_settings();
  return 0;
}
