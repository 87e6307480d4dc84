#pragma once
// The compatibility check: an index of an instance's enabled Fabric mod jars, and the conflicts
// their declared "breaks" and "depends" rules find among them. Missing mods are not conflicts.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compat/metadata.hpp"
#include "core/json.hpp"

namespace cv::compat {

struct IndexedMod {
  FabricModInfo info;
  std::string file;  // the jar's name in the mods folder
};

// Keyed by mod id and by every provided id; a provided-id entry is a copy of its provider (so
// info.id differs from the key). A real id always wins over a provided one; of two jars with the
// same id the later listed wins, of two providing the same id the first.
using ModIndex = std::unordered_map<std::string, IndexedMod>;

struct Conflict {
  std::string declarer;  // the mod whose metadata declares the rule
  std::string target;    // the other mod's id as the rule names it
  std::string kind;      // "breaks" or "depends"
  std::string text;      // for the user, in the settings' language

  bool operator==(const Conflict&) const = default;
};

// The enabled jars (lower-case ".jar") of a mods folder that carry Fabric metadata, in listing
// order. A missing or unreadable folder gives none.
std::vector<IndexedMod> list_fabric_jars(const std::filesystem::path& mods);
// The index of jars given in listing order, by the scan's rules.
ModIndex index_fabric_jars(const std::vector<IndexedMod>& jars);

// The enabled jars (lower-case ".jar") of <game dir>/mods. An invalid instance id, a missing or
// unreadable folder give an empty index. Never throws.
ModIndex scan_fabric_mods(std::string_view instance);
ModIndex scan_mods_folder(const std::filesystem::path& mods);

// Per mod (in index order): breaks conflicts, then depends conflicts, each in target id order.
std::vector<Conflict> find_mod_conflicts(const ModIndex& index);

// [{"declarer", "target", "kind", "text"}, ...] in list order.
OrderedJson conflicts_to_json(const std::vector<Conflict>& conflicts);

}  // namespace cv::compat
