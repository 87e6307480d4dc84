/*
 * Tests the whole relay path from one process, behind a hidden mode. An echo server takes the
 * place of the game's LAN server, its port is hosted as a world, and the same process joins that
 * world and connects to the guest port it gets back. Bytes written there should reach the echo
 * server and return the same way, and the verdict compares them with what was sent. Sign-in,
 * hosting and joining run in that order because each needs the one before it.
 */
#include "world/world.hpp"

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include "core/modes.hpp"
#include "core/print.hpp"
#include "core/runtime.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "social/signin.hpp"
#include "world/tcp.hpp"

namespace cv::world {
namespace {

// Larger than the echo buffer, so a full echo takes at least four reads (3 x 65536 is only
// 196608).
constexpr size_t kPayloadSize = 200000;
constexpr size_t kEchoBuffer = 65536;
constexpr auto kReadLimit = std::chrono::seconds(20);
constexpr auto kConnectLimit = std::chrono::seconds(10);
// How often the echo server looks whether the mode is over.
constexpr auto kEchoPoll = std::chrono::milliseconds(200);

void echo_connection(const std::shared_ptr<TcpStream>& conn) {
  std::vector<char> buffer(kEchoBuffer);
  try {
    for (;;) {
      const size_t n = conn->read_some(buffer.data(), buffer.size());
      if (n == 0) return;
      conn->write_all(std::string_view(buffer.data(), n));
    }
  } catch (...) {
    // Shows up as a FAILED verdict.
  }
}

// Stands in for the game's LAN server until `over` is set.
void echo_server(const std::shared_ptr<TcpListener>& listener,
                 const std::shared_ptr<std::atomic<bool>>& over) {
  try {
    while (!over->load()) {
      auto stream = listener->accept(kEchoPoll);
      if (!stream) continue;
      auto conn = std::make_shared<TcpStream>(std::move(*stream));
      // Runs as its own task so that a long connection does not hold up the next accept; the
      // captured pointer keeps the stream alive.
      spawn_task([conn] { echo_connection(conn); });
    }
  } catch (...) {
  }
}

std::string chain_of_current() { return print::chain(current_error()); }

// The bytes 0, 1, ..., 250, 0, 1, ...
std::string test_payload() {
  std::string payload(kPayloadSize, '\0');
  // 251 does not divide 65536, so a lost or doubled block of that size shifts the pattern: the
  // byte at index 65536 is 25, not 0.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  return payload;
}

// Reads until `buffer` is full: "" on success, otherwise the verdict's outcome.
std::string read_echo(TcpStream& stream, std::string& buffer) {
  // One deadline covers the whole read, so a trickle of small pieces cannot stretch the limit.
  const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
  size_t got = 0;
  try {
    while (got < buffer.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !stream.wait_readable(left)) return "Err(Elapsed(()))";
      const size_t n = stream.read_some(buffer.data() + got, buffer.size() - got);
      if (n == 0) return "Ok(Err(early eof))";
      got += n;
    }
  } catch (...) {
    return "Ok(Err(" + chain_of_current() + "))";
  }
  return {};
}

void run_world_test(std::ostream& out, const std::shared_ptr<std::atomic<bool>>& over) {
  std::shared_ptr<TcpListener> listener;
  try {
    listener = std::make_shared<TcpListener>(TcpListener::bind_loopback());
  } catch (...) {
    out << "echo server failed: " << chain_of_current() << '\n';
    return;
  }
  spawn_task([listener, over] { echo_server(listener, over); });

  try {
    social::social_sign_in();
  } catch (...) {
    out << "login failed: " << chain_of_current() << '\n';
    return;
  }
  std::string id;
  try {
    id = host_world("Relay test", "1.21.11", "fabric", listener->port())["id"].get<std::string>();
  } catch (...) {
    out << "host failed: " << chain_of_current() << '\n';
    return;
  }
  // host_world only starts the host task, so this leaves it time to reach the relay before the
  // join asks for the host.
  sleep_for(std::chrono::seconds(2));
  uint16_t port = 0;
  try {
    port = join_world(id);
  } catch (...) {
    out << "join failed: " << chain_of_current() << '\n';
    return;  // the world stays hosted, as the service would show it
  }

  std::optional<TcpStream> stream;
  const std::string payload = test_payload();
  std::chrono::steady_clock::time_point start;
  try {
    stream.emplace(tcp_connect_loopback(port, kConnectLimit));
    start = std::chrono::steady_clock::now();
    stream->write_all(payload);
  } catch (...) {
    out << "WORLD RELAY FAILED: could not send through the guest port: " << chain_of_current() << '\n';
    stop_hosting_world();
    return;
  }
  std::string received(kPayloadSize, '\0');
  std::string outcome = read_echo(*stream, received);
  // read_echo checks the length alone; the right length with wrong bytes gets this text and so
  // counts as a failure.
  if (outcome.empty() && received != payload) outcome = "Ok(Ok(()))";
  if (outcome.empty()) {
    out << "WORLD RELAY OK: 200 KB round trip in "
        << print::duration(std::chrono::steady_clock::now() - start) << '\n';
  } else {
    out << "WORLD RELAY FAILED: " << outcome << '\n';
  }
  out.flush();
  stop_hosting_world();
  // The unregister runs in the background; the pause gives it time to go out before the mode ends.
  sleep_for(std::chrono::seconds(1));
}

std::string world_test(const ModeArgs&, std::ostream& out) {
  auto over = std::make_shared<std::atomic<bool>>(false);
  run_world_test(out, over);
  // Reached after the early returns of run_world_test too, so the echo task ends in those cases as
  // well.
  over->store(true);
  out.flush();
  return {};
}

}  // namespace

void register_modes() { register_hidden_mode("--world-test", world_test); }

}  // namespace cv::world
