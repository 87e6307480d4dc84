#pragma once
// Discord Rich Presence over the Discord client's local IPC socket: while a game runs the
// launcher's activity shows the instance, its game version and loader and the elapsed time.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/services.hpp"
#include "platform/unix_stream.hpp"

namespace cv::integrations {

using cv::DiscordActivity;

// Shows `activity`, connecting and handshaking first when no connection is open; without an
// activity clears the shown one and closes the connection (nothing to do when none is open).
// Blocking, every socket wait bounded; throws cv::Error ("Discord isn't running" / "Discord
// neběží" when no socket answers, else the I/O error). A failed exchange drops the connection.
void set_discord_activity(const std::optional<DiscordActivity>& activity);

// The sockets tried, in order: $XDG_RUNTIME_DIR, $TMPDIR, $TMP, $TEMP and /tmp, each directly and
// in "app/com.discordapp.Discord" and "snap.discord", "discord-ipc-0" to "-9".
std::vector<std::string> discord_socket_candidates();

// One frame's payload: at most 1 MiB is parsed (the rest is read and dropped, so the next frame
// starts where it should); text that is not JSON gives null. Throws on I/O errors.
Json read_discord_frame(const UnixStream& stream, UnixStream::Deadline deadline);

// The application id built in at build time (empty unless the build sets one).
std::string builtin_discord_app_id();

// The longest the launcher waits for Discord in one exchange (the handshake, one command). Test
// seam; returns the previous value.
std::chrono::milliseconds set_discord_timeout(std::chrono::milliseconds limit);

}  // namespace cv::integrations
