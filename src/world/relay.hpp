#pragma once
// The relay's host side and the byte pump both sides use. Internal to the world module; the
// public operations are in world.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "world/tcp.hpp"

namespace cv {
class InFlight;
}
namespace cv::net {
class WebSocket;
}

namespace cv::world {

// The relay's address: the service's origin as ws:// or wss:// followed by "/social/relay".
std::string relay_base();

// World ids travel in REST paths and relay queries: letters, digits, "-" and "_", at most 64.
bool is_world_id(std::string_view id);

// The three relay addresses. Every value is percent-encoded, so no token or id can add or change
// a query parameter.
std::string relay_control_url(const std::string& token, const std::string& world);
std::string relay_data_url(const std::string& token, const std::string& conn);
std::string relay_join_url(const std::string& token, const std::string& world);

// Links (sockets, listeners) that one call ends at once, under a generation that the call moves
// on: a link made for an older generation is not kept, so none made while they end outlives it.
class LinkSet {
 public:
  uint64_t generation() const { return generation_.load(); }
  bool current(uint64_t generation) const { return generation_.load() == generation; }
  // Moves the generation on and runs the cancel of every link kept. Returns the new generation.
  uint64_t end_all();

  // Keeps `cancel` in the set until it goes out of scope; not kept (`live()` false) when the set
  // has moved past `generation`. A cancel may still run after the link went (it was taken out
  // just before), so it holds what it ends.
  class Link {
   public:
    Link(LinkSet& set, uint64_t generation, std::function<void()> cancel);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    bool live() const { return key_.has_value(); }

   private:
    LinkSet& set_;
    std::optional<uint64_t> key_;
  };

 private:
  std::atomic<uint64_t> generation_{0};
  std::mutex mutex_;
  uint64_t next_key_ = 0;
  std::map<uint64_t, std::function<void()>> cancels_;
};

// Copies bytes both ways until one direction ends: each binary message to the TCP stream, each
// TCP read (up to 32768 bytes) as one binary message. The websocket ending half-closes the
// stream; the stream ending closes the websocket with a close frame.
void pump_ws_tcp(net::WebSocket& ws, TcpStream& tcp);

// The hosting generation: moved on by every stop and every new hosting; a host session whose
// value differs is obsolete and ends.
uint64_t world_host_generation();
// Moves the generation on and ends every link of the hosting (the control socket and the guest
// pipes' relay connections, also ones still being opened) at once. Returns the new value.
uint64_t advance_host_generation();

// The hosting's tasks (the host session and the guest pipes it opens), counted so that one can
// wait for them after a stop. Never destroyed: a task may still end while the process exits.
InFlight& hosting_tasks();

// The host's control connection: announces guests, reconnects after 2, 4, 8, 16, 30, 30, ... s
// (through the program's clock, so tests record the waits) until the generation moves on.
void relay_host_session(const std::string& token, const std::string& world, uint16_t lan_port,
                        uint64_t generation);
// One announced guest: the relay's data connection piped to the LAN port.
void relay_pipe_connection(const std::string& token, const std::string& conn, uint16_t lan_port,
                           uint64_t generation);

// Test seam: how long the control connection waits for a message before it looks at the
// generation again (2 s); returns the previous value.
std::chrono::milliseconds set_relay_quiet_interval(std::chrono::milliseconds interval);

// Test seam: how long a joined world's listener waits for the game's next connection before it
// closes (30 minutes); returns the previous value.
std::chrono::milliseconds set_join_idle_limit(std::chrono::milliseconds limit);

}  // namespace cv::world
