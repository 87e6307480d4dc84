#pragma once
// The server-list ping: the game's status exchange over TCP (handshake, status request, one JSON
// reply), with the SRV record of an address without a port looked up through a DNS-over-HTTPS
// resolver that answers in JSON. Each call is independent and bounded.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::servers {

struct PingOptions {
  // Connect, send and receive together, counted once the host and port are known.
  std::chrono::milliseconds timeout{5000};
  // Base address of the DNS-over-HTTPS resolver; empty: the configured endpoint "DOH".
  std::string resolver;
};

// The largest status text a reply may announce.
inline constexpr uint32_t kMaxStatusBytes = 2097152;

struct HostPort {
  std::string host;
  uint16_t port = 25565;
};

// An optional "+" and decimal digits (leading zeros allowed) worth at most 65535.
std::optional<uint16_t> parse_port(std::string_view text);
// The trimmed address split at its last ":" when a valid port follows; otherwise the whole text
// as the host and no port (the SRV record decides).
std::pair<std::string, std::optional<uint16_t>> parse_address(std::string_view address);
// The SRV target of "_minecraft._tcp.{host}", or nothing when the resolver gives none usable.
std::optional<HostPort> srv_lookup(const std::string& host, const std::string& resolver_base);

// VarInt (1 to 5 bytes, 7 bits each, low group first; negatives take 5 bytes).
std::string encode_varint(int32_t value);
// VarInt(payload size + 1), packet id 0, the payload.
std::string encode_packet(std::string_view payload);
// The handshake (protocol -1, host, port, next state status) followed by the status request.
std::string status_request_bytes(const HostPort& target);

// A chat component as one text with the game's legacy "§" formatting codes.
std::string flatten_motd(const Json& component);
// The page's answer built from a status reply: online, max, motd, version, icon, pingMs. The icon
// passes only as a PNG data URL.
OrderedJson ping_result(const Json& status, uint64_t ping_ms);

// The `ping_server` command's work for one address as the user typed it.
OrderedJson ping_server(std::string_view address, const PingOptions& options = {});

}  // namespace cv::servers
