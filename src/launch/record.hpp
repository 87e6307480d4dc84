#pragma once
// A note in the instance folder of each running game: its process id and when, in which boot, the
// kernel started it. The running-games table dies with the launcher, but a game outlives a closed
// launcher; the note lets the next launcher run find that game again and count the instance as
// running, instead of starting a second game on the same game directory.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv {
class ChildProcess;
}

namespace cv::launch {

using GameProcess = cv::ChildProcess;

// <instance folder>/running-game.json
inline constexpr const char* kGameRecordFile = "running-game.json";

// What tells one process apart from a later one that took over its id.
struct ProcessIdentity {
  uint64_t start_ticks = 0;  // clock ticks after boot
  std::string boot_id;       // empty when the kernel does not tell
};

// The start time of a stat line (<proc>/<pid>/stat): its 22nd field, counted after the
// parenthesised command name, which may itself hold spaces and parentheses.
std::optional<uint64_t> start_ticks_from_stat(std::string_view stat);
// The identity of the live (or not yet reaped) process `pid`; nothing when it does not exist.
std::optional<ProcessIdentity> process_identity(pid_t pid, const std::filesystem::path& proc = "/proc");

// Notes the game `pid` of the instance (written whole or not at all). Throws cv::Error.
void write_game_record(const std::string& id, pid_t pid);
// Removes the instance's note when it names `pid`.
void remove_game_record(const std::string& id, pid_t pid);

// Takes the game that the instance's note names, when that very process still runs, into the
// running games with an exit watcher of its own; it is held through a process descriptor, so no
// later process with the same pid is ever signalled. A note that names no running game (it
// ended, its pid was reused, the machine restarted, the folder was copied) is removed. Returns
// whether a game was adopted; never throws.
bool adopt_recorded_game(const std::string& id);
// Whether the instance's note names a game that still runs, without adopting it (a stale note is
// removed). Never throws.
bool recorded_game_runs(const std::string& id);
// Adopts the recorded games of every instance (at start-up, before the page asks what runs).
void adopt_running_games();

}  // namespace cv::launch
