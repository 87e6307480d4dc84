#pragma once
// A fake OBS Studio WebSocket server (protocol version 5) on 127.0.0.1: Hello with or without
// authentication (the salt and challenge of the protocol's own example), Identified, and one
// RequestResponse per request, with modes for the ways a real OBS can misbehave.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::test {

class FakeObs {
 public:
  enum class Mode {
    Normal,
    NoHandshake,              // accepts TCP and never answers the WebSocket opening handshake
    NoHello,                  // completes the handshake and never sends Hello
    CloseBeforeHello,         // completes the handshake and closes at once
    SilentAfterHello,         // sends Hello and then nothing, not even Identified
    SilentAfterIdentify,      // sends Identified and never answers a request
    CloseAfterFirstResponse,  // answers the first request, then closes
    CloseAfterIdentified,     // sends Identified and closes at once, while requests may be on their way
    // Keep talking without ever answering: events every few milliseconds after Identified, or
    // binary messages before the Hello; after 10 s the connection is closed.
    EventsInsteadOfResponses,
    BinaryInsteadOfHello,
  };
  struct Options {
    std::optional<std::string> password;  // authentication on when set
    Mode mode = Mode::Normal;
    std::vector<std::string> scenes;  // GetSceneList, in OBS's order
  };

  explicit FakeObs(Options options);
  ~FakeObs();
  FakeObs(const FakeObs&) = delete;
  FakeObs& operator=(const FakeObs&) = delete;

  std::string url() const;  // ws://127.0.0.1:<port>
  uint16_t port() const;
  // Every text message received, parsed, in order (Identify first).
  std::vector<Json> received() const;
  int connections() const;

  static constexpr const char* kSalt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
  static constexpr const char* kChallenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
