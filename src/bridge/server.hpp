#pragma once
// The local bridge: an HTTP/1.1 server on 127.0.0.1 through which the in-game mod talks to the
// running launcher. One request per connection, answered with JSON and closed; every request
// must carry the secret that the launch writes, with the port, into the game folder, and come
// from a process of the launcher's own user (loopback is shared by every user of the machine):
// a connection whose peer's owner the kernel names as another user, or can no longer name
// because the peer has closed its socket, is closed unread.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/services.hpp"
#include "platform/tcp_owner.hpp"

namespace cv::bridge {

// Turns one authenticated request into its reply (status 200) or throws (status 400 with the
// error's chain text). Runs on the task pool, so it may block.
using BridgeDispatch =
    std::function<Json(const Json& body, const std::string& method, const std::string& path)>;

struct BridgeOptions {
  BridgeDispatch dispatch;  // empty: the launcher's own route table
  // The whole header block must arrive within header_timeout of the accept, and the announced
  // body within body_timeout of the header block; a client that stalls or dribbles longer is
  // dropped unanswered.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{10'000};
  // Caps on the connections that have not yet shown the secret and on all open ones. A connection
  // accepted at either cap closes the oldest one still without the secret (one that sent bytes
  // without it before one not heard from yet), so that a client that sends its request at once
  // gets through however many sit silent; with none to close, the
  // newcomer is closed at once (connections that showed the secret are never closed for it). The
  // in-game mod opens a handful at a time (a load test parks 200 long-polls); the caps keep any
  // local process from exhausting the launcher's descriptors and memory.
  size_t max_unauthenticated = 128;
  size_t max_connections = 512;
  // Who owns the peer's socket of an accepted connection (given its descriptor). Empty: the
  // kernel's socket table is asked. A connection owned by another user than the launcher's, or
  // whose owner the table no longer names, is closed at once; when the table cannot be read at
  // all, the owner is not checked (said once in the log) and the secret alone decides.
  std::function<PeerOwner(int fd)> peer_owner;
  // Dropped connections are counted and reported in one log line per period, not one line each.
  std::chrono::milliseconds drop_report_period{60'000};
};

// What a server holds at one moment.
struct BridgeLoad {
  size_t open = 0;             // accepted connections not yet closed
  size_t unauthenticated = 0;  // of those, the ones that have not shown the secret
  size_t heard = 0;            // of those, the ones that sent bytes
  size_t buffered = 0;         // bytes reserved for request headers and bodies
};

// One listener with its own I/O thread. The process has one for its whole life (see
// start_bridge_server); tests make their own.
class BridgeServer {
 public:
  // Binds 127.0.0.1 on a port the system picks and makes a fresh secret; throws when either fails.
  explicit BridgeServer(BridgeOptions options = {});
  // Stops accepting and drops open connections (a running dispatch finishes unanswered).
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const BridgeInfo& info() const;
  BridgeLoad load() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Starts the launcher's bridge in the background and returns at once; bridge_info() has a value
// once it listens. A failed bind is a WARN line and leaves the launcher without a bridge.
void start_bridge_server();
// The listening bridge's port and secret; nothing before it listens or after a failed start.
std::optional<BridgeInfo> bridge_info();
// Closes the launcher's bridge and forgets it, so that the next start_bridge_server begins afresh;
// waits for a start in progress. The launcher itself never stops its bridge.
void stop_bridge_server_for_tests();

// Installs the bridge's members of the services seam.
void register_services();

}  // namespace cv::bridge
