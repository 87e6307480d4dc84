#pragma once
// The launcher's user settings: one record of 27 keys kept in settings.json, loaded once into
// one process-wide copy; readers get copies, a save replaces it only after the file was written.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv {

struct Settings {
  std::string dataDir;
  uint32_t ramMb = 0;
  std::string jvmArgs;
  std::string onLaunch = "hide";
  std::string language = "cs";
  std::string curseforgeKey;
  std::string msClientId;
  bool discordRpc = true;
  std::string discordAppId;
  bool streamerMode = false;
  bool backupOnExit = false;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool highPriority = true;
  std::string gc = "auto";
  bool obsEnabled = false;
  std::string obsUrl = "ws://127.0.0.1:4455";
  std::string obsPassword;
  bool obsAutoRecord = false;
  std::string obsScene;
  bool onboarded = false;
  std::string accentColor = "#e11d38";
  std::string bgStyle = "void";
  std::map<std::string, std::string> quickServers;
  bool corvaneMod = true;
  bool logWindowOnLaunch = true;
  Json ui;  // null by default
};

Settings current_settings();
std::filesystem::path data_dir();
bool is_english();
// The launcher's one translation helper, Czech first as on the page: `en` exactly when the
// `language` setting is "en", else `cs`.
std::string tr(std::string_view cs, std::string_view en);
// A count in the launcher's language, with the form its number takes: Czech one (1), few (2-4) and
// many (the rest), English one and other. Each form holds "{}" where the number goes.
struct CountForms {
  std::string_view one, few, many;
};
std::string tr_count(uint64_t n, CountForms cs, std::string_view en_one, std::string_view en_other);
std::filesystem::path settings_path();
Settings default_settings();
// Reads a record by the reading rules (object, or array by position); throws cv::Error with the
// JSON reader's text (naming "struct Settings" for a value of the wrong kind).
Settings settings_from_json(const Json& value);
// A record the page sent, read by the same rules and laid over `stored`. The page never sets
// `dataDir` (only the data-folder move does, so a save made from a stale copy cannot undo a move),
// and it is never given the secrets: one it did not send keeps its stored value.
Settings settings_from_page(const Json& value, const Settings& stored);
// Reads the file's text by the same rules, with a repeated record key an error.
Settings settings_from_text(std::string_view text);
// That rule (ParseOptions::duplicate_error_if): one of the record's own keys given twice in the
// record object; inside `quickServers` and `ui`, and for unknown keys, the later member wins.
bool settings_refuse_repeated_key(int depth, std::string_view key);
// The record in table order, as settings.json holds it.
OrderedJson settings_to_json(const Settings& s);
// The record as the page receives it: in place of the CurseForge key and the OBS password only
// whether each is set ("curseforgeKeySet", "obsPasswordSet").
OrderedJson settings_to_page_json(const Settings& s);
// Writes settings.json (0600: it may hold keys and passwords), then makes `s` current.
void store_settings(Settings s);
// Reads the current record, lets `change` edit it and stores it, all under the one save lock, so
// a save made meanwhile is neither lost nor undone. `change` may throw to store nothing; it must
// not save settings itself.
void update_settings(const std::function<void(Settings&)>& change);

// The built-in Microsoft client id (a build-time value, empty by default).
std::string builtin_ms_client_id();

uint64_t total_ram_mb();
uint64_t total_ram_mb_from(std::string_view meminfo);  // 8192 when it cannot be read
uint32_t recommended_ram_mb();
uint32_t recommended_ram_mb_for(uint64_t total_mb);

// Test seam: forget the loaded record so the next reader loads the file again.
void reset_settings_for_tests();

}  // namespace cv
