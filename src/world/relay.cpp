#include "world/relay.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/in_flight.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "logger/log.hpp"
#include "net/websocket.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "social/presence.hpp"
#include "world/world.hpp"

namespace cv::world {
namespace {

constexpr auto kFirstDelay = std::chrono::milliseconds(2000);
constexpr auto kLongestDelay = std::chrono::milliseconds(30000);
constexpr size_t kPumpBuffer = 32768;
// The LAN server is on this machine: a connect that takes longer than this is not coming.
constexpr auto kLanConnectTimeout = std::chrono::seconds(10);
// How long a pump whose relay side ended waits for the game to close its side.
constexpr auto kLinger = std::chrono::seconds(2);

std::atomic<int64_t> g_quiet_ms{2000};

// What stopping the hosting must end at once: the control socket and every guest pipe.
LinkSet& host_links() {
  static LinkSet* links = new LinkSet();  // outlives every task
  return *links;
}

bool current(uint64_t generation) { return host_links().current(generation); }

std::string enc(const std::string& value) { return text::percent_encode(value); }

// One control message: every "open" starts a guest pipe; anything else is ignored.
void on_control_text(const std::string& text, const std::string& token, uint16_t port, uint64_t generation) {
  Json msg;
  try {
    msg = Json::parse(text);
  } catch (...) {
    return;
  }
  if (!msg.is_object() || !msg.contains("type") || msg["type"] != "open") return;
  std::string conn;
  if (msg.contains("conn") && msg["conn"].is_string()) conn = msg["conn"].get<std::string>();
  if (msg.contains("guest") && msg["guest"].is_object()) {
    const Json& guest = msg["guest"];
    if (guest.contains("offline") && guest["offline"].is_boolean() && guest["offline"].get<bool>() &&
        guest.contains("name") && guest["name"].is_string()) {
      const std::string name = guest["name"].get<std::string>();
      {
        auto& guests = offline_guests();
        std::lock_guard lock(guests.mutex);
        guests.names[text::to_lower(name)] = monotonic_now();
      }
      log::info("world", "world: offline player {} is joining", name);
    }
  }
  hosting_tasks().start(
      spawn_task, [token, conn, port, generation] { relay_pipe_connection(token, conn, port, generation); });
}

}  // namespace

std::string relay_base() { return social::social_ws_origin() + "/social/relay"; }

bool is_world_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string relay_control_url(const std::string& token, const std::string& world) {
  return relay_base() + "/host?token=" + enc(token) + "&world=" + enc(world);
}

std::string relay_data_url(const std::string& token, const std::string& conn) {
  return relay_base() + "/data?token=" + enc(token) + "&conn=" + enc(conn);
}

std::string relay_join_url(const std::string& token, const std::string& world) {
  return relay_base() + "/join?token=" + enc(token) + "&world=" + enc(world);
}

void pump_ws_tcp(net::WebSocket& ws, TcpStream& tcp) {
  tcp.set_nodelay();
  std::atomic<bool> finished{false};
  std::mutex mu;
  std::condition_variable cv;
  bool upstream_done = false;
  // TCP to websocket, on a thread of its own.
  std::thread upstream([&] {
    std::vector<char> buffer(kPumpBuffer);
    bool relay_gone = false;
    try {
      for (;;) {
        const size_t n = tcp.read_some(buffer.data(), buffer.size());
        if (n == 0) break;
        if (relay_gone || finished.load()) continue;  // what the game still sends is dropped
        try {
          ws.send_binary(std::string_view(buffer.data(), n));
        } catch (...) {
          // The relay side is gone. The other direction ends the game's side as for a relay
          // that closed: the end of stream first, so the game never sees a bare reset.
          relay_gone = true;
          ws.cancel();
        }
      }
    } catch (...) {
      // A read failure ends this direction like the end of the stream.
    }
    if (!finished.exchange(true)) ws.close();
    ws.cancel();  // wakes the other direction
    std::lock_guard lock(mu);
    upstream_done = true;
    cv.notify_all();
  });
  // Websocket to TCP, here.
  try {
    for (;;) {
      auto m = ws.read();
      if (!m) continue;
      if (m->kind == net::WsMessage::Kind::Binary) {
        tcp.write_all(m->data);
      } else if (m->kind == net::WsMessage::Kind::Close || m->kind == net::WsMessage::Kind::End) {
        break;
      }
    }
  } catch (...) {
    // A receive or write failure ends this direction.
  }
  if (!finished.exchange(true)) {
    tcp.shutdown_write();
    // Closing a socket with unread bytes resets it, and a reset can overtake the bytes and the
    // end of stream still on their way to the game: let the game see the end and close first.
    std::unique_lock lock(mu);
    cv.wait_for(lock, kLinger, [&] { return upstream_done; });
  }
  tcp.shutdown_read();  // wakes the other direction
  upstream.join();
}

InFlight& hosting_tasks() {
  static InFlight* tasks = new InFlight;
  return *tasks;
}

uint64_t LinkSet::end_all() {
  std::map<uint64_t, std::function<void()>> cancels;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_.fetch_add(1) + 1;
    cancels.swap(cancels_);
  }
  for (auto& [key, cancel] : cancels) cancel();
  return generation;
}

