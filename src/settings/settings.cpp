/*
 * Keeps one process-wide settings record and carries it between memory, settings.json and the
 * page. One table of fields drives reading and writing, so all forms share its order. The first
 * caller that needs the record loads it; after that, readers copy it under a shared lock. Saves go
 * one at a time, write the file first and only then exchange the record, so a write that throws
 * leaves memory as it was. Where locks nest, the order is save_mu, load_mu, rw. The last functions
 * pick texts by language and derive the default memory size from the machine's RAM.
 */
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

std::string read_text(const Json& v) {
  if (!v.is_string()) throw Error(json_type_mismatch(v, "a string"));
  return v.get<std::string>();
}

void read_into(std::string& out, const Json& v) { out = read_text(v); }

void read_into(bool& out, const Json& v) {
  if (!v.is_boolean()) throw Error(json_type_mismatch(v, "a boolean"));
  out = v.get<bool>();
}

// Takes whole numbers from 0 to 4294967295: a negative number, a fraction or 4294967296 throws
// instead of wrapping in the cast.
void read_into(uint32_t& out, const Json& v) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    throw Error(json_type_mismatch(v, "u32"));
  out = uint32_t(v.get<uint64_t>());
}

void read_into(std::map<std::string, std::string>& out, const Json& v) {
  if (!v.is_object()) throw Error(json_type_mismatch(v, "a map"));
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = read_text(it.value());
}

void read_into(Json& out, const Json& v) { out = v; }

