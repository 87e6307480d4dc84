// The bridge under the in-game mod's load: 200 clients long-poll GET /events at once, one social
// event is stored, and each client's time from the store to its complete reply is the fan-out
// latency. Then the rate of GET /state requests, each on a new connection as the mod sends them,
// and the memory that a parked long-poll holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_util.hpp"
#include "../common/peak_memory.hpp"
#include "bridge/server.hpp"
#include "social/state.hpp"

namespace {

using cv::bench::Clock;
using namespace std::chrono_literals;

constexpr int kPolls = 200;
constexpr int kRounds = 20;
constexpr int kStateRequests = 3000;

// Returns a connected descriptor that the caller owns, or -1. If socket() itself failed, connect()
// on -1 fails too and takes the same way out.
int connect_to(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the request and reads until the server closes; the reply's bytes.
std::string finish(int fd, const std::string& request) {
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // An empty request sends nothing, so a caller that has already sent its own can use this just to
  // collect the reply. End of stream and a receive error both end the loop, so a broken connection
  // yields a partial or empty string; callers judge success by the text.
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

std::string get(const cv::BridgeInfo& info, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-corvane-secret: " + info.secret + "\r\n\r\n";
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  cv::bridge::BridgeServer server;
  const cv::BridgeInfo info = server.info();

  std::vector<double> latencies;
  std::vector<double> last_answers;
  double parked_kb = 0;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Taken anew each round, so that the polls ask only for what comes after the events of earlier
    // rounds and are not answered at once by an old one.
    const uint64_t seq = cv::social::social_events_after(0).counter;
    const std::string request = get(info, "/events?after=" + std::to_string(seq));
    // Sized before the threads start: each client writes only its own slot, and the slots are read
    // after the joins, so no lock is needed.
    std::vector<Clock::time_point> done(kPolls);
    std::vector<std::string> replies(kPolls);
    std::atomic<int> sent{0};
    const long rss_before = cv::bench::status_kb("VmRSS");
    std::vector<std::thread> clients;
    for (int i = 0; i < kPolls; ++i) {
      clients.emplace_back([&, i] {
        const int fd = connect_to(info.port);
        if (fd < 0) {
          // A failed connection counts as well, or the wait for kPolls would never end. Its reply
          // stays empty and is tallied as a failure below.
          ++sent;
          return;
        }
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        ++sent;
        replies[size_t(i)] = finish(fd, "");
        done[size_t(i)] = Clock::now();
      });
    }
    while (sent.load() < kPolls) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);  // every poll reaches its wait
    // Only the first round is measured: later ones can reuse memory the process already holds,
    // which would make the growth look too small.
    if (round == 0) parked_kb = double(cv::bench::status_kb("VmRSS") - rss_before) / kPolls;
    // Read before the emit, so the latency includes storing the event.
    const auto stored = Clock::now();
    cv::social::emit_social_event(cv::Json{{"type", "bench"}, {"round", round}});
    for (auto& c : clients) c.join();
    double last = 0;
    for (int i = 0; i < kPolls; ++i) {
      if (replies[size_t(i)].find("\"type\":\"bench\"") == std::string::npos) {
        // Skipping also keeps out the unset time of a client that never connected.
        ++failures;
        continue;
      }
      latencies.push_back(ms(done[size_t(i)] - stored));
      last = std::max(last, latencies.back());
    }
    last_answers.push_back(last);
  }
  std::sort(latencies.begin(), latencies.end());
  std::sort(last_answers.begin(), last_answers.end());
  // Needs sorted input. The index is truncated and capped at the last element: of 4000 samples,
  // 0.5 picks index 2000 and 0.99 picks 3960.
  auto pct = [&](double p) {
    return latencies.empty()
               ? 0.0
               : latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))];
  };
  std::printf("bridge long-poll fan-out: %d parked GET /events x %d rounds, %d without the event\n", kPolls,
              kRounds, failures);
  std::printf(
      "event stored -> reply complete: median %.2f ms, p99 %.2f ms, worst %.2f ms; last of %d per round: "
      "median %.2f "
      "ms (aim: under 50 ms)\n",
      pct(0.5), pct(0.99), latencies.empty() ? 0.0 : latencies.back(), kPolls,
      last_answers[last_answers.size() / 2]);
  std::printf("memory per parked long-poll (client threads included): %.0f kB\n", parked_kb);

  // Plain requests, one connection each, from 8 clients at once.
  constexpr int kClients = 8;
  const std::string state = get(info, "/state");
  std::atomic<int> bad{0};
  const auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      // 3000 / 8 gives 375 requests per client with no remainder; a client count that does not
      // divide evenly would send fewer than the total used for the rate.
      for (int i = 0; i < kStateRequests / kClients; ++i) {
        const int fd = connect_to(info.port);
        // The order matters: finish() must not run on a descriptor of -1.
        if (fd < 0 || finish(fd, state).find("200 OK") == std::string::npos) ++bad;
      }
    });
  }
  for (auto& c : clients) c.join();
  const double secs = cv::bench::seconds(Clock::now() - t0);
  std::printf("GET /state: %d requests from %d clients in %.2f s: %.0f requests/s (%d failed)\n",
              kStateRequests, kClients, secs, kStateRequests / secs, bad.load());
  // Only failed requests decide the exit status; missing the latency aim does not.
  return failures == 0 && bad.load() == 0 ? 0 : 1;
}
