// Latency of pushed social events: the fake service pushes 2,000 small JSON events over the
// presence socket (TLS, as in use) at 200 a second; each one's time from the fake's send to the
// "social-event" page event is taken. Prints the median, 95th and 99th percentiles and the worst
// (aim: 99th percentile under 50 ms). Usage: bench_social [events a second]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_util.hpp"
#include "core/events.hpp"
#include "social/presence.hpp"
#include "social/state.hpp"
#include "support/test_ca.hpp"
#include "support/test_support.hpp"
#include "support/ws_server.hpp"

namespace {

using cv::bench::Clock;
constexpr int kEvents = 2000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // Text that is no number reads as 0 and is raised to 1, so the division that gives the period
  // never divides by zero.
  const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  cv::test::IsolatedHome home;
  cv::test::TrustTestCa trust;
  cv::test::FakeWsServer server(cv::test::FakeWsServer::Tls::On);
  cv::test::EndpointOverride social("SOCIAL", server.http_url());

  // Both are at full size before the sink can run, so it writes by index and nothing is
  // reallocated. A slot of `seen` still at the clock's epoch means that event never arrived.
  std::vector<Clock::time_point> sent(kEvents), seen(kEvents);
  std::atomic<int> arrived{0};
  cv::set_event_sink([&](const std::string& name, const cv::OrderedJson& payload) {
    if (name != "social-event" || !payload.contains("seq")) return;
    const int i = payload["seq"].get<int>();
    if (i >= 0 && i < kEvents) seen[static_cast<size_t>(i)] = Clock::now();
    // Counted after the time is stored, so once the main thread reads the full count it also sees
    // the times written before it.
    ++arrived;
  });

  const uint64_t generation = cv::social::install_social_session({"bench-token", "u-1", "Bench"});
  std::thread task([&] { cv::social::run_presence({"bench-token", "u-1", "Bench"}, generation); });
  auto conn = server.next_connection();
  if (!conn || !conn->read()) {
    std::fprintf(stderr, "the presence socket did not connect\n");
    return 1;
  }

  // At the default rate of 200 this is 5,000,000 ns, so the 2,000 sends span about 10 s.
  const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
  const auto start = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    // Each deadline is reckoned from the start, so one late send does not push back those after
    // it.
    std::this_thread::sleep_until(start + i * period);
    const std::string text = R"({"message":{"body":"hello there","from":"u-2","id":)" + std::to_string(i) +
                             R"(,"kind":"text","to":"u-1"},"seq":)" + std::to_string(i) +
                             R"(,"type":"message"})";
    sent[static_cast<size_t>(i)] = Clock::now();
    conn->send_text(text);
  }
  // Waits at most about 5 s (500 x 10 ms) for stragglers, so a lost event cannot hang the run.
  for (int w = 0; w < 500 && arrived.load() < kEvents; ++w)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  cv::social::clear_social_session();
  task.join();
  // The sink refers to locals of this function, so it is taken out before they go.
  cv::clear_event_sink();

  std::vector<double> lat;
  for (int i = 0; i < kEvents; ++i) {
    if (seen[static_cast<size_t>(i)] != Clock::time_point{}) lat.push_back(ms(seen[i] - sent[i]));
  }
  if (lat.empty()) {
    std::fprintf(stderr, "no event arrived\n");
    return 1;
  }
  std::sort(lat.begin(), lat.end());
  // With 2,000 samples, p99 takes index 1980 of the sorted list; the min keeps p = 1 inside it.
  auto pct = [&](double p) { return lat[std::min(lat.size() - 1, static_cast<size_t>(p * lat.size()))]; };
  std::printf("pushed social events over wss: %zu of %d at %d/s\n", lat.size(), kEvents, rate);
  std::printf(
      "send -> social-event latency: median %.3f ms, p95 %.3f ms, p99 %.3f ms, worst %.3f ms (aim: p99 < 50 "
      "ms)\n",
      pct(0.5), pct(0.95), pct(0.99), lat.back());
  // Lost events are absent from the percentiles, so the exit status reports them.
  return lat.size() == static_cast<size_t>(kEvents) ? 0 : 1;
}