template <class T>
OrderedJson to_value(const T& v) {
  return OrderedJson(v);
}
OrderedJson to_value(const std::map<std::string, std::string>& m) {
  OrderedJson o = OrderedJson::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
OrderedJson to_value(const Json& v) { return to_ordered(v); }

// One settings key: its name, how it is read into the record and how it is written.
struct Field {
  const char* key;
  void (*read)(Settings& s, const Json& v);  // throws on a value of the wrong kind
  OrderedJson (*write)(const Settings& s);
};

// Binds a key to a member at compile time: both lambdas capture nothing, so they fit plain
// function pointers, and the member's type picks the read_into and to_value overloads. A member of
// a new type needs its own read_into.
template <auto Member>
constexpr Field field(const char* key) {
  return {key, [](Settings& s, const Json& v) { read_into(s.*Member, v); },
          [](const Settings& s) { return to_value(s.*Member); }};
}

// Every key in its declared order, which is also the file's, the page's and the array form's
// order. A new key is one line here and one member of Settings.
constexpr Field kFields[] = {
    field<&Settings::dataDir>("dataDir"),
    field<&Settings::ramMb>("ramMb"),
    field<&Settings::jvmArgs>("jvmArgs"),
    field<&Settings::onLaunch>("onLaunch"),
    field<&Settings::language>("language"),
    field<&Settings::curseforgeKey>("curseforgeKey"),
    field<&Settings::msClientId>("msClientId"),
    field<&Settings::discordRpc>("discordRpc"),
    field<&Settings::discordAppId>("discordAppId"),
    field<&Settings::streamerMode>("streamerMode"),
    field<&Settings::backupOnExit>("backupOnExit"),
    field<&Settings::width>("width"),
    field<&Settings::height>("height"),
    field<&Settings::highPriority>("highPriority"),
    field<&Settings::gc>("gc"),
    field<&Settings::obsEnabled>("obsEnabled"),
    field<&Settings::obsUrl>("obsUrl"),
    field<&Settings::obsPassword>("obsPassword"),
    field<&Settings::obsAutoRecord>("obsAutoRecord"),
    field<&Settings::obsScene>("obsScene"),
    field<&Settings::onboarded>("onboarded"),
    field<&Settings::accentColor>("accentColor"),
    field<&Settings::bgStyle>("bgStyle"),
    field<&Settings::quickServers>("quickServers"),
    field<&Settings::corvaneMod>("corvaneMod"),
    field<&Settings::logWindowOnLaunch>("logWindowOnLaunch"),
    field<&Settings::ui>("ui"),
};
constexpr size_t kKeyCount = sizeof kFields / sizeof kFields[0];
static_assert(kKeyCount == 27);

// Position of `key` in the table, or -1 for an unknown one; rule out -1 before indexing with it.
constexpr int key_index(std::string_view key) {
  for (size_t i = 0; i < kKeyCount; ++i)
    if (key == kFields[i].key) return int(i);
  return -1;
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

// Gives the defaults when the file is missing or bad. Runs under load_mu with `loaded` still
// false, so nothing called from here may use current_settings() or tr(): that would lock the same
// mutex again.
Settings load_settings(Store& st) {
  auto path = settings_path();
  std::string text;
  try {
    text = fs::read_file(path);
    if (!text::is_valid_utf8(text)) throw Error("stream did not contain valid UTF-8");
    return settings_from_text(text);
  } catch (const Error& e) {
    struct stat sb {};
    // A missing file is an ordinary first start. A regular file that failed to read or parse is
    // remembered, so that the first save sets it aside before writing in its place.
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
  // Another thread may have finished loading while this one waited. The release store below pairs
  // with the acquire load above, so whoever sees the flag also sees the record.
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

namespace {

// The reading rules; `set` tells which keys the value gave.
Settings read_record(const Json& value, bool (&set)[kKeyCount]) {
  // Starts from the member initialisers; only the three defaults computed at run time need filling
  // in below.
  Settings s;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      int index = key_index(it.key());
      if (index < 0) continue;
      kFields[index].read(s, it.value());
      set[index] = true;
    }
  } else if (value.is_array()) {
    if (value.size() > kKeyCount)
      throw Error(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    // Element i belongs to row i of kFields, so moving a row changes what a stored array means. A
    // shorter array is fine: the keys past its end keep their defaults.
    for (size_t i = 0; i < value.size(); ++i) {
      kFields[i].read(s, value[i]);
      set[i] = true;
    }
  } else {
    throw Error(json_type_mismatch(value, "struct Settings"));
  }
  // Missing members take the defaults of this moment, never the current record's values.
  Settings d = default_settings();
  if (!set[key_index("dataDir")]) s.dataDir = d.dataDir;
  if (!set[key_index("ramMb")]) s.ramMb = d.ramMb;
  if (!set[key_index("msClientId")]) s.msClientId = d.msClientId;
  return s;
}

struct Secret {
  std::string Settings::*member;
  const char* key;
  const char* flag;  // what the page receives in its place
};
constexpr Secret kSecrets[] = {
    {&Settings::curseforgeKey, "curseforgeKey", "curseforgeKeySet"},
    {&Settings::obsPassword, "obsPassword", "obsPasswordSet"},
};

const Secret* secret_named(std::string_view key) {
  for (const Secret& secret : kSecrets) {
    if (key == secret.key) return &secret;
  }
  return nullptr;
}

}  // namespace

Settings settings_from_json(const Json& value) {
  bool set[kKeyCount] = {};
  return read_record(value, set);
}

Settings settings_from_page(const Json& value, const Settings& stored) {
  bool set[kKeyCount] = {};
  Settings s = read_record(value, set);
  s.dataDir = stored.dataDir;
  for (const Secret& secret : kSecrets) {
    // Goes by whether the key was sent, not by its value: an empty string from the page clears the
    // secret, a missing key keeps it.
    if (!set[key_index(secret.key)]) s.*secret.member = stored.*secret.member;
  }
  return s;
}

bool settings_refuse_repeated_key(int depth, std::string_view key) {
  return depth == 1 && key_index(key) >= 0;
}

Settings settings_from_text(std::string_view text) {
  ParseOptions opts;
  opts.duplicate_error_if = settings_refuse_repeated_key;
  return settings_from_json(parse_json(text, opts));
}

OrderedJson settings_to_json(const Settings& s) {
  OrderedJson o = OrderedJson::object();
  for (const Field& f : kFields) o[f.key] = f.write(s);
  return o;
}

OrderedJson settings_to_page_json(const Settings& s) {
  OrderedJson o = OrderedJson::object();
  for (const Field& f : kFields) {
    // The flag takes the secret's place in the order, and the value itself is not copied into the
    // page's record.
    if (const Secret* secret = secret_named(f.key)) {
      o[secret->flag] = !(s.*secret->member).empty();
    } else {
      o[f.key] = f.write(s);
    }
  }
  return o;
}

namespace {

// Writes the record and makes it current; the caller holds save_mu.
void store_locked(Store& st, Settings s) {
  auto path = settings_path();
  std::string text = dump_pretty(settings_to_json(s));
  if (st.load_failed) {
    fs::create_dirs(path.parent_path());
    fs::set_aside_corrupt(path, st.load_error, /*holds_secrets=*/true);
    st.load_failed = false;
  }
  // 0600: the record may hold the CurseForge key and the OBS password.
  fs::write_file_atomic(path, text, 0600);
  // Taken only for the exchange, so readers are not held up by the disk.
  std::unique_lock w(st.rw);
  st.current = std::move(s);
}

}  // namespace

void store_settings(Settings s) {
  Store& st = store();
  std::lock_guard save(st.save_mu);
  // Loading comes before storing even though the old record is replaced: it is the load that finds
  // out whether the present file must be set aside.
  ensure_loaded(st);
  store_locked(st, std::move(s));
}

void update_settings(const std::function<void(Settings&)>& change) {
  Store& st = store();
  std::lock_guard save(st.save_mu);
  ensure_loaded(st);
  Settings s;
  {
    std::shared_lock r(st.rw);
    s = st.current;
  }
  // Edits a copy with rw released, so `change` may call current_settings() or tr(); a save from
  // inside it would wait on save_mu, held here by the same thread.
  change(s);
  store_locked(st, std::move(s));
}

Settings current_settings() {
  Store& st = store();
  ensure_loaded(st);
  std::shared_lock r(st.rw);
  return st.current;
}

std::filesystem::path data_dir() { return current_settings().dataDir; }

bool is_english() { return current_settings().language == "en"; }

std::string tr(std::string_view cs, std::string_view en) { return std::string(is_english() ? en : cs); }

// Goes by the whole number, not its last digit: in Czech 1 takes one, 3 takes few, and 0, 5 and 22
// take many. The form is a run-time format string, so each must be valid for a single number.
std::string tr_count(uint64_t n, CountForms cs, std::string_view en_one, std::string_view en_other) {
  std::string_view form;
  if (is_english())
    form = n == 1 ? en_one : en_other;
  else
    form = n == 1 ? cs.one : (n >= 2 && n <= 4) ? cs.few : cs.many;
  return fmt::format(fmt::runtime(form), n);
}

// Finds the MemTotal line and turns its KiB into whole MiB: "MemTotal: 16384000 kB" gives 16384000
// / 1024 = 16000. A line with no value, with non-digits or with a number beyond 64 bits gives the
// fallback.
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

// Each limit belongs to the lower step: 8192 gives 3072, 8193 gives 4096, and a total of 16000
// gives 6144.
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
  // Same order as a save takes these locks, so the two cannot deadlock. `current` keeps its old
  // record until the next load replaces it.
  std::lock_guard lock(st.load_mu);
  st.loaded.store(false);
  st.load_failed = false;
  st.load_error.clear();
}

}  // namespace cv
