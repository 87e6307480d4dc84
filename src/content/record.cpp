/*
 * Keeps each instance's record of installed content, a JSON object in content.json whose
 * "folder/file" keys lead to the source, project and version of a file. Writers hold a mutex per
 * instance, and modify_tracked_content keeps it across reading, changing and writing, so threads
 * of this process do not lose each other's edits. Loading takes no such lock. A stored file that
 * does not parse reads as an empty record, and the next save or modification sets it aside before
 * writing a new one.
 */
#include "content/record.hpp"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "content/detail.hpp"
#include "content/kind.hpp"
#include "core/json.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view kDisabled = ".disabled";

// The lock of each instance's record. Entries are never removed: one small mutex per instance id
// seen in this process.
std::mutex& record_lock(std::string_view instance) {
  // This mutex guards only the map and is released on return, before the caller locks the
  // instance's own mutex. The returned reference stays valid because entries are never removed.
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard lock(registry_mu);
  auto it = locks.find(instance);
  if (it == locks.end()) it = locks.emplace(std::string(instance), std::make_unique<std::mutex>()).first;
  return *it->second;
}

// What reading the stored file gave.
struct Stored {
  // With `exists` set and `record` empty the file is unreadable, which write_record must tell
  // apart from a file that is not there yet.
  bool exists = false;
  std::optional<TrackedMap> record;  // nothing: the file exists but does not read as a record
  std::string fault;                 // why it does not
};

// A missing member keeps its default from Tracked, but one of the wrong type refuses the entry,
// and read_stored then refuses the whole file. Were the entry merely skipped, the next write would
// silently drop it.
bool read_entry(const Json& obj, Tracked& t) {
  static const std::pair<const char*, std::string Tracked::*> texts[] = {
      {"source", &Tracked::source},
      {"projectId", &Tracked::projectId},
      {"versionId", &Tracked::versionId},
      {"title", &Tracked::title},
      {"iconUrl", &Tracked::iconUrl},
      {"kind", &Tracked::kind},
      {"versionNumber", &Tracked::versionNumber},
  };
  for (const auto& [key, field] : texts) {
    auto it = obj.find(key);
    if (it == obj.end()) continue;
    if (!it->is_string()) return false;
    t.*field = it->get<std::string>();
  }
  if (auto it = obj.find("pinned"); it != obj.end()) {
    if (!it->is_boolean()) return false;
    t.pinned = it->get<bool>();
  }
  return true;
}

Stored read_stored(const sfs::path& path) {
  Stored out;
  std::error_code ec;
  // The status of the link itself is taken, so a dangling link counts as an existing file that
  // fails to read, not as a missing one.
  const auto st = sfs::symlink_status(path, ec);
  if (ec || st.type() == sfs::file_type::not_found) return out;
  out.exists = true;
  Json doc;
  try {
    doc = read_json(path);
  } catch (const Error& e) {
    out.fault = e.text();
    return out;
  }
  if (!doc.is_object()) {
    out.fault = "not a JSON object";
    return out;
  }
  TrackedMap record;
  for (const auto& [key, value] : doc.items()) {
    Tracked t;
    if (!value.is_object() || !read_entry(value, t)) {
      out.fault = "malformed entry " + key;
      return out;
    }
    record.emplace(key, std::move(t));
  }
  out.record = std::move(record);
  return out;
}

// The members written here must match those in read_entry: one missing from either side is lost
// when the record is next read and written.
Json to_json(const TrackedMap& record) {
  Json out = Json::object();
  for (const auto& [key, t] : record) {
    out[key] = Json{{"source", t.source},
                    {"projectId", t.projectId},
                    {"versionId", t.versionId},
                    {"title", t.title},
                    {"iconUrl", t.iconUrl},
                    {"kind", t.kind},
                    {"versionNumber", t.versionNumber},
                    {"pinned", t.pinned}};
  }
  return out;
}

void write_record(const sfs::path& path, const Stored& before, const TrackedMap& record) {
  // This has to come before write_json, which puts the new record at the same path.
  if (before.exists && !before.record) fs::set_aside_corrupt(path, before.fault);
  write_json(path, to_json(record));
}

// A missing file is an ordinary case, since drop_project_files tries both the plain and the
// disabled name.
void unlink_quietly(const sfs::path& p) { (void)::unlink(p.c_str()); }

}  // namespace

// Repeated suffixes all go: "a.jar.disabled.disabled" gives "a.jar".
std::string_view strip_disabled(std::string_view name) {
  while (name.size() >= kDisabled.size() && name.substr(name.size() - kDisabled.size()) == kDisabled)
    name.remove_suffix(kDisabled.size());
  return name;
}

