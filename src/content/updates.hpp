#pragma once
// Updates of tracked content: Modrinth files recognised by their SHA-1 in one request per
// folder, CurseForge entries against the newest listed file; applying picked updates after a
// snapshot of the instance.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::content {

struct UpdateInfo {
  std::string file;  // the record key without its folder
  std::string kind;
  std::string title;
  std::string source;  // "modrinth" or "curseforge"
  std::string projectId;
  std::string newVersionId;
  std::string newVersion;
  bool operator==(const UpdateInfo&) const = default;
};

// Newer versions of the instance's unpinned tracked content. Throws when the instance does not
// load, or a Modrinth lookup fails: no reply, a body that is not JSON, or an error status (so a
// refused check is never shown as "no updates"). A failing CurseForge listing skips its entry.
std::vector<UpdateInfo> find_content_updates(std::string_view instance);
OrderedJson update_infos_to_json(const std::vector<UpdateInfo>& updates);

struct UpdateReq {
  std::string source;
  std::string projectId;
  std::string kind;
  std::string newVersionId;
};
// Reads the page's `updates` array; throws ArgError naming "struct UpdateReq" for a bad element.
std::vector<UpdateReq> parse_update_reqs(const std::string& command, const Json& updates);

// Snapshot "pred-aktualizaci" (its failure fails the call before anything changes), then each
// request through the one-project installer (which swaps a file only once the new one is
// verified), then the compatibility fixer. Returns one line per failed request and the fixer's
// remaining conflict texts; clears the instance's progress entry. A project the content record
// held at the snapshot but no longer holds when its new version is put in place (removed by the
// user meanwhile) is not brought back: its request is a problem line "{project}: removed
// during the update, so it stays removed". The data folder is not moved from under the call.
std::vector<std::string> apply_updates(const std::string& instance, const std::vector<UpdateReq>& updates);

}  // namespace cv::content
