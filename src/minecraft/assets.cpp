#include "minecraft/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <unordered_set>

#include "logger/log.hpp"
#include "minecraft/layout.hpp"
#include "net/endpoints.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/reserved.hpp"
#include "platform/scratch.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::minecraft {

namespace stdfs = std::filesystem;

namespace {

bool is_sha1_hex(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool flag(const Json& index, const char* key) {
  auto it = index.find(key);
  return it != index.end() && it->is_boolean() && it->get<bool>();
}

std::string file_sha1_or_empty(const stdfs::path& p) {
  try {
    return hash::sha1_file(p);
  } catch (...) {
    return {};
  }
}

// The asset index, fetched when missing. A stored index that fails the SHA-1 the version gives
// (or, without one, no longer parses) is fetched again once instead of failing every launch.
Json load_asset_index(const stdfs::path& file, const net::DownloadJob& job) {
  if (!fs::entry_exists(file)) {
    net::download_file(job);
    return read_json(file);
  }
  if (job.sha1 && !text::iequals_ascii(file_sha1_or_empty(file), *job.sha1)) {
    fs::set_aside_corrupt(file, "its SHA-1 differs from the version's");
    net::download_file(job);
    return read_json(file);
  }
  try {
    return read_json(file);
  } catch (...) {
    if (job.sha1 || job.url.empty()) throw;
    fs::set_aside_corrupt(file, "it does not parse");
    net::download_file(job);
    return read_json(file);
  }
}

// An index entry's `size`, when it is a whole number that is not negative.
std::optional<uint64_t> asset_size(const Json& entry) {
  auto it = entry.find("size");
  if (it == entry.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return uint64_t(it->get<int64_t>());
  return std::nullopt;
}

// The downloader's presence rule (net::is_present) on a plain string, sparing a warm run the
// cost of a filesystem path per object.
bool present(const std::string& dest, std::optional<uint64_t> size) {
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return size ? uint64_t(st.st_size) == *size : st.st_size != 0;
}

// Whether the legacy copy at `dest` in the launcher's own folder can stay: a file only with the
// asset's size (the index's, else its object's), so one that an earlier layout left short is made
// again; anything else that stands there but a file stays as it is (a copy could not replace a
// folder).
bool copy_in_place(const stdfs::path& dest, const Json& entry, const stdfs::path& object) {
  struct stat st {};
  if (::stat(dest.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  std::optional<uint64_t> size = asset_size(entry);
  struct stat from {};
  if (!size && ::stat(object.c_str(), &from) == 0) size = uint64_t(from.st_size);
  return !size || uint64_t(st.st_size) == *size;
}

// Copies `object` to the new file `to`. Best effort, like the rest of the legacy layout: false
// when it cannot be copied, leaving nothing.
bool stage_copy(const stdfs::path& object, const stdfs::path& to) {
  const Fd in(::open(object.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return false;
  bool whole = true;
  try {
    fs::copy_contents(in.get(), out);
  } catch (const Error&) {
    whole = false;
  }
  if (::close(out) != 0) whole = false;
  if (!whole) ::unlink(to.c_str());
  return whole;
}

// The legacy copies of `objects` in `target`. Each is written under a name of its own in a
// staging folder there, the lot reaches the disk in one sync, and only then are they renamed into
// place: a copy is never seen torn, even after a power cut. In a game folder's "resources" (the
// user's, `users_folder`) whatever stands at a name, a file of any size or a link, is kept as it
// is and a copy never replaces one; in the launcher's own folder a file of the wrong size is made
// again. A copy that cannot be made or renamed in is skipped.
void copy_legacy(const Json& objects, const stdfs::path& root, const stdfs::path& target, bool users_folder) {
  struct Staged {
    stdfs::path file, dest;
  };
  // What a layout cut short left (its folder's lock went with its process).
  fs::sweep_scratch(target, fs::kAssetsStagingPrefix);
  std::optional<fs::ScratchDir> staging;
  std::vector<Staged> staged;
  for (const auto& [name, entry] : objects.items()) {
    stdfs::path dest = fs::safe_join(target, name, "asset");
    auto hash = string_member(entry, "hash");
    if (!hash || hash->size() < 3 || fs::has_reserved_component(name)) continue;
    const stdfs::path object = root / "objects" / hash->substr(0, 2) / *hash;
    if (users_folder ? fs::entry_exists(dest) : copy_in_place(dest, entry, object)) continue;
    fs::create_dirs(dest.parent_path());
    if (!staging) staging.emplace(target, fs::kAssetsStagingPrefix);
    stdfs::path file = staging->path() / std::to_string(staged.size());
    if (stage_copy(object, file)) staged.push_back({std::move(file), std::move(dest)});
  }
  if (staged.empty()) return;
  fs::sync_tree(target);
  for (const Staged& s : staged) {
    try {
      if (users_folder) {
        fs::rename_no_replace(s.file, s.dest);
      } else if (::rename(s.file.c_str(), s.dest.c_str()) != 0) {
        throw os_error(errno);
      }
    } catch (const Error&) {
      // Skipped, as a copy that fails is (another mount below the folder, say); the staging
      // folder takes it away.
    }
  }
  // Renames lost to a power cut leave a name missing, which the next layout makes again.
}

}  // namespace

std::string asset_url(const std::string& hash) {
  return net::endpoint("RESOURCES") + "/" + hash.substr(0, 2) + "/" + hash;
}

namespace {

// Walks the usable entries of `objects` in key order; `want` sees each one's destination and
// size first and decides whether its job is made at all.
using WantJob = std::function<bool(const std::string& dest, std::optional<uint64_t> size)>;
void each_asset_job(const Json& objects, const stdfs::path& assets_root, const WantJob& want,
                    const std::function<void(net::DownloadJob&&)>& take) {
  if (!objects.is_object()) return;
  const std::string base = net::endpoint("RESOURCES") + "/";
  const std::string objects_dir = (assets_root / "objects").string() + "/";
  for (const auto& [name, entry] : objects.items()) {
    const std::string* hash = nullptr;
    if (entry.is_object()) {
      if (auto it = entry.find("hash"); it != entry.end() && it->is_string())
        hash = &it->get_ref<const std::string&>();
    }
    if (!hash) continue;
    // The hash names the file; anything but a SHA-1 could lead out of the objects folder.
    if (!is_sha1_hex(*hash)) throw Error("asset " + name + " has an invalid hash " + *hash);
    const std::string_view hh = std::string_view(*hash).substr(0, 2);
    std::string dest;
    dest.reserve(objects_dir.size() + 43);
    dest.append(objects_dir).append(hh).append("/").append(*hash);
    const std::optional<uint64_t> expected = asset_size(entry);
    if (!want(dest, expected)) continue;
    net::DownloadJob job;
    job.dest = std::move(dest);
    job.size = expected;
    job.url.reserve(base.size() + 43);
    job.url.append(base).append(hh).append("/").append(*hash);
    job.sha1 = *hash;
    take(std::move(job));
  }
}

}  // namespace

std::vector<net::DownloadJob> collect_asset_downloads(const Json& objects, const stdfs::path& assets_root) {
  std::vector<net::DownloadJob> jobs;
  if (objects.is_object()) jobs.reserve(objects.size());
  each_asset_job(
      objects, assets_root, [](const std::string&, std::optional<uint64_t>) { return true; },
      [&](net::DownloadJob&& job) { jobs.push_back(std::move(job)); });
  return jobs;
}

stdfs::path install_assets(const Json& version, const stdfs::path& game_dir, const Task& task) {
  const Json* asset_index = nullptr;
  if (version.is_object()) {
    if (auto it = version.find("assetIndex"); it != version.end() && it->is_object()) asset_index = &*it;
  }
  auto index_id = asset_index ? string_member(*asset_index, "id") : std::nullopt;
  if (!index_id) throw Error("missing assetIndex");

  DataFolderUse use;
  const stdfs::path root = assets_dir();
  join_plain_name(root / "indexes", *index_id, "asset index id");
  const stdfs::path index_file = root / "indexes" / (*index_id + ".json");
  net::DownloadJob index_job;
  index_job.url = string_member(*asset_index, "url").value_or("");
  index_job.dest = index_file;
  index_job.sha1 = string_member(*asset_index, "sha1");
  const Json index = load_asset_index(index_file, index_job);

  static const Json* const kNoObjects = new Json(Json::object());  // never freed: used from tasks
  const Json* objects = kNoObjects;
  if (index.is_object()) {
    if (auto it = index.find("objects"); it != index.end() && it->is_object()) objects = &*it;
  }

  // The jobs are consumed as they are made: a present object costs one stat and no job, and
  // several names sharing one object make one transfer.
  std::vector<net::DownloadJob> missing;
  std::unordered_set<std::string> seen;
  each_asset_job(
      *objects, root,
      [](const std::string& dest, std::optional<uint64_t> size) { return !present(dest, size); },
      [&](net::DownloadJob&& job) {
        if (seen.insert(*job.sha1).second) missing.push_back(std::move(job));
      });
  net::download_many(std::move(missing), kAssetDownloadLimit, task,
                     tr("Stahuji assety", "Downloading assets"));

  std::optional<stdfs::path> target;
  if (index.is_object() && flag(index, "map_to_resources")) {
    target = game_dir / "resources";
  } else if (index.is_object() && flag(index, "virtual")) {
    target = join_plain_name(root / "virtual", *index_id, "asset index id");
  }
  if (!target) return root;

  copy_legacy(*objects, root, *target, index.is_object() && flag(index, "map_to_resources"));
  return *target;
}

}  // namespace cv::minecraft
