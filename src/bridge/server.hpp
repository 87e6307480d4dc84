#pragma once
// The local bridge: an HTTP/1.1 server on 127.0.0.1 through which the in-game mod talks to the
// running launcher. One request per connection, answered with JSON and closed; every request
// must carry the secret that the launch writes, with the port, into the game folder.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/services.hpp"

namespace cv::bridge {

// Turns one authenticated request into its reply (status 200) or throws (status 400 with the
// error's chain text). Runs on the task pool, so it may block.
using BridgeDispatch =
    std::function<Json(const Json& body, const std::string& method, const std::string& path)>;

struct BridgeOptions {
  BridgeDispatch dispatch;  // empty: the launcher's own route table
  // Each read may take this long, fresh for every read, until the request has fully arrived; a
  // client that stalls longer is dropped unanswered.
  std::chrono::milliseconds read_timeout{10'000};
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

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Starts the launcher's bridge in the background and returns at once; bridge_info() has a value
// once it listens. A failed bind is a WARN line and leaves the launcher without a bridge.
void start_bridge_server();
// The listening bridge's port and secret; nothing before it listens or after a failed start.
std::optional<BridgeInfo> bridge_info();

// Installs the bridge's members of the services seam.
void register_services();

}  // namespace cv::bridge