// A file keeps one key whether enabled or disabled: "mods" with "a.jar.disabled" gives
// "mods/a.jar".
std::string tracked_key(std::string_view folder, std::string_view file) {
  std::string key(folder);
  key += '/';
  key += strip_disabled(file);
  return key;
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // that character.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

sfs::path tracked_content_path(std::string_view instance) {
  return instances::game_dir(instance) / ".corvane" / "content.json";
}

TrackedMap load_tracked_content(std::string_view instance) {
  if (!instances::is_valid_instance_id(instance)) return {};
  Stored s = read_stored(tracked_content_path(instance));
  return s.record ? std::move(*s.record) : TrackedMap{};
}

void save_tracked_content(std::string_view instance, const TrackedMap& record) {
  const sfs::path path = tracked_content_path(instance);
  std::lock_guard lock(record_lock(instance));
  // The old file is read only to learn whether it must be set aside; its entries are not merged
  // into `record`.
  write_record(path, read_stored(path), record);
}

// `change` runs with the record lock held, so it must not save, modify or restore the same
// instance's record: the mutex is not recursive. If it throws, nothing is written.
void modify_tracked_content(std::string_view instance, const std::function<void(TrackedMap&)>& change) {
  const sfs::path path = tracked_content_path(instance);
  std::lock_guard lock(record_lock(instance));
  const Stored before = read_stored(path);
  TrackedMap record = before.record.value_or(TrackedMap{});
  change(record);
  write_record(path, before, record);
}

void restore_tracked_content_file(std::string_view instance, const std::optional<std::string>& bytes) {
  const sfs::path path = tracked_content_path(instance);
  std::lock_guard lock(record_lock(instance));
  if (bytes) {
    fs::write_file_atomic(path, *bytes);
    return;
  }
  std::error_code ec;
  // Removing a file that is already missing returns false with no error code, so it counts as
  // success.
  if (!sfs::remove(path, ec) && ec) throw os_error(ec.value());
  fs::sync_folder_of(path);  // gone for good before whoever restores it takes the job as done
}

void prune_tracked_content(std::string_view instance) {
  if (!instances::is_valid_instance_id(instance)) return;
  const sfs::path game = instances::game_dir(instance);
  // An entry is gone only when neither the plain nor the disabled name exists. A dangling link
  // still counts as present.
  auto gone = [&](const std::string& key) {
    std::error_code ec;
    const sfs::path p = game / key;
    return !sfs::exists(sfs::symlink_status(p, ec)) &&
           !sfs::exists(sfs::symlink_status(sfs::path(p) += std::string(kDisabled), ec));
  };
  try {
    // The first pass avoids a write when nothing is gone. The keys are tested again inside the
    // change because the record may have been altered before the lock was taken.
    bool any = false;
    for (const auto& [key, t] : load_tracked_content(instance)) any = any || gone(key);
    if (!any) return;
    modify_tracked_content(instance, [&](TrackedMap& record) {
      std::erase_if(record, [&](const auto& e) { return gone(e.first); });
    });
  } catch (const std::exception&) {
    // A record that cannot be saved keeps its stale entries; the listing ignores them.
  }
}

std::set<std::string> tracked_project_ids(std::string_view instance) {
  std::set<std::string> ids;
  for (const auto& [key, t] : load_tracked_content(instance)) ids.insert(t.projectId);
  return ids;
}

void detail::drop_project_files(TrackedMap& record, const sfs::path& folder_dir, std::string_view folder,
                                std::string_view project_id, std::string_view keep_file) {
  // Keys are gathered first because erasing inside the loop over the map would invalidate its
  // iterator.
  std::vector<std::string> keys;
  for (const auto& [key, t] : record)
    if (t.projectId == project_id) keys.push_back(key);
  // With folder "mods", "mods/a.jar" is cut to "a.jar", while "resourcepacks/b.zip" keeps its
  // slash and so fails the plain-name test.
  const std::string prefix = std::string(folder) + "/";
  for (const std::string& key : keys) {
    std::string_view name = key;
    while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    // A key naming another folder, or a name that is not one plain file name (a hand-edited
    // record), deletes nothing: only files directly inside the folder are ever removed.
    if (is_plain_file_name(name)) {
      // The kept file is spared, but its disabled twin is still deleted.
      if (name != keep_file) unlink_quietly(folder_dir / std::string(name));
      unlink_quietly(folder_dir / (std::string(name) + std::string(kDisabled)));
    }
    // The entry goes even for `keep_file`, so a caller that keeps the file must add its entry
    // afterwards.
    record.erase(key);
  }
}

void remove_tracked_project_files(std::string_view instance, std::string_view folder,
                                  std::string_view project_id) {
  const sfs::path folder_dir = instances::game_dir(instance) / std::string(folder);
  // Files are deleted inside the change, before the record is written. If that write throws, the
  // entries left behind name missing files, which prune_tracked_content can clear later.
  modify_tracked_content(instance, [&](TrackedMap& record) {
    detail::drop_project_files(record, folder_dir, folder, project_id);
  });
}

void set_tracked_pinned(std::string_view instance, std::string_view kind, std::string_view file,
                        bool pinned) {
  // Taken before the record lock and held until the write is done; code that needs both must take
  // them in this order to avoid a deadlock.
  const instances::FilesLock files = instances::begin_files_change(std::string(instance));
  const std::string key = tracked_key(folder_for_kind(kind), file);
  modify_tracked_content(instance, [&](TrackedMap& record) {
    // An untracked file gets no entry, so pinning it has no effect.
    if (auto it = record.find(key); it != record.end()) it->second.pinned = pinned;
  });
}

}  // namespace cv::content
