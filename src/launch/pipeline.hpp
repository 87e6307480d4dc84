#pragma once
// The launch: one instance turned into a running game. It checks the disk, takes a usable account,
// installs what the version needs (loader, libraries, assets, natives, Java, client jar), prepares
// the game directory and the in-game mod, builds the command line, starts the game, registers it
// and tells the integrations; the output readers and the exit watcher then take over.
#include <optional>
#include <string>

namespace cv::launch {

// Below 1 GiB free the launch stops; below 5 GiB the page is told (`low-disk`).
inline constexpr uint64_t kMinFreeBytes = 1ull << 30;
inline constexpr uint64_t kLowFreeBytes = 5ull << 30;

// Starts the instance's game and returns once it runs and is watched, or throws the reason it
// could not start. `server`: none for a plain launch, "world:<name>" for a singleplayer world,
// else a server address. A second launch of an instance that runs, or is being launched, is
// refused ("This instance is already running").
void launch_game(const std::string& id, const std::optional<std::string>& server);

}  // namespace cv::launch
