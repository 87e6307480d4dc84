#pragma once
// The social fixture with the service's REST and sockets on one address (the relay needs both),
// a game LAN server stand-in that echoes, and helpers to wait for what background tasks do.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "social/fixture.hpp"
#include "support/test_support.hpp"
#include "world/relay.hpp"
#include "world/tcp.hpp"
#include "world/world.hpp"

namespace cv::test {

// Reads exactly `n` bytes (or what came before the end of the stream / 10 s).
inline std::string read_exactly(world::TcpStream& s, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n && s.wait_readable(std::chrono::seconds(10))) {
    const size_t got = s.read_some(buf, std::min(sizeof buf, n - out.size()));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// True when the peer ended the stream (a read gives 0 or fails) within 10 s.
inline bool sees_end(world::TcpStream& s) {
  char buf[4096];
  try {
    while (s.wait_readable(std::chrono::seconds(10))) {
      if (s.read_some(buf, sizeof buf) == 0) return true;
    }
  } catch (...) {
    return true;
  }
  return false;
}

// The game's LAN server: accepts connections and hands them to the test, or echoes them.
class LanServer {
 public:
  explicit LanServer(bool echo) : listener_(world::TcpListener::bind_loopback()), echo_(echo) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LanServer() {
    over_ = true;
    thread_.join();
    for (auto& c : conns_) c->shutdown_both();
    for (auto& t : echoes_) t.join();
  }
  uint16_t port() const { return listener_.port(); }
  // The next connection (not echoing servers only).
  std::shared_ptr<world::TcpStream> next(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::shared_ptr<world::TcpStream> c;
    eventually(
        [&] {
          std::lock_guard lock(mu_);
          if (taken_ < conns_.size()) c = conns_[taken_++];
          return c != nullptr;
        },
        limit);
    return c;
  }

 private:
  void serve() {
    while (!over_) {
      auto s = listener_.accept(std::chrono::milliseconds(50));
      if (!s) continue;
      auto c = std::make_shared<world::TcpStream>(std::move(*s));
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      if (echo_)
        echoes_.emplace_back([c] {
          char buf[65536];
          try {
            for (size_t n; (n = c->read_some(buf, sizeof buf)) > 0;) c->write_all(std::string_view(buf, n));
          } catch (...) {
          }
        });
    }
  }
  world::TcpListener listener_;
  bool echo_;
  std::atomic<bool> over_{false};
  std::mutex mu_;
  std::vector<std::shared_ptr<world::TcpStream>> conns_;
  size_t taken_ = 0;
  std::vector<std::thread> echoes_;
  std::thread thread_;
};

class WorldTest : public SocialTest {
 protected:
  WorldTest() {
    point({"SOCIAL"}, fake.front_url());
    world::register_services();
  }
  ~WorldTest() override {
    stop_hosting();
    std::lock_guard lock(world::offline_guests().mutex);
    world::offline_guests().names.clear();
  }
  // Stops the hosting and every join, and waits for the world's unregister task and every task of
  // the relay (the host's, the joins' and their pipes), which read the environment and the session
  // that the next case or the teardown changes.
  static void stop_hosting() {
    world::stop_hosting_world();
    world::end_world_joins();
    world::wait_for_world_unregisters();
    world::wait_for_world_hosting_tasks();
    world::wait_for_world_join_tasks();
  }
};

}  // namespace cv::test
