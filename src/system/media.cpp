/*
 * Lists the screenshots, videos and replays of the instances, and deletes single files among them.
 * A listing walks the media folders of each instance, sorts files by extension into kinds, reads
 * replay metadata out of zip archives and returns the newest first. Deletion is separate: it
 * resolves the given path and unlinks it only if it lies under the instances folder. Listing
 * swallows its errors, while deletion reports them as PlainError.
 */
#include "system/media.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/task.hpp"
#include "instances/store.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::system {

namespace sfs = std::filesystem;

namespace {

// The media folder itself is depth 0, so files up to four folders below it are found. The limit
// also ends the walk when a linked folder leads back to one above it, because is_directory follows
// links.
constexpr int kMaxDepth = 4;

// A folder that cannot be opened adds nothing, and an error midway ends that folder but keeps what
// was already gathered.
void collect_files(const sfs::path& dir, int depth, std::vector<sfs::path>& files) {
  std::error_code ec;
  sfs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const sfs::path p = it->path();
    std::error_code dir_ec;
    if (sfs::is_directory(p, dir_ec)) {
      if (depth < kMaxDepth) collect_files(p, depth + 1, files);
    } else {
      files.push_back(p);
    }
  }
}

struct ReplayMeta {
  std::optional<uint64_t> ticks;
  std::string world;
  std::optional<std::string> name;
};

