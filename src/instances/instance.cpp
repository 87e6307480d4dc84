/*
 * Turns instance records to and from JSON, stores them as instance.json and works out which folder
 * an id stands for. A load goes from the id through instance_dir to the file text, then through
 * typed readers that fill an Instance; a save takes the same folder and first checks whether the
 * file already there still reads. Two pieces of process-wide state sit behind this: a mutex that
 * makes modify_instance one step, and a table of ids whose folders are still in staging. An id is
 * reserved in that table, its folder is filled, and then it is either placed among the instances
 * or released.
 */
#include "instances/instance.hpp"

#include <sys/stat.h>

#include <limits>
#include <map>
#include <mutex>

#include "core/commands.hpp"
#include "core/user_paths.hpp"
#include "instances/detail.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::instances {

namespace sfs = std::filesystem;

namespace {

[[noreturn]] void wrong(const Json& v, const char* key, std::string_view expected) {
  throw Error(fmt::format("{} for `{}`", json_type_mismatch(v, expected), key));
}

// Each reader leaves the field alone when the key is absent (the field's default stands). Texts
// are moved out of the parsed value, which the reader owns.
void read_text(Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (!it->is_string()) wrong(*it, key, "a string");
  out = std::move(it->get_ref<std::string&>());
}

void read_flag(const Json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  if (!it->is_boolean()) wrong(*it, key, "a boolean");
  out = it->get<bool>();
}

// Whole numbers only: fractions, texts and null are of the wrong kind, and a whole number out of
// the field's range is a wrong value.
std::optional<uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // The JSON library stores a parsed non-negative number as unsigned, but a value built in code
  // from a signed int has the signed kind even when it is 5, so both kinds are accepted here.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return std::nullopt;
}

void read_u64(const Json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  auto n = non_negative(*it);
  if (!n) wrong(*it, key, "u64");
  out = *n;
}

void read_i64(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return;
  // The unsigned kind is tested first because is_number_integer is true for it as well. Without
  // the limit check, 9223372036854775808 (one above the int64 maximum) would turn negative in the
  // cast.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) wrong(*it, key, "i64");
    out = int64_t(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    out = it->get<int64_t>();
  } else {
    wrong(*it, key, "i64");
  }
}

// null and a missing key both mean "not set".
void read_opt_u32(const Json& obj, const char* key, std::optional<uint32_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  auto n = non_negative(*it);
  // The range is checked before the narrowing below: 4294967296 is refused, where a plain cast
  // would store 0.
  if (!n || *n > std::numeric_limits<uint32_t>::max()) wrong(*it, key, "u32");
  out = uint32_t(*n);
}

void read_profiles(Json& obj, std::map<std::string, std::vector<std::string>>& out) {
  auto it = obj.find("modProfiles");
  if (it == obj.end()) return;
  if (!it->is_object()) wrong(*it, "modProfiles", "a map");
  for (auto p = it->begin(); p != it->end(); ++p) {
    Json& files = p.value();
    if (!files.is_array()) wrong(files, "modProfiles", "a sequence");
    std::vector<std::string> list;
    list.reserve(files.size());
    for (Json& f : files) {
      if (!f.is_string()) wrong(f, "modProfiles", "a string");
      list.push_back(std::move(f.get_ref<std::string&>()));
    }
    // The hint makes each insertion cheap when the keys arrive sorted; in another order the map
    // still comes out right, only more slowly.
    out.emplace_hint(out.end(), p.key(), std::move(list));
  }
}

template <class J>
J opt_number(const std::optional<uint32_t>& v) {
  // Both branches are wrapped in J because a number and nullptr have no common type for the
  // conditional.
  return v ? J(*v) : J(nullptr);
}

template <class J>
J profiles_json(const std::map<std::string, std::vector<std::string>>& profiles) {
  J out = J::object();
  for (const auto& [name, files] : profiles) out[name] = files;
  return out;
}

// One mutex serves all instances, so changes to different records also wait for each other. It is
// not recursive.
std::mutex& modify_mutex() {
  static std::mutex mu;
  return mu;
}

// Instances being built in a staging folder: id -> their folder there.
struct Staged {
  std::mutex mu;
  // The transparent comparison lets a string_view be looked up without building a string first.
  std::map<std::string, sfs::path, std::less<>> dirs;
};

Staged& staged() {
  static Staged s;
  return s;
}

}  // namespace

