#pragma once
// The link to the companion music app Ombresca: JSON-RPC 2.0 over a Unix stream socket, one
// JSON object per line. The app announces its socket in $XDG_RUNTIME_DIR/ombresca/discovery.json;
// the launcher greets it with the token saved after a registration (registration.hpp) and keeps
// one long-lived connection task that forwards the app's notifications to the page, matches
// replies to waiting requests and reconnects with back-off.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/unix_stream.hpp"

namespace cv::ombresca {

// Identifies the launcher to the app (greeting and registration).
inline constexpr const char* kAppId = "io.corvane-client.mc-launcher";
inline constexpr const char* kApiVersion = "1.0";
// The subscription's request id: one below the largest unsigned 64-bit value.
inline constexpr uint64_t kSubscribeId = 18446744073709551614ull;

struct OmbrescaStatus {
  bool available = false;   // filled only by the ombresca_status command
  bool registered = false;  // filled only by the ombresca_status command
  bool connected = false;
  bool pending = false;
  std::vector<std::string> grantedScopes;
  bool signedIn = false;
  std::string appVersion;
  std::optional<std::string> error;
  std::optional<uint64_t> retryAfterMs;
};

// The nine members in the record's order.
OrderedJson ombresca_status_json(const OmbrescaStatus& s);

struct Discovery {
  std::string path;  // the socket; a leading NUL names the abstract namespace
  uint32_t pid = 0;  // 0 when missing or not a non-negative integer
};
std::optional<Discovery> read_ombresca_discovery();

// Connects to the discovered socket and checks that the app runs as this user. Throws
// "Ombresca isn't running or its API is off" (Czech without "en") without a discovery record,
// else "connect {path}: {reason}".
UnixStream connect_ombresca_socket();

// {"id":…,"jsonrpc":"2.0","method":…,"params":…} and a line feed.
std::string jsonrpc_request_line(const std::string& method, uint64_t id, const Json& params);

// The longest line the companion app may send (a whole queue fits many times over): a peer that
// never sends a line feed must not make the launcher keep everything it writes.
inline constexpr size_t kMaxLineBytes = 16u << 20;

// Reads lines from a stream with an 8 KiB buffer: the text up to each line feed, without it and
// without a carriage return just before it. Text that is not UTF-8 is a read error, and so is a
// line longer than `max_line` bytes (the caller ends the connection).
class LineReader {
 public:
  explicit LineReader(const UnixStream& stream, size_t max_line = kMaxLineBytes)
      : stream_(stream), max_line_(max_line) {}
  // The next line, or none at the end of the stream. Throws on a read error, an over-long line
  // or when `deadline` passes (the OS text of ETIMEDOUT).
  std::optional<std::string> next(UnixStream::Deadline deadline = std::nullopt);

 private:
  const UnixStream& stream_;
  size_t max_line_;
  std::string buf_;
  size_t scanned_ = 0;
  bool eof_ = false;
};

std::filesystem::path ombresca_token_path();
// The saved token, trimmed; none when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_ombresca_token();
void delete_ombresca_token();

// A copy of the stored status.
OmbrescaStatus ombresca_status_snapshot();
// Broadcasts "ombresca-status" with the copy's JSON form.
void emit_ombresca_status(const OmbrescaStatus& copy);
// connected false, error "disconnected"; pushed.
void mark_ombresca_disconnected();

// The string elements of an array, in order; nothing for any other value.
std::vector<std::string> json_string_list(const Json& v);

// Starts the connection task when a token is saved and none runs; returns at once.
void autoconnect_ombresca();
// True while a connection task exists.
bool ombresca_task_running();

// The ombresca_status command: the stored status with `available` and `registered` filled now.
OrderedJson ombresca_status();

}  // namespace cv::ombresca
