#include "launch/record.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

stdfs::path instance_folder(const std::string& id) {
  return fs::safe_join(data_dir() / "instances", id, "instance id");
}

stdfs::path record_file(const std::string& id) { return instance_folder(id) / "instance.json"; }

Json read_record(const std::string& id) {
  try {
    Json v = read_json(record_file(id));
    if (v.is_object()) return v;
  } catch (const Error&) {
  }
  throw Error(tr(fmt::format("Instance {} neexistuje", id), fmt::format("Instance {} doesn't exist", id)));
}

std::string text_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<uint32_t> u32_of(const Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) return std::nullopt;
  return static_cast<uint32_t>(it->get<uint64_t>());
}

bool flag_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

template <class F>
void change_record(const std::string& id, F&& change) {
  Json v = read_record(id);
  change(v);
  fs::create_dirs(instance_folder(id) / "minecraft");
  write_json(record_file(id), v);
}

}  // namespace

InstanceRecord load_record(const std::string& id) {
  const Json v = read_record(id);
  InstanceRecord r;
  r.id = id;
  r.name = text_of(v, "name");
  r.mcVersion = text_of(v, "mcVersion");
  r.loader = text_of(v, "loader");
  r.loaderVersion = text_of(v, "loaderVersion");
  r.installedId = text_of(v, "installedId");
  r.ramMb = u32_of(v, "ramMb");
  r.javaPath = text_of(v, "javaPath");
  r.jvmArgs = text_of(v, "jvmArgs");
  r.width = u32_of(v, "width");
  r.height = u32_of(v, "height");
  r.recordingMode = flag_of(v, "recordingMode");
  r.lightMode = flag_of(v, "lightMode");
  r.noCorvaneMod = flag_of(v, "noCorvaneMod");
  return r;
}

stdfs::path game_dir_of(const std::string& id) { return instance_folder(id) / "minecraft"; }

void store_installed_id(const std::string& id, const std::string& version_id) {
  change_record(id, [&](Json& v) { v["installedId"] = version_id; });
}

void store_last_played(const std::string& id, int64_t unix_seconds) {
  change_record(id, [&](Json& v) { v["lastPlayed"] = unix_seconds; });
}

bool add_play_time(const std::string& id, uint64_t seconds) {
  Json v;
  try {
    v = read_record(id);
  } catch (const Error&) {
    return false;
  }
  try {
    uint64_t before = v.contains("playtimeSecs") && v["playtimeSecs"].is_number_unsigned()
                          ? v["playtimeSecs"].get<uint64_t>()
                          : 0;
    v["playtimeSecs"] = before + seconds;
    write_json(record_file(id), v);
  } catch (const Error&) {
  }
  return true;
}

InstanceRecord find_or_create_instance(const std::string& name, const std::string& mc_version,
                                       const std::string& loader) {
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(data_dir() / "instances", ec)) {
    try {
      auto r = load_record(e.path().filename().string());
      if (r.name == name) return r;
    } catch (const Error&) {
    }
  }
  std::string id;
  for (char c : name)
    id += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c
          : (c >= 'A' && c <= 'Z')                         ? char(c - 'A' + 'a')
                                                           : '-';
  while (!id.empty() && id.front() == '-') id.erase(0, 1);
  while (!id.empty() && id.back() == '-') id.pop_back();
  if (id.empty()) id = "instance";
  std::string unique = id;
  for (int n = 2; stdfs::exists(data_dir() / "instances" / unique, ec); ++n)
    unique = id + "-" + std::to_string(n);
  const stdfs::path game = data_dir() / "instances" / unique / "minecraft";
  for (const char* sub : {"mods", "resourcepacks", "shaderpacks", "saves", "config", "screenshots"})
    fs::create_dirs(game / sub);
  write_json(data_dir() / "instances" / unique / "instance.json",
             Json{{"name", name},
                  {"mcVersion", mc_version},
                  {"loader", loader.empty() ? "vanilla" : loader},
                  {"created", unix_now()}});
  return load_record(unique);
}

void delete_instance_folder(const std::string& id) { stdfs::remove_all(instance_folder(id)); }

std::vector<std::string> preset_slugs(const std::string&, const std::string&) { return {}; }

}  // namespace cv::launch
