#pragma once
// Packs of other launchers: Dawn packs (dawnpack.json, content named by Modrinth version and
// fetched in one bulk download) and CurseForge modpack zips (manifest.json, each project file
// installed through the content installer).
//
// Manifests are foreign input. A Dawn pack's JVM arguments reach the instance only when each is a
// memory or garbage-collector flag of a short allow-list (an agent or an OnError command would run
// code at launch); file names must be plain names; CurseForge's overrides folder must be one plain
// name inside the pack.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/task.hpp"
#include "instances/instance.hpp"
#include "net/download.hpp"

namespace cv::packs {

// Dawn -------------------------------------------------------------------------------------------

// Whether one JVM argument is a memory or garbage-collector flag a pack may set.
bool is_allowed_pack_jvm_arg(std::string_view arg);
// The allowed string elements of profile.settings.jvmOptions.extraArguments joined with " ";
// every other one is dropped with a WARN line naming it.
std::string dawn_jvm_args(const Json& manifest);

// The record a Dawn pack makes (id empty, for init_instance). Throws "dawnpack without a
// Minecraft version" / "dawnpack bez verze Minecraftu" without profile.minecraftVersion.
instances::Instance dawn_instance_record(const Json& manifest, const std::string& default_name);

// The versionId of the first providerCandidates element whose provider is "Modrinth".
std::optional<std::string> dawn_modrinth_version_id(const Json& reference);

// The game-directory folder of a content reference type ("Mod", "ResourcePack", "Shader", ...).
std::optional<std::string> dawn_folder(const std::string& type);

// Modrinth version records by id, asked 80 ids at a time, one request after another. A failed
// request or a reply that is not an array leaves its ids unknown.
std::map<std::string, Json> dawn_version_records(const std::vector<std::string>& ids);

// The downloads of the references into `game`, with the file names of references that passed the
// type and name checks but could not be resolved on Modrinth in `missing`. A name the launcher keeps
// for itself is left out with a WARN line.
std::vector<net::DownloadJob> dawn_download_jobs(const Json& references,
                                                 const std::map<std::string, Json>& records,
                                                 const std::filesystem::path& game,
                                                 std::vector<std::string>& missing);

// Extracted Dawn pack in `scratch` -> new instance. `control`: the download manager's entry,
// which then receives the bytes and may pause or cancel. The instance is built out of the list's
// sight and appears whole as the last step (instances::NewInstance); a failure leaves none.
instances::Instance import_dawn_pack(const std::filesystem::path& scratch, const std::string& default_name,
                                     const std::optional<Task>& control);

// CurseForge -------------------------------------------------------------------------------------

// (loader, loader version) from minecraft.modLoaders: the primary entry, else the first.
std::pair<std::string, std::string> curseforge_loader(const Json& manifest, const std::string& mc_version);

// The record a CurseForge pack makes. Throws "manifest bez verze" without minecraft.version.
instances::Instance curseforge_instance_record(const Json& manifest, const std::string& default_name);

// The overrides folder the manifest names (default "overrides") inside `scratch`. Throws when the
// name is not one plain folder name, so no folder outside the pack can be copied in.
std::filesystem::path curseforge_overrides_dir(const Json& manifest, const std::filesystem::path& scratch);

// Extracted CurseForge pack in `scratch` -> new instance, built out of the list's sight and put in
// place whole as the last step. Files that fail to install are passed over; the overrides move's
// failure ends the import with no instance.
instances::Instance import_curseforge_pack(const std::filesystem::path& scratch,
                                           const std::string& default_name);

}  // namespace cv::packs
