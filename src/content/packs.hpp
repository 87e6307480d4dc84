#pragma once
// Content at scale: lists of Modrinth versions installed in a few requests, the archive of a
// modpack to download, and a Modrinth pack (.mrpack, already extracted) turned into an instance.
//
// Packs and version records are foreign input: every path they name is checked to stay inside
// the game directory, downloads are http(s) only and checked against the pack's digests before
// they count as installed.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/kind.hpp"
#include "core/json.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "instances/instance.hpp"
#include "net/download.hpp"

namespace cv::content {

// Modrinth project records by id, looked up in groups of 100 ids, one request after another. A
// group whose request fails or whose reply is not an array adds nothing. Never throws.
std::map<std::string, Json> fetch_modrinth_projects(const std::vector<std::string>& ids);
// The same for Modrinth version records by version id.
std::map<std::string, Json> fetch_modrinth_version_records(const std::vector<std::string>& ids);
// POST /version_files {"hashes": [...], "algorithm": "sha1"}: an object from digest to version.
// Throws when the request fails, the status is 400-599 or the body is not JSON.
Json modrinth_versions_by_sha1(const std::vector<std::string>& hashes);

// Bulk install -----------------------------------------------------------------------------------
struct BulkInstallOutcome {
  InstallResult installResult;                                 // only `installed` is filled
  std::vector<std::string> pendingDependencies;                // sorted, unique, untracked
  std::vector<std::pair<std::string, ContentKind>> leftovers;  // for the one-by-one installer
};
// Installs known Modrinth versions (version id, kind) into the instance: /versions and /projects
// in groups of 100, files 16 at a time under the instance's progress entry (not cleared), one
// write of the content record. Throws when a /versions request fails or the record cannot be
// saved; what it cannot install is handed back in `leftovers`. As the single install, it fetches
// the files into a scratch folder of its own in the launcher's cache without holding the instance
// (instances/files_lock.hpp), and holds it only to put them in place and write the record; the
// data folder is not moved from under the call.
BulkInstallOutcome install_modrinth_versions(std::string_view instance,
                                             const std::vector<std::pair<std::string, ContentKind>>& entries);

// Modpack file resolution -----------------------------------------------------------------------
struct ModpackFile {
  std::string url;   // may be empty for a Modrinth file without one
  std::string name;  // "modpack.mrpack" / "modpack.zip" when the provider gives none
};
// The archive of a modpack: `version` (Modrinth version id or CurseForge file id), or the
// preferred one. Throws the provider's error or the no-version / no-file / downloads-disallowed
// texts.
ModpackFile resolve_modpack_file(const std::string& source, const std::string& project,
                                 const std::optional<std::string>& version);

// Modrinth pack installation --------------------------------------------------------------------
struct MrpackFileRef {
  std::string path;
  std::string sha1;
};
// Every file entry with a text path and a text SHA-1, unfiltered (the recording step).
std::vector<MrpackFileRef> mrpack_file_refs(const Json& index);
// The download of one file entry into `game`, or nothing when the entry is not for the client,
// has an unsafe path or one through a name the launcher keeps for itself, no http(s) address or no
// SHA-1 (the reason is in `why`).
std::optional<net::DownloadJob> mrpack_download_job(const Json& entry, const std::filesystem::path& game,
                                                    std::string* why = nullptr);
// A pack path is safe when it is relative, "/"-separated, free of "..", "." and empty segments,
// backslashes and NUL.
bool is_safe_pack_path(std::string_view path);

// Makes a new instance from the extracted pack in `pack_dir` (modrinth.index.json, "overrides",
// "client-overrides", whose files move into the instance). `entry`: the download registry's task,
// which then receives the byte progress instead of `progress` events. The instance is built out of
// the list's sight and put in place whole by one rename as the last step (instances::NewInstance);
// a failure, or the process's end, leaves no half-made instance, and a failure clears its progress
// entry.
instances::Instance install_mrpack(const std::filesystem::path& pack_dir, const std::string& fallback_name,
                                   const std::optional<Task>& entry = std::nullopt);

}  // namespace cv::content
