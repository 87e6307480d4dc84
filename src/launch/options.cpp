/*
 * Prepares a game folder's option files and mods before the game reads them. The default writers
 * act only where no file exists yet, so a player's choices survive. Recording mode and light mode
 * are reversible, and each keeps its undo data under .corvane: a backup of the options it
 * overrides, and a list of the jars it renamed. Those files are the only memory of what was
 * changed, so the order in which they are written, applied and removed decides whether an
 * interrupted run can still be undone.
 */
#include "launch/options.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/json.hpp"
#include "logger/log.hpp"
#include "platform/cpus.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

const std::vector<std::pair<std::string, std::string>>& recording_options() {
  // Never freed, like the list below: launch tasks may read them while the process exits.
  static const auto& table = *new std::vector<std::pair<std::string, std::string>>{
      {"bobView", "false"},           {"fovEffectScale", "0.0"},         {"screenEffectScale", "0.0"},
      {"darknessEffectScale", "0.0"}, {"damageTiltStrength", "0.0"},     {"showAutosaveIndicator", "false"},
      {"tutorialStep", "none"},       {"onboardAccessibility", "false"}, {"narrator", "0"},
  };
  return table;
}

bool is_recording_key(const std::string& key) {
  for (const auto& [k, _] : recording_options())
    if (k == key) return true;
  return false;
}

// stat follows links, so a dangling link counts as absent, as does a path that can't be examined.
bool path_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// False when the new name is taken: the file there is another copy, so both stay as they are and
// the launch goes on with a WARN line.
bool rename_keeping_both(const stdfs::path& from, const stdfs::path& to) {
  if (fs::rename_no_replace(from, to)) return true;
  log::warn("launch", "light mode: {} stays as it is, {} already exists",
            text::to_valid_utf8(from.filename().native()), text::to_valid_utf8(to.filename().native()));
  return false;
}

// Names in the light-mode record come from a file in the game directory, which packs and
// snapshots may carry: only plain file names inside mods are acted on.
bool is_plain_file_name(const std::string& name) {
  // A slash would lead out of the mods folder, and a NUL byte would cut the name short at the
  // system call, so that another file than the one checked would be touched.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::vector<std::string> read_light_mode_record(const stdfs::path& file) {
  try {
    Json v = read_json(file);
    if (!v.is_array()) return {};
    std::vector<std::string> names;
    for (const auto& e : v) {
      // One entry that isn't a string discards the whole list. A missing or unparsable file also
      // reads as empty, so a caller can't tell these cases from "nothing disabled".
      if (!e.is_string()) return {};
      names.push_back(e.get<std::string>());
    }
    return names;
  } catch (const Error&) {
    return {};
  }
}

void write_light_mode_record(const stdfs::path& file, const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& name : names) list.push_back(name);
  write_json(file, list);
}

std::string lower(const std::string& s) { return text::to_lower(s); }

}  // namespace

// A missing file gives an empty list, while one that exists but can't be read or isn't UTF-8 gives
// nullopt. Callers rely on the difference: they may create the first but must not overwrite the
// second.
std::optional<OptionPairs> read_option_pairs(const stdfs::path& file) {
  std::string bytes;
  try {
    bytes = fs::read_file(file);
  } catch (const Error&) {
    if (!path_exists(file)) return OptionPairs{};
    return std::nullopt;
  }
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  OptionPairs pairs;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t nl = bytes.find('\n', start);
    size_t end = nl == std::string::npos ? bytes.size() : nl;
    std::string_view line(bytes.data() + start, end - start);
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first colon separates, so "lastServer:host:25565" has the value "host:25565". A
    // line without a colon is dropped and is therefore gone once the pairs are written back.
    if (size_t colon = line.find(':'); colon != std::string_view::npos)
      pairs.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return pairs;
}

// Changes the first pair with this key in place, which keeps the file's order; a new key goes to
// the end.
void set_option_pair(OptionPairs& pairs, const std::string& key, const std::string& value) {
  for (auto& [k, v] : pairs) {
    if (k == key) {
      v = value;
      return;
    }
  }
  pairs.emplace_back(key, value);
}