// Gives the entry's bytes only when it was read to its end: zip_fread returns 0 there and a
// negative number on failure, so a partly read entry counts as absent.
std::optional<std::string> read_zip_entry(const sfs::path& archive, const char* entry) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return std::nullopt;
  std::optional<std::string> out;
  if (zip_file_t* zf = zip_fopen(za, entry, 0)) {
    std::string data;
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(zf, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    if (n == 0) out = std::move(data);
    zip_fclose(zf);
  }
  // Closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

// Each failure returns the fields still unset, so a damaged archive is listed all the same. For
// ticks and world, a key of the wrong type is passed over and the other spelling is tried.
ReplayMeta flashback_meta(const sfs::path& archive) {
  ReplayMeta meta;
  const auto text = read_zip_entry(archive, "metadata.json");
  if (!text || !text::is_valid_utf8(*text)) return meta;
  Json doc;
  try {
    doc = parse_json(*text);
  } catch (...) {
    return meta;
  }
  if (!doc.is_object()) return meta;
  for (const char* key : {"total_ticks", "totalTicks"}) {
    if (auto it = doc.find(key); it != doc.end() && it->is_number_unsigned()) {
      meta.ticks = it->get<uint64_t>();
      break;
    }
  }
  for (const char* key : {"world_name", "worldName"}) {
    if (auto it = doc.find(key); it != doc.end() && it->is_string()) {
      meta.world = it->get<std::string>();
      break;
    }
  }
  if (auto it = doc.find("name"); it != doc.end() && it->is_string()) meta.name = it->get<std::string>();
  return meta;
}

// Videos and replays share their folders, so the kind filter in scan_media tells them apart. An
// empty or unknown kind searches every folder, but an unknown one then matches no file.
const std::vector<std::string>& folders_for(const std::string& kind) {
  // Never freed: listing tasks may still run while the process exits.
  using Names = std::vector<std::string>;
  static const Names& screenshots = *new Names{"screenshots"};
  static const Names& recordings = *new Names{"flashback", "replay_recordings", "recordings"};
  static const Names& all = *new Names{"flashback", "replay_recordings", "recordings", "screenshots"};
  if (kind == "screenshot") return screenshots;
  if (kind == "video" || kind == "replay") return recordings;
  return all;
}

struct Item {
  OrderedJson json;
  uint64_t modified = 0;
};

OrderedJson scan_media(const std::string& kind) {
  std::vector<Item> items;
  for (const auto& inst : instances::scan_instances()) {
    const sfs::path game_dir = instances::game_dir(inst.id);
    for (const auto& folder : folders_for(kind)) {
      std::vector<sfs::path> files;
      collect_files(game_dir / folder, 0, files);
      for (const auto& file : files) {
        const auto file_kind = media_kind(file.string());
        if (!file_kind || (!kind.empty() && *file_kind != kind)) continue;

        ReplayMeta meta;
        // Only zip replays are opened; an .mcpr keeps an empty meta, so its name comes from the
        // file and its duration is null.
        if (*file_kind == "replay" && text::to_lower(file.extension().string()) == ".zip") {
          meta = flashback_meta(file);
        }
        struct stat st {};
        uint64_t size = 0, modified = 0;
        if (::stat(file.c_str(), &st) == 0) {
          size = static_cast<uint64_t>(st.st_size);
          // A time before 1970 becomes 0; cast to unsigned it would turn huge and sort as the
          // newest.
          modified = st.st_mtime > 0 ? static_cast<uint64_t>(st.st_mtime) : 0;
        }
        OrderedJson j = OrderedJson::object();
        j["instance"] = inst.id;
        j["instanceName"] = inst.name;
        j["path"] = text::to_valid_utf8(file.string());
        j["name"] = meta.name && !meta.name->empty() ? *meta.name : text::to_valid_utf8(file.stem().string());
        j["kind"] = *file_kind;
        j["size"] = size;
        j["modified"] = modified;
        // 20 ticks make a second and the division drops the rest: 1250 ticks give 62. Unknown
        // ticks give null, not 0.
        j["durationSecs"] = meta.ticks ? OrderedJson(*meta.ticks / 20) : OrderedJson(nullptr);
        j["world"] = meta.world;
        items.push_back({std::move(j), modified});
      }
    }
  }
  // Files with the same time stay in the order they were scanned.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.modified > b.modified; });
  OrderedJson out = OrderedJson::array();
  for (auto& item : items) out.push_back(std::move(item.json));
  return out;
}

// Symbolic links and ".." resolved as far as the path exists; the last component itself is
// kept as it is, so that a link is judged (and deleted) as the link, not as its target.
sfs::path resolve_for_delete(const sfs::path& p) {
  // A path ending in a slash, "." or ".." has no last name to keep, so it is resolved whole.
  const sfs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return sfs::weakly_canonical(p);
  return sfs::weakly_canonical(p.parent_path().empty() ? sfs::path(".") : p.parent_path()) / name;
}

// Compares whole components, so "/d/instances2/x" is not under "/d/instances" as a plain text
// prefix would have it. Equal paths also pass.
bool starts_with_components(const sfs::path& base, const sfs::path& p) {
  std::vector<sfs::path> a, b;
  for (const auto& c : base) {
    if (!c.empty()) a.push_back(c);
  }
  for (const auto& c : p) {
    if (!c.empty()) b.push_back(c);
  }
  return b.size() >= a.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

std::optional<std::string> media_kind(const std::string& path) {
  const sfs::path p(path);
  std::string ext = p.extension().string();
  if (ext.empty()) return std::nullopt;
  ext = text::to_lower(ext.substr(1));
  if (ext == "mcpr") return "replay";
  if (ext == "zip") {
    // A zip can hold anything, so it counts as a replay only when a component of its path is
    // exactly "flashback".
    for (const auto& c : p) {
      if (c == "flashback") return "replay";
    }
    return std::nullopt;
  }
  if (ext == "webm" || ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "gif") return "video";
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return "screenshot";
  return std::nullopt;
}

// The kind can be captured by reference because the call waits for the scan. If the scan throws,
// the page gets an empty list.
OrderedJson list_media(const std::string& kind) {
  try {
    return run_blocking_and_wait([&kind] { return scan_media(kind); });
  } catch (...) {
    return OrderedJson::array();
  }
}

void delete_media(const std::string& path) {
  DataFolderUse use;
  sfs::path target, instances;
  try {
    // Both sides are resolved before they are compared, so a data folder reached through a link
    // still matches.
    instances = sfs::weakly_canonical(use.dir() / "instances");
    target = resolve_for_delete(sfs::path(path));
  } catch (...) {
    throw PlainError(current_error().text());
  }
  if (path.empty() || !starts_with_components(instances, target)) {
    throw PlainError(tr("Soubor není v žádné instanci", "That file isn't inside any instance"));
  }
  // On Linux unlink refuses folders, so the instances folder itself, which passes the check above,
  // cannot be removed here.
  if (::unlink(target.c_str()) != 0) throw PlainError(os_error_text(errno));
}

}  // namespace cv::system
