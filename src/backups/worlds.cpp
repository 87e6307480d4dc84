/*
 * Lists an instance's worlds, most recently modified first, and turns them into JSON. A world is
 * an entry of the saves folder with a reachable level.dat; its size comes from a recursive walk
 * that follows linked folders. Names stay raw bytes while paths are built and become valid UTF-8
 * only in the result.
 */
#include "backups/worlds.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "instances/instance.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::backups {

namespace sfs = std::filesystem;

namespace {

// A folder that cannot be opened reads as empty, so a missing saves folder gives no worlds.
std::vector<std::string> names_in(const sfs::path& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// `seen` holds the device and inode of the folders entered, so a link back to a parent ends the
// recursion.
uint64_t folder_size(const sfs::path& folder, std::set<std::pair<dev_t, ino_t>>& seen) {
  uint64_t total = 0;
  for (const std::string& name : names_in(folder)) {
    const sfs::path p = folder / name;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (seen.insert({st.st_dev, st.st_ino}).second) total += folder_size(p, seen);
    } else if (::lstat(p.c_str(), &st) == 0) {
      // A link to a file adds its own few bytes, not its target's size.
      total += uint64_t(st.st_size);
    }
  }
  return total;
}

}  // namespace

uint64_t world_folder_size(const sfs::path& folder) {
  std::set<std::pair<dev_t, ino_t>> seen;
  struct stat st {};
  // Without the root in the set, a link back to it would count its contents twice.
  if (::stat(folder.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  return folder_size(folder, seen);
}

std::vector<WorldInfo> list_instance_worlds(const std::string& instance_id) {
  std::vector<WorldInfo> worlds;
  if (!instances::is_valid_instance_id(instance_id)) return worlds;
  const sfs::path saves = data_dir() / "instances" / instance_id / "minecraft" / "saves";
  for (const std::string& name : names_in(saves)) {
    const sfs::path dir = saves / name;
    struct stat level {};
    if (::stat((dir / "level.dat").c_str(), &level) != 0) continue;
    WorldInfo w;
    w.name = text::to_valid_utf8(name);
    w.path = text::to_valid_utf8(dir.native());
    // A negative time would wrap to a huge value and sort first.
    w.modified = level.st_mtim.tv_sec > 0 ? uint64_t(level.st_mtim.tv_sec) : 0;
    w.size = world_folder_size(dir);
    struct stat icon {};
    if (::stat((dir / "icon.png").c_str(), &icon) == 0)
      w.icon = text::to_valid_utf8((dir / "icon.png").native());
    worlds.push_back(std::move(w));
  }
  std::stable_sort(worlds.begin(), worlds.end(),
                   [](const WorldInfo& a, const WorldInfo& b) { return a.modified > b.modified; });
  return worlds;
}

OrderedJson world_to_json(const WorldInfo& w) {
  OrderedJson j = OrderedJson::object();
  j["name"] = w.name;
  j["path"] = w.path;
  j["modified"] = w.modified;
  j["size"] = w.size;
  j["icon"] = w.icon ? OrderedJson(*w.icon) : OrderedJson(nullptr);
  return j;
}

}  // namespace cv::backups
