/*
 * Publishes or clears the user's Discord activity by exchanging length-prefixed JSON frames over a
 * local socket. The first call with an activity picks an application id, tries the candidate paths
 * and performs a handshake before sending its command; later calls reuse that connection. Each
 * frame sent is followed by one frame read, which keeps requests and replies paired. A mutex is
 * held for the whole call, so callers take turns, and clearing the activity or a failed command
 * closes the connection.
 */
#include "integrations/discord.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/version.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::integrations {

namespace {

constexpr size_t kMaxPayload = 1048576;

// Atomic because the limit can be changed without taking g_mu, which a running call holds through
// its socket waits.
std::atomic<int64_t> g_timeout_ms{3000};

std::mutex g_mu;
// Guarded by g_mu. Holds a value only once the handshake reply has been read, so a stream found
// here is ready for commands.
std::optional<UnixStream> g_connection;

// An absolute time that a write and the following read share: if the write takes 1 s of the
// default 3 s, 2 s remain for the reply.
UnixStream::Deadline next_deadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_timeout_ms.load());
}

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Header of two little-endian 32-bit numbers, opcode then body length, and then the JSON. Opcode 1
// with a 300-byte body starts 01 00 00 00 2c 01 00 00.
std::string frame(uint32_t opcode, const Json& payload) {
  const std::string body = dump_compact(payload);
  std::string out(8, '\0');
  const uint32_t len = static_cast<uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((opcode >> (8 * i)) & 0xff);
    out[4 + i] = static_cast<char>((len >> (8 * i)) & 0xff);
  }
  return out + body;
}

std::string application_id() {
  std::string id(text::trim(current_settings().discordAppId));
  if (id.empty()) id = builtin_discord_app_id();
  if (id.empty()) {
    throw Error(tr("Není nastavené ID aplikace pro Discord (nastavení discordAppId)",
                   "No Discord application id is set (the discordAppId setting)"));
  }
  return id;
}

// The first candidate that accepts a connection from a program of this user; none when no
// Discord runs (or only a socket of another user answers).
std::optional<UnixStream> connect_discord() {
  for (const auto& path : discord_socket_candidates()) {
    try {
      UnixStream s = UnixStream::connect(path);
      s.require_same_user();
      return s;
    } catch (const Error&) {
      // A failed connection and a failed user check both end here, so the search moves on to the
      // next path.
      continue;
    }
  }
  return std::nullopt;
}

Json activity_json(const DiscordActivity& a) {
  return {
      {"assets", {{"large_image", std::string(CV_SITE_URL) + "/icon.png"}, {"large_text", kProductName}}},
      {"details", a.details},
      {"state", a.state},
      {"timestamps", {{"start", unix_now()}}},
  };
}

}  // namespace

std::string builtin_discord_app_id() { return CV_DISCORD_APP_ID; }

std::chrono::milliseconds set_discord_timeout(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_timeout_ms.exchange(limit.count()));
}

std::vector<std::string> discord_socket_candidates() {
  std::vector<std::filesystem::path> folders;
  for (const char* var : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
    auto v = paths::env(var);
    if (v && text::is_valid_utf8(*v)) folders.emplace_back(*v);
  }
  folders.emplace_back("/tmp");
  std::vector<std::string> out;
  for (const auto& folder : folders) {
    for (const char* sub : {"", "app/com.discordapp.Discord", "snap.discord"}) {
      for (int n = 0; n <= 9; ++n) {
        std::filesystem::path p = *sub ? folder / sub : folder;
        out.push_back((p / fmt::format("discord-ipc-{}", n)).string());
      }
    }
  }
  return out;
}

Json read_discord_frame(const UnixStream& stream, UnixStream::Deadline deadline) {
  unsigned char header[8];
  stream.read_exact(reinterpret_cast<char*>(header), sizeof(header), deadline);
  const uint32_t len = le32(header + 4);
  std::string payload(std::min<size_t>(len, kMaxPayload), '\0');
  stream.read_exact(payload.data(), payload.size(), deadline);
  // The rest of an oversized payload is read and dropped, so the connection stays in step.
  size_t rest = len - payload.size();
  char sink[8192];
  while (rest > 0) {
    const size_t n = std::min(rest, sizeof(sink));
    stream.read_exact(sink, n, deadline);
    rest -= n;
  }
  try {
    return parse_json(payload);
  } catch (const Error&) {
    return nullptr;
  }
}

void set_discord_activity(const std::optional<DiscordActivity>& activity) {
  std::lock_guard lock(g_mu);
  if (!activity && !g_connection) return;

  if (!g_connection) {
    const std::string id = application_id();
    auto stream = connect_discord();
    if (!stream) throw Error(tr("Discord neběží", "Discord isn't running"));
    auto deadline = next_deadline();
    stream->write_all(frame(0, {{"client_id", id}, {"v", 1}}), deadline);
    read_discord_frame(*stream, deadline);
    g_connection = std::move(*stream);
  }

  Json command = {
      {"args", {{"activity", activity ? activity_json(*activity) : Json(nullptr)}, {"pid", ::getpid()}}},
      {"cmd", "SET_ACTIVITY"},
      {"nonce", hash::uuid_v4()},
  };
  std::optional<Error> failure;
  try {
    auto deadline = next_deadline();
    g_connection->write_all(frame(1, command), deadline);
    read_discord_frame(*g_connection, deadline);
  } catch (...) {
    failure = current_error();
  }
  if (!activity || failure) g_connection.reset();
  if (failure) throw *failure;
}

}  // namespace cv::integrations