void write_option_pairs(const stdfs::path& file, const OptionPairs& pairs) {
  std::string text;
  for (const auto& [k, v] : pairs) {
    text += k;
    text += ':';
    text += v;
    text += '\n';
  }
  fs::write_file_atomic(file, text);
}

std::optional<unsigned> available_threads() { return affinity_cpus(); }

ProcessorTier processor_tier(std::optional<unsigned> threads) {
  // An unknown thread count becomes 0 and lands in the lowest tier. A count of 8 falls in the 5 to
  // 12 range below 9 and gives {10, 6, 2}.
  unsigned n = threads.value_or(0);
  if (n >= 13) return {16, 10, 0};
  if (n >= 9) return {12, 8, 3};
  if (n >= 5) return {10, 6, 2};
  return {8, 5, 1};
}

void write_default_options(const stdfs::path& game_dir, std::optional<unsigned> threads) {
  const stdfs::path file = game_dir / "options.txt";
  // The game stores the player's own choices in this file, so the defaults are written only when
  // there is none.
  if (path_exists(file)) return;
  const ProcessorTier tier = processor_tier(threads);
  std::string text = "renderDistance:" + std::to_string(tier.render_distance) + "\n" +
                     "simulationDistance:" + std::to_string(tier.simulation_distance) + "\n" +
                     "biomeBlendRadius:1\nentityShadows:false\nparticles:1\nenableVsync:false\nmaxFps:260\n"
                     "entityDistanceScaling:0.75\n";
  fs::write_file_atomic(file, text);
}

bool has_sodium_jar(const stdfs::path& mods_dir) {
  std::error_code ec;
  stdfs::directory_iterator it(mods_dir, ec);
  if (ec) return false;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    // Only the start of the lowercased name is compared, so the version part of the jar name plays
    // no role.
    if (text::starts_with(lower(it->path().filename().string()), "sodium-fabric")) return true;
  }
  return false;
}

void write_sodium_options(const stdfs::path& game_dir, std::optional<unsigned> threads) {
  const stdfs::path file = game_dir / "config" / "sodium-options.json";
  if (path_exists(file)) return;
  // Without the mod nothing is written, so the defaults still get their chance at a later launch
  // once the jar is there.
  if (!has_sodium_jar(game_dir / "mods")) return;
  Json options = {
      {"advanced", {{"use_advanced_staging_buffers", false}}},
      {"performance", {{"chunk_builder_threads", processor_tier(threads).chunk_builder_threads}}},
  };
  fs::create_dirs(game_dir / "config");
  fs::write_file_atomic(file, dump_pretty(options));
}

void apply_recording_mode(bool on, const stdfs::path& game_dir) {
  const stdfs::path options_file = game_dir / "options.txt";
  const stdfs::path backup = game_dir / ".corvane" / "options.before-recording.txt";
  // The backup's existence is the mode's on/off state; no other flag is kept. Switching off
  // without one does nothing.
  const bool applied = path_exists(backup);
  if (!on && !applied) return;

  auto options = read_option_pairs(options_file);
  if (!options) {
    log::warn("launch", "{} is not readable UTF-8 text; recording mode leaves it as it is",
              text::to_valid_utf8(options_file.string()));
    return;
  }

  if (on) {
    // An existing backup is left alone, because the options now hold recording values and saving
    // them would lose the player's own. The overrides below are still applied again at each
    // launch, in case they were changed in the game.
    if (!applied) {
      fs::create_dirs(backup.parent_path());
      OptionPairs saved;
      for (const auto& [key, _] : recording_options()) {
        for (const auto& [k, v] : *options) {
          if (k == key) {
            saved.emplace_back(k, v);
            break;
          }
        }
      }
      // Written before options.txt changes, so a failure in between leaves the original values on
      // disk. With no options to save, the file is empty but still marks the mode as applied.
      write_option_pairs(backup, saved);
    }
    for (const auto& [key, value] : recording_options()) set_option_pair(*options, key, value);
    write_option_pairs(options_file, *options);
    return;
  }

  auto saved = read_option_pairs(backup);
  if (!saved) {
    log::warn("launch", "{} is not readable UTF-8 text; the recording options stay as they are",
              text::to_valid_utf8(backup.string()));
    return;
  }
  auto in_backup = [&](const std::string& key) {
    for (const auto& [k, _] : *saved)
      if (k == key) return true;
    return false;
  };
  // A recording key that the backup lacks wasn't set before, so it is removed rather than
  // restored. If the backup holds only bobView:true, bobView returns to true and narrator
  // disappears.
  std::erase_if(*options,
                [&](const auto& pair) { return is_recording_key(pair.first) && !in_backup(pair.first); });
  for (const auto& [k, v] : *saved) set_option_pair(*options, k, v);
  write_option_pairs(options_file, *options);
  // The backup goes last. If writing the options fails, or the removal itself does, the mode still
  // counts as applied, and switching off again repeats the same restore.
  if (::unlink(backup.c_str()) != 0) throw os_error(errno);
}

