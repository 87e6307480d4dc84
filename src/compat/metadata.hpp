#pragma once
// Fabric mod metadata read from a jar's fabric.mod.json, and the version requirements that
// dependencies and incompatibilities are written in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::content {
class Jar;
}

namespace cv::compat {

// One entry of "depends" or "breaks": the other mod and the requirement texts for its version;
// the requirement holds when any text holds.
struct ModDependency {
  std::string id;
  std::vector<std::string> ranges;

  bool operator==(const ModDependency&) const = default;
};

struct FabricModInfo {
  std::string id;
  std::string version;  // "0" when the metadata gives no text
  std::vector<std::string> provides;
  std::vector<ModDependency> depends;  // ascending by id
  std::vector<ModDependency> breaks;   // ascending by id

  bool operator==(const FabricModInfo&) const = default;
};

// The jar's fabric.mod.json, or nothing when the jar, the entry or its JSON cannot be read or the
// metadata has no text "id". Never throws.
std::optional<FabricModInfo> read_fabric_mod_json(const std::filesystem::path& jar);
// The same, from an archive already open.
std::optional<FabricModInfo> read_fabric_mod_json(const content::Jar& jar);
// The same, from the entry's text (raw tabs and line breaks inside strings are tolerated).
std::optional<FabricModInfo> parse_fabric_mod_json(std::string_view text);

// The text elements of an array, in order; anything else is skipped (and a non-array gives none).
std::vector<std::string> json_string_list(const Json& array);
// The entries of metadata["depends"] or metadata["breaks"] (`member`), sorted by mod id.
std::vector<ModDependency> parse_mod_dependencies(const Json& metadata, std::string_view member);

// Whether `installed` satisfies any of the requirement texts (none given: false). Terms within one
// text are separated by white space and must all hold; each is "*", an operator (>=, <=, <, =, >,
// ^, ~) with a version, a wildcard such as 1.20.x, or an exact version.
bool version_matches_any(std::string_view installed, const std::vector<std::string>& requirements);

// Yields the leading numbers of a wildcard term ("1.20.x" gives 1 then 20), stopping for good at
// the first "x", "X" or "*" piece; pieces that are not numbers are skipped.
class WildcardNumbers {
 public:
  explicit WildcardNumbers(std::string_view term) : rest_(term) {}
  std::optional<uint64_t> next_version_number();

 private:
  std::string_view rest_;
  bool done_ = false;
};

}  // namespace cv::compat
