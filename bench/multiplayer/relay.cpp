// The world relay beside a direct loopback TCP pair. A guest connection on the joined world's
// local port carries (1) 100 MB one way to the host's LAN server, and (2) 2,000 round trips of
// 100-byte messages echoed by the LAN server; the same two runs go over a plain loopback TCP pair.
// Prints throughput (MB/s) and round-trip p50/p99 for both, and the relay's share of each.
// The fake relay forwards plain websocket frames on 127.0.0.1 (no TLS).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/bench_util.hpp"
#include "social/state.hpp"
#include "support/fake_social.hpp"
#include "support/test_support.hpp"
#include "world/tcp.hpp"
#include "world/world.hpp"

namespace {

using cv::bench::Clock;
using cv::world::TcpListener;
using cv::world::TcpStream;

constexpr size_t kBulk = 100u * 1000 * 1000;
constexpr int kRoundTrips = 2000;
constexpr size_t kMessage = 100;

// The LAN server: every accepted connection either echoes or swallows and answers one byte
// once `kBulk` bytes arrived.
class Lan {
 public:
  explicit Lan(bool echo) : listener_(TcpListener::bind_loopback()), echo_(echo) {
    thread_ = std::thread([this] {
      while (!over_) {
        auto s = listener_.accept(std::chrono::milliseconds(50));
        if (!s) continue;
        auto c = std::make_shared<TcpStream>(std::move(*s));
        c->set_nodelay();
        conns_.emplace_back([this, c] { serve(*c); });
      }
    });
  }
  ~Lan() {
    over_ = true;
    thread_.join();
    for (auto& t : conns_) t.join();
  }
  uint16_t port() const { return listener_.port(); }

 private:
  void serve(TcpStream& c) {
    std::vector<char> buf(65536);
    size_t total = 0;
    try {
      for (size_t n; (n = c.read_some(buf.data(), buf.size())) > 0;) {
        if (echo_) {
          c.write_all(std::string_view(buf.data(), n));
        } else if ((total += n) >= kBulk) {
          c.write_all("k");
          total = 0;
        }
      }
    } catch (...) {
    }
  }
  TcpListener listener_;
  bool echo_;
  std::atomic<bool> over_{false};
  std::vector<std::thread> conns_;
  std::thread thread_;
};

void read_exactly(TcpStream& s, char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t k = s.read_some(out + got, n - got);
    if (k == 0) throw std::runtime_error("early eof");
    got += k;
  }
}

double bulk_mb_per_s(TcpStream& s) {
  std::string chunk(1 << 20, '\0');
  cv::bench::Rng{7}.fill(chunk);
  const auto t0 = Clock::now();
  for (size_t sent = 0; sent < kBulk; sent += chunk.size())
    s.write_all(std::string_view(chunk).substr(0, std::min(chunk.size(), kBulk - sent)));
  char ack;
  read_exactly(s, &ack, 1);
  return double(kBulk) / 1e6 / cv::bench::seconds(Clock::now() - t0);
}

struct Percentiles {
  double p50, p99;
};

Percentiles round_trips(TcpStream& s) {
  s.set_nodelay();
  std::string msg(kMessage, 'x');
  std::vector<char> back(kMessage);
  std::vector<double> us;
  for (int i = 0; i < kRoundTrips + 100; ++i) {
    const auto t0 = Clock::now();
    s.write_all(msg);
    read_exactly(s, back.data(), back.size());
    if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// A fresh connection for each run: through the relay (a joined world's port) or straight to the LAN.
TcpStream open(uint16_t port) { return cv::world::tcp_connect_loopback(port, std::chrono::seconds(10)); }

}  // namespace

int main() {
  cv::test::IsolatedHome home;
  cv::test::FakeSocial fake;
  cv::test::EndpointOverride social("SOCIAL", fake.front_url());
  fake.add_user("Host", "u-host");
  cv::social::install_social_session({fake.issue_token("Host"), "u-host", "Host"});

  Lan sink(false), echo(true);
  try {
    // One hosted world per LAN server, each joined once; every run opens its own game connection.
    const std::string bulk_world = cv::world::host_world("Bulk", "1.21.4", "fabric", sink.port())["id"];
    const auto bulk_control = fake.relay_control(bulk_world);
    if (!bulk_control) throw std::runtime_error("the host never reached the relay");
    const uint16_t bulk_port = cv::world::join_world(bulk_world);
    auto relay_bulk = open(bulk_port);
    const double relay_mbs = bulk_mb_per_s(relay_bulk);
    auto direct_bulk = open(sink.port());
    const double direct_mbs = bulk_mb_per_s(direct_bulk);

    const std::string echo_world = cv::world::host_world("Echo", "1.21.4", "fabric", echo.port())["id"];
    // The fake gives every world the same id: wait for the new host's control socket.
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto c = fake.relay_control(echo_world, std::chrono::milliseconds(10));
      if (c && c != bulk_control) break;
      if (Clock::now() > until) throw std::runtime_error("the host never reached the relay");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto relay_echo = open(cv::world::join_world(echo_world));
    const Percentiles relay_rt = round_trips(relay_echo);
    auto direct_echo = open(echo.port());
    const Percentiles direct_rt = round_trips(direct_echo);

    std::printf("relay throughput, 100 MB guest to host: %.1f MB/s (direct loopback TCP %.1f MB/s, %.1f%%)\n",
                relay_mbs, direct_mbs, 100.0 * relay_mbs / direct_mbs);
    std::printf(
        "relay round trip, 100-byte messages x %d: p50 %.1f us, p99 %.1f us "
        "(direct loopback TCP p50 %.1f us, p99 %.1f us)\n",
        kRoundTrips, relay_rt.p50, relay_rt.p99, direct_rt.p50, direct_rt.p99);
    relay_bulk.shutdown_both();
    direct_bulk.shutdown_both();
    relay_echo.shutdown_both();
    direct_echo.shutdown_both();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_relay failed: %s\n", e.what());
    cv::world::stop_hosting_world();
    return 1;
  }
  cv::world::stop_hosting_world();
  return 0;
}
