#pragma once
// The installed content of an instance as the content tab shows it: every mod, resource pack and
// shader pack in the game directory, enabled or not, joined with the content record and, for
// mods the record does not describe, the metadata inside the jar.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::content {

// One listed file; the JSON members follow the field order.
struct ContentItem {
  std::string file;  // the name on disk, ".disabled" included
  std::string kind;  // "mod", "resourcepack" or "shader", by folder
  bool enabled = true;
  std::string title;
  std::string version;
  std::string iconUrl;
  std::string source;
  std::string projectId;
  uint64_t size = 0;  // of the directory entry itself, links not followed
  bool pinned = false;
};

// The mods, resourcepacks and shaderpacks folders, in that order, sorted stably by lower-cased
// title. Files count by their ".jar" or ".zip" ending, in lower case only (add_local_files gives
// its copies that ending); folders count in the two pack folders. Never fails: an
// instance without a game directory, or an invalid id, lists nothing.
std::vector<ContentItem> scan_installed_content(std::string_view instance);
OrderedJson content_item_to_json(const ContentItem& item);
OrderedJson content_list_to_json(const std::vector<ContentItem>& items);

// Title and version a mod jar declares in fabric.mod.json, quilt.mod.json, META-INF/mods.toml or
// META-INF/neoforge.mods.toml (the first present; when it cannot be used, nothing).
struct ModTitle {
  std::string title;
  std::string version;
};
std::optional<ModTitle> read_mod_title(const std::filesystem::path& jar);

// The value of the first line "key = value" in TOML text (trimmed, double quotes stripped from
// both ends); a line matcher, not a TOML parser.
std::optional<std::string> toml_value_for_key(std::string_view text, std::string_view key);

}  // namespace cv::content
