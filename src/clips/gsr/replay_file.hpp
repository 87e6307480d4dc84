#pragma once
// Finding the file the recorder wrote for a save, and naming the clip it becomes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace cv::clips {

// The label a clip carries: its sub-folder and the start of its file name. The game's name is
// cleaned to one file-name component the way a clip rename cleans a name (no control characters,
// none of < > : " / \ | ? *, no white space at the ends, no dots at the end) and also loses its
// leading dots, since the library skips dot-folders; "Desktop" when nothing is left.
std::string clip_label(std::string_view game);

// A path the recorder printed, used only when its canonical form is a regular file strictly inside
// the canonical replay folder; anything else (another folder, a link out, a folder, a missing
// file) gives nothing and the caller scans the folder instead.
std::optional<std::filesystem::path> accept_reported_path(const std::filesystem::path& replay_dir,
                                                          const std::string& printed);

// A regular file (not a link) in the replay folder, modified at or after `since`, whose extension
// is exactly "mp4": its modification time and its path in the folder.
struct NewReplay {
  std::chrono::system_clock::time_point modified;
  std::filesystem::path path;
};
std::optional<NewReplay> find_new_replay_file(std::chrono::system_clock::time_point since,
                                              const std::filesystem::path& replay_dir,
                                              const std::filesystem::path& name);

// The newest accepted file of the replay folder (on equal times the one listed later); nothing
// when the folder cannot be listed or holds none.
std::optional<std::filesystem::path> newest_replay_file(std::chrono::system_clock::time_point since,
                                                        const std::filesystem::path& replay_dir);

}  // namespace cv::clips