namespace detail {

// Checks and records the id under one lock, so two builders cannot both get it. False means the id
// is taken, by another staged instance or by an entry on disk, and nothing was recorded. After
// true, instance_dir(id) leads to `dir`.
bool reserve_staged_id(const std::string& id, const sfs::path& dir) {
  Staged& s = staged();
  const std::lock_guard lock(s.mu);
  if (s.dirs.count(id) || fs::entry_exists(instances_root() / id)) return false;
  s.dirs.emplace(id, dir);
  return true;
}

bool is_staged_id(std::string_view id) {
  Staged& s = staged();
  const std::lock_guard lock(s.mu);
  return s.dirs.find(id) != s.dirs.end();
}

// Only forgets the id; the folder itself is left alone. An id that is not in the table is ignored,
// so calling this after a successful place_staged does no harm.
void release_staged_id(std::string_view id) {
  Staged& s = staged();
  const std::lock_guard lock(s.mu);
  if (auto it = s.dirs.find(id); it != s.dirs.end()) s.dirs.erase(it);
}

// Moves the staged folder to its final name and drops the reservation under the same lock, so
// instance_dir cannot look the id up between the two steps. On false the entry stays, and the
// caller can try again with another id.
bool place_staged(std::string_view staged_id, const std::string& id) {
  Staged& s = staged();
  const std::lock_guard lock(s.mu);
  const auto it = s.dirs.find(staged_id);
  if (it == s.dirs.end()) throw Error(missing_instance_message(staged_id));
  // The instance's own reservation must not count as a clash, while a name that another staged
  // instance holds is refused even though no folder has it yet.
  if (id != staged_id && s.dirs.count(id)) return false;
  if (!fs::rename_no_replace(it->second, instances_root() / id)) return false;
  s.dirs.erase(it);
  return true;
}

}  // namespace detail

