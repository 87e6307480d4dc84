#pragma once
// Which instances have a game running, which of those the user killed from the launcher, and the
// recent output of each game. Three process-wide tables, each behind its own lock, none stored.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {
class ChildProcess;
}

namespace cv::launch {

using GameProcess = cv::ChildProcess;

// Lines kept per instance; a full ring drops its oldest line first.
inline constexpr size_t kLogRingLines = 3000;

// Ids of the instances whose game runs now (a snapshot, in no particular order).
std::vector<std::string> running_instance_ids();
// The ring of the instance, oldest line first; empty when it has none.
std::vector<std::string> instance_log_lines(const std::string& id);
// Marks the game as killed by the launcher and sends it SIGKILL; nothing when it does not run.
void kill_game(const std::string& id);
// Free bytes for the user on the file system holding `path` or its nearest existing ancestor;
// nothing when no ancestor exists or the file system cannot tell. Tests may replace the probe.
std::optional<uint64_t> free_space_bytes(const std::filesystem::path& path);
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
// Installs a probe (nullptr: the real one) and returns the one it replaced.
FreeSpaceProbe set_free_space_probe(FreeSpaceProbe probe);

// Launch bookkeeping ------------------------------------------------------------------------------
// Claims the id for one launch: false when a game of it runs or another launch holds it. One
// instance therefore never gets two game processes, however close together two launches start.
// A game that an earlier launcher run left running is adopted here (see record.hpp).
bool claim_launch(const std::string& id);
void release_launch(const std::string& id);
// True while a launch holds the id or its game runs (deleting it must wait).
bool is_busy(const std::string& id);
// Ids whose launch has begun (their games may already run).
std::vector<std::string> launching_instance_ids();

// RUNNING_GAMES: added right after the spawn, removed by the exit watcher.
void register_game(const std::string& id, std::shared_ptr<GameProcess> process);
void unregister_game(const std::string& id);
// KILLED_GAMES: removes the id, returning whether it was there.
bool take_killed(const std::string& id);

// GAME_LOGS: empties (or creates) the ring of the id.
void reset_game_log(const std::string& id);
// Appends one line to the instance's ring and sends it to the page as `game-log`.
void push_game_log_line(const std::string& id, const std::string& line);

}  // namespace cv::launch
