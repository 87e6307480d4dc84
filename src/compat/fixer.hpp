#pragma once
// The compatibility fixer: resolves the conflicts of the check by installing another Modrinth
// version of one of the two mods, chosen so that the broken rule holds afterwards, and pins the
// swapped project so that the update check leaves it alone.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Run with the instance held right before each change a fixer makes; throws to refuse it (the
// page's fix and crash repair refuse while the game runs or starts), and the fixer then throws that.
using BeforeChange = std::function<void()>;

// Throws only the error of load_instance (before anything changes), of taking the instance, and
// what `before_change` throws. Loaders other than "fabric" and "quilt" give empty lists. Reports
// "Fixing mod compatibility" under the instance id when a conflict is attempted; callers clear the
// entry.
//
// Holds the instance only to scan its mods and to put a new version in place, never while it asks
// Modrinth or downloads: a toggle or a removal meanwhile goes ahead. The data folder is not moved
// from under it between those holds (instances::InstancesJob). A conflict whose two jars, or
// the swapped project's record entry, changed while the new version was on its way is looked at
// again from a new scan (a few times at most, then left as it is).
FixResult fix_mod_compat(const std::string& instance, const BeforeChange& before_change = {});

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
// What a swap was planned on: the named jars of the mods folder as the scan saw them (present or
// not, size, change time, file) and the record entry of the project to swap.
class SwapBasis {
 public:
  // Stamps the jars as they are now: made right after the scan.
  SwapBasis(std::string instance, const std::vector<std::string>& files);
  // This basis with the entry of the project to swap, as the plan read it.
  SwapBasis for_entry(content::Tracked entry) const;
  // Whether all of it is still so; asked with the instance held.
  bool holds() const;
  const std::string& instance() const { return instance_; }
  const content::Tracked& entry() const { return entry_; }

 private:
  static std::string stamp(const std::string& instance, const std::string& file);
  std::string instance_;
  std::vector<std::pair<std::string, std::string>> files_;  // name, stamp
  content::Tracked entry_;
};

enum class Swap { done, failed, changed };

// Installs the version of the basis's project through the single-version installer and pins every
// record entry of the project, both with the instance held once the file has come and only when
// the basis still holds then (`changed` when it does not, nothing changed). What `before_change`
// throws is thrown; any other failure gives `failed`.
Swap swap_mod_version(const SwapBasis& basis, const std::string& version_id,
                      const BeforeChange& before_change = {});

}  // namespace cv::compat
