/*
 * Gathers the files of a shared pack and writes them as one zip. The manifest comes first as
 * corvane.json, and local files that it does not describe follow under overrides/.
 * export_instance_pack stages the manifest in a scratch folder, which has to outlive the zip call
 * that reads it.
 */
#include "packs/export.hpp"

#include <set>
#include <string>

#include "content/record.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "packs/scratch.hpp"
#include "packs/share.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

// An entry of the game directory goes into a pack unless it is a link whose target lies outside
// the game directory (a config folder linked to the home folder, say).
bool stays_inside(const sfs::path& entry, const sfs::path& game_root) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so whatever is not a link passes at once. A link
  // whose target cannot be resolved is left out like one that leads outside.
  if (!sfs::is_symlink(sfs::symlink_status(entry, ec))) return true;
  const sfs::path target = sfs::weakly_canonical(entry, ec);
  if (!ec && fs::is_within(game_root, target)) return true;
  log::warn("packs", "export: {} left out: it links outside the instance", entry.string());
  return false;
}

}  // namespace

backups::ZipSources export_sources(std::string_view id, const sfs::path& manifest) {
  const sfs::path game = instances::game_dir(id);
  std::error_code ec;
  // Link targets are compared in resolved form, so the root must be too; otherwise a game
  // directory reached through a link would make its own files look foreign.
  sfs::path game_root = sfs::canonical(game, ec);
  if (ec) game_root = game;
  backups::ZipSources sources{{manifest, "corvane.json"}};

  // config, entry by entry, so the bridge's secret file can stay behind.
  std::vector<std::pair<sfs::path, std::string>> config;
  // A missing folder sets ec and ends the loop before its first pass, so an instance without a
  // config folder still exports.
  for (sfs::directory_iterator it(game / "config", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = text::to_valid_utf8(it->path().filename().string());
    if ("config/" + name == kBridgeFile || !stays_inside(it->path(), game_root)) continue;
    config.emplace_back(it->path(), "overrides/config/" + name);
  }
  sources.insert(sources.end(), config.begin(), config.end());
  for (const char* file : {"options.txt", "servers.dat"})
    if (stays_inside(game / file, game_root))
      sources.emplace_back(game / file, std::string("overrides/") + file);

  const content::TrackedMap tracked = content::load_tracked_content(id);
  for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
    ec.clear();
    for (sfs::directory_iterator it(game / folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = text::to_valid_utf8(it->path().filename().string());
      // Tracked files are already in the manifest by reference. A tracked mods/a.jar is skipped
      // here, while an untracked mods/b.jar is stored as overrides/mods/b.jar.
      if (tracked.count(content::tracked_key(folder, name)) || !stays_inside(it->path(), game_root)) continue;
      sources.emplace_back(it->path(), std::string("overrides/") + folder + "/" + name);
    }
  }
  return sources;
}

void export_instance_pack(std::string_view id, const sfs::path& dest) {
  const instances::Instance inst = instances::load_instance(id);
  const ScratchFolder staging("export-" + inst.id + "-");
  const sfs::path manifest = staging.path() / "corvane.json";
  fs::write_file_atomic(manifest, payload_text(build_share_payload(inst)));
  backups::zip_dir(export_sources(inst.id, manifest), dest);
}

}  // namespace cv::packs