const std::vector<std::string>& light_mode_mods() {
  static const std::vector<std::string>& ids = *new std::vector<std::string>{"distanthorizons",
                                                                             "lambdynlights",
                                                                             "continuity",
                                                                             "entity_texture_features",
                                                                             "entity_model_features",
                                                                             "sound_physics_remastered",
                                                                             "physicsmod"};
  return ids;
}

std::vector<std::string> apply_light_mode(const std::string& instance_id, bool on,
                                          const stdfs::path& game_dir, const FabricModScan& scan) {
  const stdfs::path mods = game_dir / "mods";
  const stdfs::path record_file = game_dir / ".corvane" / "light-mode.json";
  // Starts from the existing record, so jars disabled by earlier launches stay listed when this
  // one adds more.
  std::vector<std::string> record = read_light_mode_record(record_file);
  std::vector<std::string> changed;

  if (on) {
    const FabricModIndex index = scan ? scan(instance_id) : FabricModIndex{};
    auto write_record = [&] { write_light_mode_record(record_file, record); };
    try {
      for (const auto& mod_id : light_mode_mods()) {
        auto it = index.find(mod_id);
        if (it == index.end()) continue;
        for (const auto& entry : it->second) {
          if (entry.id != mod_id || !is_plain_file_name(entry.file)) continue;
          const stdfs::path jar = mods / entry.file;
          // A jar that an earlier launch disabled no longer has its plain name. It is skipped here
          // and stays in the record.
          if (!path_exists(jar)) continue;
          if (!rename_keeping_both(jar, mods / (entry.file + ".disabled"))) continue;
          // A name kept from a restore that had to wait is listed once.
          if (std::find(record.begin(), record.end(), entry.file) == record.end())
            record.push_back(entry.file);
          changed.push_back(entry.file);
        }
      }
    } catch (...) {
      // Whatever was disabled before the failure is recorded, so switching off restores it.
      try {
        write_record();
      } catch (const Error& e) {
        log::warn("launch", "light mode: cannot record the disabled mods: {}", e.text());
      }
      // Passes on the original failure; trouble with writing the record is only logged, so it
      // can't replace the real cause.
      throw;
    }
    write_record();
    return changed;
  }

  if (record.empty()) return changed;
  std::vector<std::string> waiting;  // restores that would replace a file: retried at a later launch
  for (const auto& name : record) {
    if (!is_plain_file_name(name)) continue;
    const stdfs::path disabled = mods / (name + ".disabled");
    // The disabled copy is gone, either restored already or deleted by the user, so the name
    // simply drops out of the record.
    if (!path_exists(disabled)) continue;
    if (!rename_keeping_both(disabled, mods / name)) {
      waiting.push_back(name);
      continue;
    }
    changed.push_back(name);
  }
  // With nothing left waiting, the record is removed, and the next switch-off ends at the empty
  // check above.
  if (waiting.empty()) {
    ::unlink(record_file.c_str());
    return changed;
  }
  try {
    write_light_mode_record(record_file, waiting);
  } catch (const Error& e) {
    // The old record then lists names already restored, which a later launch skips.
    log::warn("launch", "light mode: cannot record the mods still disabled: {}", e.text());
  }
  return changed;
}

}  // namespace cv::launch
