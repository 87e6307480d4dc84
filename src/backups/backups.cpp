#include "backups/backups.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <vector>

#include "backups/files.hpp"
#include "backups/restore.hpp"
#include "backups/worlds.hpp"
#include "backups/zip.hpp"
#include "core/services.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/scratch.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;
using detail::real_path;

namespace {

// One plain folder name: not empty, not "." or "..", no "/" and no NUL.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

[[noreturn]] void no_such_world(const std::string& world) {
  throw Error(tr(fmt::format("Svět {} neexistuje", world), fmt::format("World {} doesn't exist", world)));
}

[[noreturn]] void no_such_backup() { throw Error(tr("Záloha neexistuje", "That backup doesn't exist")); }

bool exists_nofollow(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The name with every trailing ".zip" removed, split at its first "__" into label and time.
std::pair<std::string, std::string> split_backup_name(std::string name) {
  while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0) name.resize(name.size() - 4);
  const size_t cut = name.find("__");
  if (cut == std::string::npos) return {name, ""};
  return {name.substr(0, cut), name.substr(cut + 2)};
}

// The world folder a world backup holds: the first component its entries share. The file name
// cannot tell it when the world's own name contains "__", so the archive decides; an archive
// without entries falls back to the file name.
std::string archived_world_name(const sfs::path& archive) {
  std::optional<std::string> folder;
  for (const std::string& name : zip_entry_names(archive)) {
    size_t start = 0;
    while (name.compare(start, 2, "./") == 0) start += 2;
    const std::string first = name.substr(start, name.find('/', start) - start);
    if (!folder) folder = first;
    if (*folder != first || !plain_name(first))
      throw Error(tr("Záloha neobsahuje jediný svět", "The backup does not hold exactly one world"));
  }
  if (folder) return *folder;
  return split_backup_name(text::to_valid_utf8(archive.stem().native())).first;
}

// The world's part of the name of a backup stamped `stamp`: the whole name where the longest name
// zip_dir_new may take, "<world>__<stamp> (N).zip", fits in a folder entry, else its longest start
// that does, ending on a whole character. The archive holds the full name, and a restore takes the
// world's folder from there.
std::string_view world_part(std::string_view world, const std::string& stamp) {
  const size_t rest = 2 + stamp.size() + fmt::format(" ({}).zip", kMaxSameNames).size();
  return text::utf8_prefix(world, NAME_MAX - rest);
}

void refuse_while_in_use(const std::string& id) {
  if (services().instances.game_in_use(id))
    throw Error(tr("Hra této instance běží — zavři ji a pak zálohu obnov",
                   "This instance's game is running — close it, then restore the backup"));
}

}  // namespace

std::string backup_file_name() {
  const std::time_t t = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

sfs::path backups_dir(const std::string& instance_id) {
  instances::check_instance_id(instance_id);
  return data_dir() / "backups" / instance_id;
}

std::string backup_world_zip(const std::string& instance_id, const std::string& world) {
  const sfs::path game = instances::game_dir(instance_id);
  if (!plain_name(world)) no_such_world(world);
  const sfs::path source = game / "saves" / world;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) no_such_world(world);
  const std::string stamp = backup_file_name();
  const sfs::path dest = zip_dir_new({{source, world}}, backups_dir(instance_id) / "worlds",
                                     fmt::format("{}__{}", world_part(world, stamp), stamp));
  return text::to_valid_utf8(dest.native());
}

std::string snapshot_instance_zip(const std::string& instance_id, const std::string& label) {
  const sfs::path inst = instances::instance_dir(instance_id);
  if (!plain_name(label)) throw Error(fmt::format("invalid snapshot label {}", label));
  const sfs::path game = inst / "minecraft";
  const sfs::path dest =
      zip_dir_new({{game / "mods", "mods"},
                   {game / "config", "config"},
                   {game / ".corvane", ".corvane"},
                   {game / "options.txt", "options.txt"},
                   {inst / "instance.json", "instance.json"}},
                  backups_dir(instance_id) / "snapshots", fmt::format("{}__{}", label, backup_file_name()));
  return text::to_valid_utf8(dest.native());
}

void backup_all_worlds(const std::string& instance_id) {
  for (const WorldInfo& w : list_instance_worlds(instance_id)) backup_world_zip(instance_id, w.name);
}

sfs::path find_backup_file(const std::string& instance_id, const std::string& file) {
  const sfs::path root = backups_dir(instance_id);
  const sfs::path p(file);
  if (!p.is_absolute() || !p.has_filename()) no_such_backup();
  for (const auto& part : p)
    if (part == "." || part == "..") no_such_backup();
  const auto parent = real_path(p.parent_path());
  if (!parent) no_such_backup();
  bool ours = false;
  for (const sfs::path& allowed : {root, root / "worlds", root / "snapshots"}) {
    const auto real = real_path(allowed);
    ours = ours || (real && *real == *parent);
  }
  struct stat st {};
  if (!ours || ::stat(p.c_str(), &st) != 0) no_such_backup();
  return p;
}