LinkSet::Link::Link(LinkSet& set, uint64_t generation, std::function<void()> cancel) : set_(set) {
  std::lock_guard lock(set_.mutex_);
  if (set_.generation_.load() != generation) return;
  key_ = ++set_.next_key_;
  set_.cancels_.emplace(*key_, std::move(cancel));
}

LinkSet::Link::~Link() {
  if (!key_) return;
  std::lock_guard lock(set_.mutex_);
  set_.cancels_.erase(*key_);
}

uint64_t world_host_generation() { return host_links().generation(); }

uint64_t advance_host_generation() { return host_links().end_all(); }

std::chrono::milliseconds set_relay_quiet_interval(std::chrono::milliseconds interval) {
  return std::chrono::milliseconds(g_quiet_ms.exchange(interval.count()));
}

void relay_host_session(const std::string& token, const std::string& world, uint16_t port,
                        uint64_t generation) {
  auto delay = kFirstDelay;
  for (;;) {
    if (!current(generation)) return;
    try {
      // A stop gives up the connection, also while it is being opened.
      auto relay = std::make_shared<net::WsCanceller>();
      const LinkSet::Link link(host_links(), generation, [relay] { relay->cancel(); });
      if (!link.live()) return;
      net::WebSocketOptions options;
      options.canceller = relay;
      auto ws = std::make_shared<net::WebSocket>(relay_control_url(token, world), std::move(options));
      for (;;) {
        auto m = ws->read(std::chrono::milliseconds(g_quiet_ms.load()));
        if (!m) {
          if (current(generation)) continue;
          ws->close();
          return;
        }
        if (m->kind == net::WsMessage::Kind::Text) {
          on_control_text(m->data, token, port, generation);
        } else if (m->kind == net::WsMessage::Kind::Close || m->kind == net::WsMessage::Kind::End) {
          break;
        }
      }
    } catch (...) {
      // A stop cancels the socket: that is no lost connection. Error texts of the websocket
      // client never carry the address, so the token stays out of the log.
      if (!current(generation)) return;
      log::warn("world", "world: control connection lost: {}", current_error().text());
    }
    if (!current(generation)) return;
    sleep_for(delay);
    delay = std::min(delay * 2, kLongestDelay);
  }
}

void relay_pipe_connection(const std::string& token, const std::string& conn, uint16_t port,
                           uint64_t generation) {
  // A stop gives up the relay connection while it is being opened, too.
  auto relay = std::make_shared<net::WsCanceller>();
  const LinkSet::Link opening(host_links(), generation, [relay] { relay->cancel(); });
  if (!opening.live()) return;
  std::shared_ptr<net::WebSocket> ws;
  std::shared_ptr<TcpStream> tcp;
  try {
    net::WebSocketOptions options;
    options.canceller = relay;
    ws = std::make_shared<net::WebSocket>(relay_data_url(token, conn), std::move(options));
    tcp = std::make_shared<TcpStream>(tcp_connect_loopback(port, kLanConnectTimeout));
  } catch (...) {
    if (current(generation)) log::warn("world", "world: guest connection failed: {}", current_error().text());
    return;
  }
  const LinkSet::Link link(host_links(), generation, [ws, tcp] {
    ws->cancel();
    tcp->shutdown_both();
  });
  if (!link.live()) return;  // the hosting ended while this guest connected
  log::debug("world", "world: guest {} connected", conn);
  pump_ws_tcp(*ws, *tcp);
  log::debug("world", "world: guest {} left", conn);
}

}  // namespace cv::world
