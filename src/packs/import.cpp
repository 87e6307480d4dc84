#include "packs/import.hpp"

#include <fmt/format.h>

#include "backups/zip.hpp"
#include "content/packs.hpp"
#include "logger/log.hpp"
#include "packs/foreign.hpp"
#include "packs/scratch.hpp"
#include "packs/share.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/reserved.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

// A manifest "exists" when its metadata can be read; a folder of that name counts too. One that
// is a link out of the extracted pack is refused rather than read from wherever it points.
bool has_entry(const sfs::path& dir, const char* name) {
  const sfs::path p = dir / name;
  std::error_code ec;
  if (!sfs::exists(sfs::status(p, ec))) return false;
  if (!backups::stays_within(dir, p)) throw Error(fmt::format("{} leads outside the pack", name));
  return true;
}

// Names the launcher keeps for itself are left out of every override tree.
bool kept_name(std::string_view rel) { return fs::is_reserved_name(rel.substr(rel.rfind('/') + 1)); }

enum class PackKind { own, modrinth, dawn, curseforge };

// The folders of the extracted pack whose trees its branch moves over the new game directory.
std::vector<sfs::path> overrides_of(PackKind kind, const sfs::path& dir) {
  switch (kind) {
    case PackKind::own:
    case PackKind::dawn:
      return {dir / "overrides"};
    case PackKind::modrinth:
      return {dir / "overrides", dir / "client-overrides"};
    case PackKind::curseforge:
      try {
        return {curseforge_overrides_dir(read_manifest(dir / "manifest.json"), dir)};
      } catch (...) {
        return {};  // a manifest the branch refuses, with its own error
      }
  }
  return {};
}

// A link in the overrides is moved as a copy of what it leads to, links in that followed again,
// so a few links can make copies without end. What they would copy is counted before the
// instance is made, against what is left of the extraction's limits: a pack past them makes
// nothing. A cancelled import stops counting at the next step.
void hold_link_copies(const std::vector<sfs::path>& folders, const backups::ExtractLimits& limits,
                      const backups::ExtractTotals& extracted, const sfs::path& instances,
                      const std::optional<Task>& control) {
  if (extracted.links == 0) return;
  const auto check = backups::added_to_extraction(limits, extracted, instances);
  // Asked at every step: the text is made once, not with a read of the settings each time.
  const std::string too_much =
      tr("Odkazy v balíku by vytvořily příliš mnoho dat", "The pack's links would make too much data");
  const auto refuse = [&](const backups::CopyCount& count) {
    if (control) control->check_cancelled();
    with_context(too_much, [&] { check(count); });
  };
  backups::CopyCount count;
  for (const sfs::path& folder : folders) {
    std::error_code ec;
    if (!sfs::is_directory(sfs::status(folder, ec))) continue;
    backups::count_link_copies(folder, folder.parent_path(), kept_name, count, refuse);
  }
}

}  // namespace

std::string default_pack_name(const sfs::path& path) {
  const sfs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::to_valid_utf8(name.stem().string());
}

void move_overrides_into(const sfs::path& source, const sfs::path& game) {
  std::error_code ec;
  if (!sfs::is_directory(sfs::status(source, ec))) return;
  // The overrides folder is picked out of an extracted pack: it is taken only from inside it. The
  // new instance is made durable as a whole when it is put in place.
  backups::TreeCopyOptions how{.move = true, .sync = fs::Sync::deferred};
  how.skip = [](std::string_view rel) {
    if (!kept_name(rel)) return false;
    log::warn("packs", "override {} left out: the launcher keeps that name for itself",
              text::to_valid_utf8(rel));
    return true;
  };
  backups::copy_dir_recursive(source, game, source.parent_path(), how);
}

void move_overrides_dir(const sfs::path& folder, std::string_view id) {
  move_overrides_into(folder, instances::game_dir(id));
}

instances::Instance import_pack_file(const sfs::path& path, const std::optional<Task>& control) {
  const ScratchFolder scratch("import-");
  const sfs::path& dir = scratch.path();
  backups::ExtractLimits limits = backups::outside_archive_limits();
  limits.start_writeback = true;
  // The overrides move into the new instance by rename, unless the instances lie on another mount
  // than the cache: then they are copied, and that copy needs its room too. Two btrfs subvolumes
  // count as two mounts, rightly: a rename between them fails as between two file systems.
  const sfs::path instances = instances::instances_root();
  if (!fs::same_mount(dir, instances)) limits.copied_into = instances;
  const backups::ExtractTotals extracted =
      with_context(tr("Soubor není platný modpack (zip)", "The file isn't a valid modpack (zip)"),
                   [&] { return backups::extract_zip(path, dir, limits); });
  test_pause_point("import-extracted");
  const std::string name = default_pack_name(path);

  PackKind kind;
  if (has_entry(dir, "corvane.json"))
    kind = PackKind::own;
  else if (has_entry(dir, "modrinth.index.json"))
    kind = PackKind::modrinth;
  else if (has_entry(dir, "dawnpack.json"))
    kind = PackKind::dawn;
  else if (has_entry(dir, "manifest.json"))
    kind = PackKind::curseforge;
  else
    throw Error(
        tr("Neznámý formát — podporuji .mrpack, CurseForge .zip, Dawn .dawnpack a Corvane export",
           "Unknown format — supported are .mrpack, CurseForge .zip, Dawn .dawnpack and Corvane exports"));
  hold_link_copies(overrides_of(kind, dir), limits, extracted, instances, control);

  // Each branch builds the instance where the list cannot see it and puts it in place whole as
  // its last step (instances::NewInstance).
  switch (kind) {
    case PackKind::own:
      return import_shared_instance(read_manifest(dir / "corvane.json"), dir / "overrides");
    case PackKind::modrinth:
      return content::install_mrpack(dir, name, control);
    case PackKind::dawn:
      return import_dawn_pack(dir, name, control);
    case PackKind::curseforge:
      break;
  }
  return import_curseforge_pack(dir, name);
}

}  // namespace cv::packs
