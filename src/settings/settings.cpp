#include "settings/settings.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/commands.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

#ifndef CV_MS_CLIENT_ID
#define CV_MS_CLIENT_ID ""
#endif

namespace cv {

namespace {

// The record's keys in their declared order, which is also the file's and the page's order.
constexpr const char* kKeys[] = {
    "dataDir",           "ramMb",       "jvmArgs",     "onLaunch",      "language",
    "curseforgeKey",     "msClientId",  "discordRpc",  "discordAppId",  "streamerMode",
    "backupOnExit",      "width",       "height",      "highPriority",  "gc",
    "obsEnabled",        "obsUrl",      "obsPassword", "obsAutoRecord", "obsScene",
    "onboarded",         "accentColor", "bgStyle",     "quickServers",  "corvaneMod",
    "logWindowOnLaunch", "ui"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
static_assert(kKeyCount == 27);

int key_index(std::string_view key) {
  for (size_t i = 0; i < kKeyCount; ++i)
    if (key == kKeys[i]) return int(i);
  return -1;
}

std::string read_text(const Json& v) {
  if (!v.is_string()) throw Error(json_type_mismatch(v, "a string"));
  return v.get<std::string>();
}

bool read_bool(const Json& v) {
  if (!v.is_boolean()) throw Error(json_type_mismatch(v, "a boolean"));
  return v.get<bool>();
}

uint32_t read_u32(const Json& v) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    throw Error(json_type_mismatch(v, "u32"));
  return uint32_t(v.get<uint64_t>());
}

std::map<std::string, std::string> read_map(const Json& v) {
  if (!v.is_object()) throw Error(json_type_mismatch(v, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = read_text(it.value());
  return out;
}

// Sets field `index` of `s` from `v`; returns nothing, throws on a value of the wrong kind.
void set_field(Settings& s, int index, const Json& v) {
  switch (index) {
    case 0:
      s.dataDir = read_text(v);
      break;
    case 1:
      s.ramMb = read_u32(v);
      break;
    case 2:
      s.jvmArgs = read_text(v);
      break;
    case 3:
      s.onLaunch = read_text(v);
      break;
    case 4:
      s.language = read_text(v);
      break;
    case 5:
      s.curseforgeKey = read_text(v);
      break;
    case 6:
      s.msClientId = read_text(v);
      break;
    case 7:
      s.discordRpc = read_bool(v);
      break;
    case 8:
      s.discordAppId = read_text(v);
      break;
    case 9:
      s.streamerMode = read_bool(v);
      break;
    case 10:
      s.backupOnExit = read_bool(v);
      break;
    case 11:
      s.width = read_u32(v);
      break;
    case 12:
      s.height = read_u32(v);
      break;
    case 13:
      s.highPriority = read_bool(v);
      break;
    case 14:
      s.gc = read_text(v);
      break;
    case 15:
      s.obsEnabled = read_bool(v);
      break;
    case 16:
      s.obsUrl = read_text(v);
      break;
    case 17:
      s.obsPassword = read_text(v);
      break;
    case 18:
      s.obsAutoRecord = read_bool(v);
      break;
    case 19:
      s.obsScene = read_text(v);
      break;
    case 20:
      s.onboarded = read_bool(v);
      break;
    case 21:
      s.accentColor = read_text(v);
      break;
    case 22:
      s.bgStyle = read_text(v);
      break;
    case 23:
      s.quickServers = read_map(v);
      break;
    case 24:
      s.corvaneMod = read_bool(v);
      break;
    case 25:
      s.logWindowOnLaunch = read_bool(v);
      break;
    case 26:
      s.ui = v;
      break;
  }
}

struct Store {
  std::shared_mutex rw;  // SETTINGS
  Settings current;
  std::mutex load_mu;
  std::atomic<bool> loaded{false};
  // One save at a time, held across the file write and the exchange, so file and memory agree.
  std::mutex save_mu;
  // The stored file existed but could not be read: the first save keeps it aside first.
  bool load_failed = false;
  std::string load_error;
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

Settings load_settings(Store& st) {
  auto path = settings_path();
  std::string text;
  try {
    text = fs::read_file(path);
    if (!text::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return settings_from_text(text);
  } catch (const Error& e) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode)) {
      st.load_failed = true;
      st.load_error = e.text();
    }
  }
  return default_settings();
}

void ensure_loaded(Store& st) {
  if (st.loaded.load(std::memory_order_acquire)) return;
  std::lock_guard lock(st.load_mu);
  if (st.loaded.load(std::memory_order_relaxed)) return;
  Settings s = load_settings(st);
  {
    std::unique_lock w(st.rw);
    st.current = std::move(s);
  }
  st.loaded.store(true, std::memory_order_release);
}

}  // namespace

std::string builtin_ms_client_id() { return CV_MS_CLIENT_ID; }

std::filesystem::path settings_path() { return paths::config_dir() / "settings.json"; }

Settings default_settings() {
  Settings s;
  s.dataDir = text::to_valid_utf8((paths::data_base() / "CorvaneClient").string());
  s.ramMb = recommended_ram_mb();
  s.msClientId = builtin_ms_client_id();
  return s;
}

Settings settings_from_json(const Json& value) {
  Settings s;
  bool set[kKeyCount] = {};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      int index = key_index(it.key());
      if (index < 0) continue;
      set_field(s, index, it.value());
      set[index] = true;
    }
  } else if (value.is_array()) {
    if (value.size() > kKeyCount)
      throw Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    for (size_t i = 0; i < value.size(); ++i) {
      set_field(s, int(i), value[i]);
      set[i] = true;
    }
  } else {
    throw Error(json_type_mismatch(value, "struct Settings"));
  }
  // Missing members take the defaults of this moment, never the current record's values.
  Settings d = default_settings();
  if (!set[0]) s.dataDir = d.dataDir;
  if (!set[1]) s.ramMb = d.ramMb;
  if (!set[6]) s.msClientId = d.msClientId;
  return s;
}

