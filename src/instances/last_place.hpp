#pragma once
// Where an instance was last played, read from what the game left in its game directory: the
// server it connected to (logs/latest.log) or the world it played (saves/), with a picture.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::instances {

struct LastPlace {
  std::string kind;                  // "server" or "world"
  std::string name;                  // host (":port" unless 25565), or the world's folder name
  std::optional<std::string> image;  // newest screenshot, else the world's icon.png
};

// The world folder under <game>/saves with a level.dat whose folder was modified last (later
// listing entries win ties; a folder whose time cannot be read counts as the oldest).
std::optional<std::filesystem::path> newest_world(const std::filesystem::path& game);

// Never fails: unreadable files only remove candidates; nothing known (or an invalid id) gives
// no place.
std::optional<LastPlace> instance_last_place(std::string_view id);

// {kind, name, image} in that order, or null.
OrderedJson last_place_json(const std::optional<LastPlace>& place);

}  // namespace cv::instances