bool is_valid_instance_id(std::string_view id) {
  return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

void check_instance_id(std::string_view id) {
  if (!is_valid_instance_id(id))
    throw Error(fmt::format("{} \"{}\"", tr("Neplatné id instance", "Invalid instance id"), id));
}

void check_user_file(const std::string& path, PickPurpose purpose) {
  if (is_user_path(purpose, path)) return;
  std::error_code e1, e2;
  // Links are resolved on both sides before comparing, so a link inside the data folder that
  // points outside it is judged by its target. A failure to resolve either path counts as not
  // being inside.
  const sfs::path real = sfs::weakly_canonical(sfs::path(path), e1);
  const sfs::path data = sfs::weakly_canonical(data_dir(), e2);
  if (!path.empty() && sfs::path(path).is_absolute() && !e1 && !e2 && fs::is_within(data, real)) return;
  const std::string shown = text::to_valid_utf8(path);
  // Handed over, but for something else: the user did pick it, and needs to pick it for this.
  if (is_any_user_path(path))
    throw Error(tr(fmt::format("Tenhle soubor jsi vybral k něčemu jinému, vyber ho znovu tady: {}", shown),
                   fmt::format("This file was chosen for something else; choose it again here: {}", shown)));
  throw Error(tr(fmt::format("Použít jde jen soubory, které jsi vybral nebo přetáhl: {}", shown),
                 fmt::format("Only files you picked or dropped can be used: {}", shown)));
}

sfs::path instances_root() { return data_dir() / "instances"; }

// The staging table is consulted before the usual location, so loading and saving work unchanged
// on an instance still being built. This takes the table's mutex, so it must not be called while
// that is held; place_staged builds its target from instances_root for that reason.
sfs::path instance_dir(std::string_view id) {
  check_instance_id(id);
  {
    Staged& s = staged();
    const std::lock_guard lock(s.mu);
    if (auto it = s.dirs.find(id); it != s.dirs.end()) return it->second;
  }
  return instances_root() / sfs::path(std::string(id));
}

sfs::path game_dir(std::string_view id) { return instance_dir(id) / "minecraft"; }

std::string missing_instance_message(std::string_view id) {
  return fmt::format("Instance {} {}", id, tr("neexistuje", "doesn't exist"));
}

// Works on a copy, since the reader below moves the texts out of the value it is given.
Instance instance_from_json(const Json& v) { return instance_from_json(Json(v)); }

Instance instance_from_json(Json&& v) {
  if (!v.is_object()) throw Error(json_type_mismatch(v, "struct Instance"));
  Instance r;
  read_text(v, "id", r.id);
  read_text(v, "name", r.name);
  read_text(v, "icon", r.icon);
  read_text(v, "group", r.group);
  read_text(v, "mcVersion", r.mcVersion);
  read_text(v, "loader", r.loader);
  read_text(v, "loaderVersion", r.loaderVersion);
  read_text(v, "installedId", r.installedId);
  read_opt_u32(v, "ramMb", r.ramMb);
  read_text(v, "javaPath", r.javaPath);
  read_text(v, "jvmArgs", r.jvmArgs);
  read_opt_u32(v, "width", r.width);
  read_opt_u32(v, "height", r.height);
  read_i64(v, "created", r.created);
  read_i64(v, "lastPlayed", r.lastPlayed);
  read_u64(v, "playtimeSecs", r.playtimeSecs);
  read_text(v, "template", r.template_);
  read_text(v, "modProfile", r.modProfile);
  read_profiles(v, r.modProfiles);
  read_flag(v, "recordingMode", r.recordingMode);
  read_flag(v, "lightMode", r.lightMode);
  read_flag(v, "noCorvaneMod", r.noCorvaneMod);
  return r;
}

// Keys must match those in instance_from_json. A key the record has no field for is lost when a
// loaded file is saved again.
Json instance_to_file_json(const Instance& r) {
  Json j = Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["icon"] = r.icon;
  j["group"] = r.group;
  j["mcVersion"] = r.mcVersion;
  j["loader"] = r.loader;
  j["loaderVersion"] = r.loaderVersion;
  j["installedId"] = r.installedId;
  j["ramMb"] = opt_number<Json>(r.ramMb);
  j["javaPath"] = r.javaPath;
  j["jvmArgs"] = r.jvmArgs;
  j["width"] = opt_number<Json>(r.width);
  j["height"] = opt_number<Json>(r.height);
  j["created"] = r.created;
  j["lastPlayed"] = r.lastPlayed;
  j["playtimeSecs"] = r.playtimeSecs;
  j["template"] = r.template_;
  j["modProfile"] = r.modProfile;
  j["modProfiles"] = profiles_json<Json>(r.modProfiles);
  j["recordingMode"] = r.recordingMode;
  j["lightMode"] = r.lightMode;
  j["noCorvaneMod"] = r.noCorvaneMod;
  return j;
}

namespace detail {

Instance load_from(const sfs::path& dir, std::string_view id) {
  std::string text;
  try {
    text = fs::read_file(dir / "instance.json");
  } catch (const Error&) {
    throw Error(missing_instance_message(id));
  }
  // Outside the try, so a message about a value of the wrong kind reaches the caller instead of
  // becoming "doesn't exist".
  return from_text(text, id);
}

Instance from_text(std::string_view text, std::string_view id) {
  Json doc;
  try {
    // As read_json reads a file.
    if (!text::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    doc = parse_json(text);
  } catch (const Error&) {
    // Whatever kept the file from being read, the user sees one message.
    throw Error(missing_instance_message(id));
  }
  Instance r = instance_from_json(std::move(doc));
  // The folder decides the id: a record copied from folder "a" to "b" loads as "b" even if its
  // text still says "a".
  r.id = std::string(id);
  return r;
}

}  // namespace detail

Instance load_instance(std::string_view id) { return detail::load_from(instance_dir(id), id); }

void save_instance(const Instance& inst) {
  const sfs::path dir = instance_dir(inst.id);
  fs::create_dirs(dir / "minecraft");
  const sfs::path file = dir / "instance.json";
  // The shared writer sets aside a file that does not parse; one that parses but no longer reads
  // as a record is kept the same way, so a hand-edited file is never silently replaced.
  struct stat st {};
  // With no file there yet, reading it would fail and look like corruption, so the check runs only
  // on an existing regular file.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::string reason;
    try {
      (void)instance_from_json(read_json(file));
    } catch (const Error& e) {
      reason = e.text();
    }
    if (!reason.empty()) fs::set_aside_corrupt(file, reason);
  }
  write_json(file, instance_to_file_json(inst));
}

// The mutex is held from load to save, so `change` must not call modify_instance itself: it would
// wait for its own lock. If `change` throws, nothing is written. A separate load_instance and
// save_instance pair does not take this lock.
Instance modify_instance(std::string_view id, const std::function<void(Instance&)>& change) {
  std::lock_guard lock(modify_mutex());
  Instance r = load_instance(id);
  change(r);
  // Undoes an id set by `change`, which would otherwise send the save to another instance's
  // folder.
  r.id = std::string(id);
  save_instance(r);
  return r;
}

}  // namespace cv::instances
