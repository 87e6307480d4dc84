#pragma once
// The compatibility fixer: resolves the conflicts of the check by installing another Modrinth
// version of one of the two mods, chosen so that the broken rule holds afterwards, and pins the
// swapped project so that the update check leaves it alone.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/check.hpp"
#include "content/record.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"

namespace cv::compat {

struct FixResult {
  std::vector<std::string> fixed;   // "{id}: {old} → {new}", one per replaced mod
  std::vector<Conflict> remaining;  // a fresh check after the last pass
};

// Throws only the error of load_instance (before anything changes). Loaders other than "fabric"
// and "quilt" give empty lists. Reports "Fixing mod compatibility" under the instance id when a
// conflict is attempted; callers clear the entry.
FixResult fix_mod_compat(const std::string& instance);

// {"fixed": [...], "remaining": [conflicts]}
OrderedJson fix_result_to_json(const FixResult& result);

// Supporting steps, shared with the crash repair.

// The content record entry of mods/<file> when it was installed from Modrinth.
std::optional<content::Tracked> tracked_entry_for_file(std::string_view instance, std::string_view file);
// The date_published of a Modrinth version; nothing on any failure.
std::optional<std::string> fetch_modrinth_version(const std::string& version_id);
// The project's Fabric (and, for Quilt instances, Quilt) versions for the instance's game version,
// latest first; versions without a date last. Empty on any failure.
std::vector<Json> fetch_fabric_versions(const std::string& project_id, const instances::Instance& instance);
// With a reference date: the versions published no later than it first (releases first, then
// latest first), the rest after in their order. Without one: unchanged.
std::vector<Json> order_candidate_versions(std::vector<Json> candidates,
                                           const std::optional<std::string>& reference);
// Fetches the version's primary jar into <dataDir>/cache/compat (kept under its SHA-1 and checked
// again before reuse) and reads its fabric.mod.json; nothing on any failure.
std::optional<FabricModInfo> download_candidate_jar(const Json& version);
// Installs the version through the single-version installer and pins every record entry of the
// project; false when either fails.
bool swap_mod_version(const std::string& instance, const std::string& project_id,
                      const std::string& version_id);

}  // namespace cv::compat
