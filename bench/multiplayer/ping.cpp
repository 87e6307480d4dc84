// Parallel server pings, as the servers page sends them: 50 pings at once, each a task of the
// shared runtime, against one fake status server that answers every status request after one
// simulated round trip. Prints the median total over rounds (aim: about one round trip, not 50).
// Usage: bench_ping [round trip ms] [pings]
#include "servers/ping.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "core/runtime.hpp"
#include "support/status_server.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono;
  const int rtt_ms = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const int kPings = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  constexpr int kRounds = 7;
  cv::test::IsolatedHome home;
  cv::test::FakeStatusServer server;
  server.set_answer_delay(milliseconds(rtt_ms));

  std::atomic<int> failed{0};
  auto round = [&] {
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;
    for (int i = 0; i < kPings; ++i) {
      cv::spawn_task([&] {
        try {
          (void)cv::servers::ping_server(server.address());
        } catch (...) {
          ++failed;
        }
        std::lock_guard lock(mu);
        if (++done == kPings) cv.notify_one();
      });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done == kPings; });
  };
  round();  // warm the task pool
  const double total = cv::bench::median_seconds(kRounds, round) * 1000.0;
  std::printf(
      "ping: %d parallel pings, fake round trip %d ms: %.1f ms in total (%.2f round trips; median of %d)%s\n",
      kPings, rtt_ms, total, total / rtt_ms, kRounds, failed ? " SOME FAILED" : "");
  return failed ? 1 : 0;
}
