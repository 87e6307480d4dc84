#pragma once
// A game server's status side on 127.0.0.1 (port 0): it reads the client's handshake and status
// request, keeps their bytes, and answers as the chosen variant.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace cv::test {

enum class StatusVariant {
  reply,        // one status packet holding status_text()
  silent,       // accepts and reads, never answers
  oversized,    // announces a status text one byte over the 2 MiB cap, then sends nothing
  at_cap,       // a valid status text of exactly 2 MiB
  long_varint,  // the packet length as a 6-byte VarInt
  not_json,     // a status text that is not JSON
  cut,          // announces 100 bytes, sends 10, closes
};

class FakeStatusServer {
 public:
  FakeStatusServer();  // listens at once
  ~FakeStatusServer();
  FakeStatusServer(const FakeStatusServer&) = delete;
  FakeStatusServer& operator=(const FakeStatusServer&) = delete;

  int port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  void set_variant(StatusVariant variant);
  // The JSON text the reply variant sends.
  void set_status_text(std::string text);
  // Waits this long after the status request before answering (one simulated round trip).
  void set_answer_delay(std::chrono::milliseconds delay);

  // Ends every open connection (a silent one included) from the server's side.
  void drop_connections();

  // Per connection, the bytes of the handshake and the status request as received.
  std::vector<std::string> requests() const;
  size_t connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// A status text in the game's shape: version, players, a description and no favicon.
std::string sample_status_text();

}  // namespace cv::test