OrderedJson list_backups(const std::string& instance_id) {
  OrderedJson out = OrderedJson::array();
  if (!instances::is_valid_instance_id(instance_id)) return out;
  struct Item {
    std::string created;
    OrderedJson json;
  };
  std::vector<Item> items;
  for (const auto& [sub, kind] : {std::pair{"worlds", "world"}, std::pair{"snapshots", "snapshot"}}) {
    const sfs::path folder = backups_dir(instance_id) / sub;
    std::error_code ec;
    sfs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = text::to_valid_utf8(it->path().filename().native());
      auto [label, created] = split_backup_name(name);
      struct stat st {};
      const uint64_t size = ::lstat(it->path().c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
      OrderedJson j = OrderedJson::object();
      j["file"] = text::to_valid_utf8(it->path().native());
      j["kind"] = kind;
      j["label"] = label;
      j["created"] = created;
      j["size"] = size;
      items.push_back({created, std::move(j)});
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.created > b.created; });
  for (auto& i : items) out.push_back(std::move(i.json));
  return out;
}

void delete_backup(const std::string& instance_id, const std::string& file) {
  const sfs::path p = find_backup_file(instance_id, file);
  if (::unlink(p.c_str()) != 0) throw os_error(errno);
}

void restore_backup_blocking(const std::string& instance_id, const std::string& file) {
  const sfs::path archive = find_backup_file(instance_id, file);
  // Held to the end: a second restore, the start finishing an earlier one, or a repair would
  // otherwise change the same files beside this one.
  const instances::FilesLock files = instances::lock_instance_files(instance_id);
  // Files the running game holds open would be pulled from under it, and it would write its
  // own state over the restored one when it ends.
  refuse_while_in_use(instance_id);
  // What an earlier restore of the instance left for the next start is finished first, or the
  // next start would finish it over this one; and the world it left aside is back before the
  // safety copy looks for it.
  finish_restores(instance_id);
  const sfs::path game = instances::game_dir(instance_id);
  // The archive is held open and read through its descriptor, which keeps naming the backup the
  // user chose whatever becomes of its name meanwhile (a delete from the page).
  const int held = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (held < 0) throw os_error(errno);
  const Fd closer(held);
  const sfs::path chosen = "/proc/self/fd/" + std::to_string(held);

  // The launcher follows links as it writes a backup, so none of its own holds one. One that does
  // was made elsewhere: a snapshot's parts are copied in with their links followed, and the next
  // backup of a restored world follows them, so links to folders holding links would copy them over
  // and over until the disk is full.
  const bool world_backup = archive.parent_path().filename() == "worlds";
  if (zip_holds_links(chosen))
    throw Error(world_backup
                    ? tr("Tato záloha světa obsahuje odkazy (symlinky), jaké launcher do záloh nikdy "
                         "neukládá — nebyla obnovena a nic se nezměnilo",
                         "This world backup holds links (symlinks), which the launcher never puts in a "
                         "backup — it was not restored and nothing changed")
                    : tr("Tento snapshot obsahuje odkazy (symlinky), jaké launcher do snapshotů nikdy "
                         "neukládá — nebyl obnoven a nic se nezměnilo",
                         "This snapshot holds links (symlinks), which the launcher never puts in a "
                         "snapshot — it was not restored and nothing changed"));

  if (world_backup) {
    const std::string world = archived_world_name(chosen);
    const sfs::path saves = game / "saves";
    const sfs::path folder = saves / world;
    if (exists_nofollow(folder)) backup_world_zip(instance_id, world);
    detail::restore_world(instance_id, chosen, world);
    return;
  }

  snapshot_instance_zip(instance_id, kBeforeRestoreLabel);
  // Unpacked into a scratch folder of this restore alone, locked while in use: a restore cut short
  // leaves it to the next start's sweep (sweep_restore_folders).
  const fs::ScratchDir scratch(data_dir() / "cache", detail::kRestorePrefix + instance_id + "-");
  extract_zip(chosen, scratch.path());
  // Built beside what it replaces, on the same file system, and swapped in by renames once whole.
  detail::RestoreAside aside(instance_id, detail::RestoreKind::snapshot);
  detail::stage_snapshot(scratch.path(), aside);
  try {
    detail::finish_snapshot(aside.path(), aside.record(), instance_id);
  } catch (...) {
    // Some of the snapshot may stand in the instance already: what the swap needs stays aside, and
    // the next start's sweep finishes it.
    aside.keep();
    throw Error(tr("Obnova snapshotu se nedokončila, dokončí ji příští spuštění launcheru",
                   "The snapshot restore was not finished; the launcher's next start completes it"),
                current_error());
  }
}

}  // namespace cv::backups