Settings settings_from_text(std::string_view text) {
  ParseOptions opts;
  opts.duplicate_error_if = [](int depth, std::string_view key) { return depth == 1 && key_index(key) >= 0; };
  return settings_from_json(parse_json(text, opts));
}

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson servers = OrderedJson::object();
  for (const auto& [k, v] : s.quickServers) servers[k] = v;
  OrderedJson o = OrderedJson::object();
  o["dataDir"] = s.dataDir;
  o["ramMb"] = s.ramMb;
  o["jvmArgs"] = s.jvmArgs;
  o["onLaunch"] = s.onLaunch;
  o["language"] = s.language;
  o["curseforgeKey"] = s.curseforgeKey;
  o["msClientId"] = s.msClientId;
  o["discordRpc"] = s.discordRpc;
  o["discordAppId"] = s.discordAppId;
  o["streamerMode"] = s.streamerMode;
  o["backupOnExit"] = s.backupOnExit;
  o["width"] = s.width;
  o["height"] = s.height;
  o["highPriority"] = s.highPriority;
  o["gc"] = s.gc;
  o["obsEnabled"] = s.obsEnabled;
  o["obsUrl"] = s.obsUrl;
  o["obsPassword"] = s.obsPassword;
  o["obsAutoRecord"] = s.obsAutoRecord;
  o["obsScene"] = s.obsScene;
  o["onboarded"] = s.onboarded;
  o["accentColor"] = s.accentColor;
  o["bgStyle"] = s.bgStyle;
  o["quickServers"] = std::move(servers);
  o["corvaneMod"] = s.corvaneMod;
  o["logWindowOnLaunch"] = s.logWindowOnLaunch;
  o["ui"] = to_ordered(s.ui);
  return o;
}

void store_settings(Settings s) {
  Store& st = store();
  std::lock_guard save(st.save_mu);
  ensure_loaded(st);
  auto path = settings_path();
  std::string text = dump_pretty(settings_to_json(s));
  if (st.load_failed) {
    fs::create_dirs(path.parent_path());
    fs::set_aside_corrupt(path, st.load_error, /*holds_secrets=*/true);
    st.load_failed = false;
  }
  // 0600: the record may hold the CurseForge key and the OBS password.
  fs::write_file_atomic(path, text, 0600);
  std::unique_lock w(st.rw);
  st.current = std::move(s);
}

Settings current_settings() {
  Store& st = store();
  ensure_loaded(st);
  std::shared_lock r(st.rw);
  return st.current;
}

std::filesystem::path data_dir() { return current_settings().dataDir; }

bool is_english() { return current_settings().language == "en"; }

uint64_t total_ram_mb_from(std::string_view meminfo) {
  constexpr uint64_t kFallback = 8192;
  size_t start = 0;
  while (start < meminfo.size()) {
    size_t end = meminfo.find('\n', start);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.size() < 9 || line.substr(0, 9) != "MemTotal:") continue;
    auto pieces = text::split_whitespace(line);
    if (pieces.size() < 2) return kFallback;
    std::string_view num = pieces[1];
    if (!num.empty() && num.front() == '+') num.remove_prefix(1);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string_view::npos) return kFallback;
    uint64_t kib = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), kib);
    if (ec != std::errc()) return kFallback;
    return kib / 1024;
  }
  return kFallback;
}

uint64_t total_ram_mb() {
  try {
    std::string text = fs::read_file("/proc/meminfo");
    if (!text::is_valid_utf8(text)) return 8192;
    return total_ram_mb_from(text);
  } catch (...) {
    return 8192;
  }
}

uint32_t recommended_ram_mb_for(uint64_t total_mb) {
  if (total_mb <= 6144) return 2048;
  if (total_mb <= 8192) return 3072;
  if (total_mb <= 12288) return 4096;
  if (total_mb <= 16384) return 6144;
  return 8192;
}

uint32_t recommended_ram_mb() { return recommended_ram_mb_for(total_ram_mb()); }

void reset_settings_for_tests() {
  Store& st = store();
  std::lock_guard save(st.save_mu);
  std::lock_guard lock(st.load_mu);
  st.loaded.store(false);
  st.load_failed = false;
  st.load_error.clear();
}

}  // namespace cv
