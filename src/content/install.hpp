#pragma once
// Installing content: one project version with its required dependencies (the one installer of
// a single project, used by the page, the --install mode, instance presets, the in-game mod step
// of the launch and later the fixer, updates and imports), lists of Modrinth projects with
// alternatives, and the result's JSON form.
//
// A new file is downloaded into a scratch folder of the call's own in the launcher's cache and its
// SHA-1 checked before the older files of its project are removed, so a failed or wrong download
// never leaves the instance without the mod; a file already in place is reused only when it
// matches the known hash. No download holds the instance (instances/files_lock.hpp): it is held
// while the files are moved in and the record written, and the record is read again then.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/kind.hpp"
#include "core/json.hpp"
#include "core/services.hpp"

namespace cv::content {

using cv::InstallResult;

// Installs `project` (Modrinth id or slug, or CurseForge mod id; source "curseforge" selects
// CurseForge, anything else Modrinth) into the instance as `kind`: `version` (a Modrinth version
// id or CurseForge file id), or the preferred version that fits the instance. Required
// dependencies follow, as mods from the same provider, depth first, each project at most once;
// projects the record already holds are left alone (the requested one is installed anew).
// The providers are asked a level of the dependency tree at a time and the files fetched side by
// side; files are put in place one after another in that depth-first order. The requested project
// is recorded first on its own, its dependencies together in one write of the record at the end.
// Reports `progress` under the instance id and clears it at the end. Throws only when the
// requested project fails; a failed dependency is listed in `skipped`.
//
// A caller whose own job changes the instance (the fixer, repair, the optimizer) does its part of
// the work with the instance held through `hooks`, on the calling thread: `before` runs once the
// files are fetched and the instance is held again, before anything is put in place, and may throw
// to put nothing in place (the install then throws that, its download discarded); `after` runs with
// the instance still held once the files are in place and recorded (`true`, and what it throws the
// install throws), or once the requested project failed after `before` passed (`false`; what it
// throws then is dropped). `placed` runs, with the instance held, for each file the install itself
// moves into the instance (a download put in place, never a file already there that could stay),
// right after it is moved in; it must not throw.
struct PublishHooks {
  std::function<void()> before;
  std::function<void(bool ended)> after;
  std::function<void(const std::filesystem::path& file)> placed;
};
InstallResult install_content_item(std::string_view instance, const std::string& source,
                                   const std::string& project, ContentKind kind,
                                   const std::optional<std::string>& version, const PublishHooks& hooks = {});

// Installs Modrinth projects in order; an entry "a|b" tries each alternative until one installs.
// Never throws, but what the hooks throw, which ends the call there: an entry none of whose
// alternatives installed is listed whole in `skipped`. The hooks run around each install. The data
// folder is not moved from under the list between its installs.
InstallResult install_modrinth_projects(std::string_view instance, const std::vector<std::string>& entries,
                                        ContentKind kind, const PublishHooks& hooks = {});

// The required mod ids (relationType 3) of a CurseForge file's `dependencies`, in decimal.
std::vector<std::string> curseforge_required_mod_ids(const Json& dependencies);

// Removes the download folders in the cache that no running process holds: what installs a run
// cut short left. Logs what it removed; never throws.
void sweep_download_folders();

// {"installed":[...],"skipped":[...],"manual":[[title,url],...]}
OrderedJson install_result_to_json(const InstallResult& result);

}  // namespace cv::content
