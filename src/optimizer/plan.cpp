/*
 * Looks at an instance and at the machine and lists the changes that should make the game run
 * better, without changing anything itself. The machine is first sorted into a tier, which sets
 * the video targets and decides on the Sodium settings. The missing mods are looked up next,
 * because the conflict and memory checks count them as already installed. Each check appends to
 * one shared list, so the order of calls is the order the user sees. A change's id carries all
 * that is needed to apply it later, such as "opt:maxFps=260" or a file name.
 */
#include "optimizer/plan.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "compat/jar_facts.hpp"
#include "instances/instance.hpp"
#include "optimizer/catalogue.hpp"
#include "optimizer/options.hpp"
#include "optimizer/undo.hpp"
#include "platform/cpus.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::optimizer {

namespace {

namespace sfs = std::filesystem;

// Guards machine_override, which may be set on one thread while a plan is built on another.
std::mutex machine_mu;
std::optional<Machine> machine_override;

// One row of advice: when the test is true for the current raw value, the target is proposed
// instead.
struct OptionRule {
  const char* key;
  const char* label_cs;
  const char* label_en;
  std::function<bool(std::string_view)> test;
  // Raw text as it goes into options.txt, including quotes where the value has them.
  std::string target;
};

// A later row with the same key takes the place of an earlier one, because video() reads the rows
// from the back.
std::vector<OptionRule> option_rules(const std::string& tier) {
  // Any tier other than low and high gets the middle values.
  const bool low = tier == "low", high = tier == "high";
  const std::string render = low ? "8" : high ? "16" : "12";
  const std::string simulation = low ? "6" : high ? "10" : "8";
  // Parsed from the target texts so that test and target cannot drift apart; the lambdas copy the
  // numbers because they outlive this call.
  const int64_t render_n = std::stoll(render), simulation_n = std::stoll(simulation);
  std::vector<OptionRule> rows = {
      {"renderDistance", "Dohled", "Render distance",
       [=](std::string_view v) { return exceeds(v, render_n); }, render},
      {"simulationDistance", "Simulační vzdálenost", "Simulation distance",
       [=](std::string_view v) { return exceeds(v, simulation_n); }, simulation},
      {"graphicsMode", "Grafika", "Graphics", is_fabulous, "1"},
      {"biomeBlendRadius", "Prolínání biomů", "Biome blend", blend_above_two, "1"},
      {"enableVsync", "VSync", "VSync", is_true, "false"},
      {"maxFps", "Limit FPS", "FPS limit", fps_capped, "260"},
  };
  if (!high) rows.push_back({"entityShadows", "Stíny entit", "Entity shadows", is_true, "false"});
  if (low) {
    rows.push_back({"particles", "Částice", "Particles", is_zero, "1"});
    rows.push_back({"renderClouds", "Mraky", "Clouds", contains_true, "\"fast\""});
    rows.push_back({"graphicsMode", "Grafika", "Graphics", is_fancy, "0"});
  }
  return rows;
}

// from and to stay unset unless given, and reach the page as null.
OptimizeChange change(std::string id, std::string group, std::string title, std::string detail = {},
                      std::optional<std::string> from = {}, std::optional<std::string> to = {}) {
  return {std::move(id),     std::move(group), std::move(title),
          std::move(detail), std::move(from),  std::move(to)};
}

// The jars that are OptiFine or its Fabric bridge, when Sodium is there or about to be.
void conflicts(const std::vector<std::string>& jars, const PerformanceMods& missing,
               std::vector<OptimizeChange>& out) {
  // A Sodium that the plan's own "mods" change would bring in counts as present.
  bool sodium = std::find(missing.slugs.begin(), missing.slugs.end(), "sodium") != missing.slugs.end();
  for (const std::string& jar : jars) {
    const std::string lower = text::to_lower(jar);
    // Only these two prefixes count, so an add-on such as "sodium-extra" is not taken for Sodium
    // itself.
    if (lower.starts_with("sodium-fabric") || lower.starts_with("sodium-neoforge")) sodium = true;
  }
  if (!sodium) return;
  for (const std::string& jar : jars) {
    const std::string lower = text::to_lower(jar);
    if (!lower.starts_with("optifine") && !lower.starts_with("optifabric")) continue;
    // The id holds the name as listed, not the lower-case copy, since it has to match a file in
    // the mods folder.
    out.push_back(
        change("disable:" + jar, "conflicts", fmt::format("{} {}", tr("Vypnout", "Turn off"), jar),
               tr("OptiFine se Sodiem padá nebo zpomaluje; Sodium dělá totéž lépe.",
                  "OptiFine crashes or slows down next to Sodium, which does the same job better.")));
  }
}

// The text after leading white space, spaces, bars and dashes: a mod line of the loader's list.
std::string_view mod_list_entry(std::string_view line) {
  // Leading Unicode white space only: trim() also cuts the end, which must stay.
  const std::string_view trimmed = text::trim(line);
  // trim() returns a view into the same text, so the distance between the pointers is the length
  // of the leading white space. An empty view is handled apart, as its pointer need not lie in the
  // line.
  std::string_view rest = trimmed.empty() ? std::string_view() : line.substr(trimmed.data() - line.data());
  // A line like "\t|-- sodium 0.5.3" becomes "sodium 0.5.3".
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '|' || rest.front() == '-'))
    rest.remove_prefix(1);
  return rest;
}

// The version the game last loaded of each id, from the mod list that follows the loader's
// "Loading N mods:" line; one pass over the log for every id.
std::map<std::string, std::string> loaded_versions(std::string_view log, const std::set<std::string>& ids) {
  std::map<std::string, std::string> found;
  bool in_list = false;
  // Stops as soon as every id has a version, which spares reading the rest of a long log.
  while (!log.empty() && found.size() < ids.size()) {
    const size_t nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    log = nl == std::string_view::npos ? std::string_view() : log.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_list) {
      // The heading only switches the list on and is not read as an entry. The list is never
      // switched off, so the lines after it are tested too.
      in_list =
          line.find("Loading ") != std::string_view::npos && line.find(" mods:") != std::string_view::npos;
      continue;
    }
    const std::string_view entry = mod_list_entry(line);
    const auto words = text::split_whitespace(entry);
    // An entry needs an id and a version, and the id must begin right where the entry does; a tab
    // left after a bar or dash rules the line out.
    if (words.size() < 2 || words[0].data() != entry.data()) continue;
    const std::string id(words[0]);
    // The first version seen for an id is kept, so later log lines that begin with the same word
    // cannot replace it.
    if (ids.contains(id) && !found.contains(id)) found[id] = std::string(words[1]);
  }
  return found;
}

// "0.5.3+mc1.20.1" gives "0.5.3"; a version without a plus comes back whole.
std::string_view before_plus(std::string_view v) { return v.substr(0, v.find('+')); }

// Finds mods present in several jars by the id inside each jar, not by file name. Which copy stays
// is read from the log of the last run, since it shows the version the loader really picked;
// version numbers are not compared with each other.
void duplicates(const sfs::path& game, const std::vector<std::string>& jars,
                std::vector<OptimizeChange>& out) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> by_id;  // id -> (file, version)
  for (const std::string& jar : jars) {
    const auto facts = compat::jar_facts(game / "mods" / jar);
    // A jar that cannot be read or names no mod is left out of the comparison.
    if (!facts || !facts->info) continue;
    by_id[facts->info->id].emplace_back(jar, facts->info->version);
  }
  // Done before the log is read, so a folder without duplicates costs no further file access.
  std::erase_if(by_id, [](const auto& kv) { return kv.second.size() < 2; });
  if (by_id.empty()) return;
  std::string log;
  try {
    // Without a log the text stays empty, no version is found and no jar is proposed for turning
    // off.
    log = fs::read_file(game / "logs" / "latest.log");
  } catch (const std::exception&) {
  }
  std::set<std::string> ids;
  for (const auto& [id, files] : by_id) ids.insert(id);
  const auto loaded = loaded_versions(log, ids);
  for (const auto& [id, files] : by_id) {
    const auto it = loaded.find(id);
    // The log says nothing about this id, so there is no ground for choosing between its files.
    if (it == loaded.end()) continue;
    auto matches = [&](const std::string& v) {
      // Build details after the plus may differ between jar and log, so "0.5.3" also matches
      // "0.5.3+mc1.20.1".
      return v == it->second || before_plus(v) == before_plus(it->second);
    };
    // If no file matched the loaded version, the loop below would propose turning off every copy
    // of the mod.
    if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return matches(f.second); })) continue;
    for (const auto& [file, version] : files) {
      // With files of 1.0 and 1.2 and a log that says 1.2, only the 1.0 file is proposed.
      if (matches(version)) continue;
      out.push_back(change(
          "disable:" + file, "duplicates", tr("Vypnout starší verzi modu", "Turn off an older mod version"),
          is_english()
              ? fmt::format("Several versions of \"{}\" are installed ({}); keep only the newest so mods "
                            "don't clash.",
                            id, file)
              : fmt::format(
                    "Je nainstalováno víc verzí „{}“ ({}); necháme jen nejnovější, ať se mody nehádají.", id,
                    file)));
    }
  }
}

void video(const sfs::path& game, const std::string& tier, std::vector<OptimizeChange>& out) {
  // Only options that stand in the file are judged, so a game that has not written it yet gets no
  // video changes.
  const OptionList options = read_options_txt(game / "options.txt");
  const auto rows = option_rules(tier);
  std::set<std::string> seen;
  // Walking backwards makes the last row of a key the one that counts, and the changes come out in
  // reverse table order.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (!seen.insert(row->key).second) continue;
    const auto entry =
        std::find_if(options.begin(), options.end(), [&](const auto& e) { return e.first == row->key; });
    if (entry == options.end() || !row->test(entry->second)) continue;
    // In the middle tier a renderDistance of 24 gives the id "opt:renderDistance=12", shown as
    // going from 24 to 12 chunks.
    out.push_back(change(fmt::format("opt:{}={}", row->key, row->target), "video",
                         tr(row->label_cs, row->label_en), "", describe_option_value(row->key, entry->second),
                         describe_option_value(row->key, row->target)));
  }
}

void sodium(const sfs::path& game, const std::string& tier, std::vector<OptimizeChange>& out) {
  std::string raw;
  try {
    raw = fs::read_file(game / "config" / "sodium-options.json");
  } catch (const std::exception&) {
    // No settings file means there is nothing to adjust, so nothing is proposed.
    return;
  }
  Json doc;
  try {
    // After a parse failure doc stays null. Both settings then count as unset, and the change is
    // still proposed below the high tier.
    doc = parse_json(raw);
  } catch (const std::exception&) {
  }
  // Stays 0 when the setting is absent or not an integer, which below means that no thread count
  // has been chosen.
  int64_t threads = 0;
  Json staging;  // null when absent
  if (doc.is_object()) {
    if (auto p = doc.find("performance"); p != doc.end() && p->is_object())
      if (auto t = p->find("chunk_builder_threads"); t != p->end() && t->is_number_integer()) {
        // A number beyond the signed range would turn negative in the cast, so it counts as 0
        // instead.
        if (t->is_number_unsigned())
          threads = t->get<uint64_t>() > uint64_t(INT64_MAX) ? 0 : int64_t(t->get<uint64_t>());
        else
          threads = t->get<int64_t>();
      }
    if (auto a = doc.find("advanced"); a != doc.end() && a->is_object())
      if (auto s = a->find("use_advanced_staging_buffers"); s != a->end()) staging = *s;
  }
  // Nothing is proposed once a thread count is set and staging buffers are really false. An absent
  // or non-boolean staging value does not pass for false: 3 threads without that key still gets
  // the change.
  if (tier == "high" || (threads != 0 && staging == Json(false))) return;
  out.push_back(
      change("sodium", "sodium", tr("Nastavení Sodia pro tvůj procesor", "Sodium settings for your CPU"),
             tr("Méně vláken na stavbu chunků a bez pokročilých staging bufferů: při načítání světa nebere "
                "procesor hře.",
                "Fewer chunk builder threads and no advanced staging buffers, so loading the world doesn't "
                "take the CPU from the game.")));
}

void memory(const instances::Instance& inst, uint64_t total, size_t mods, std::vector<OptimizeChange>& out) {
  // The instance's own memory setting goes before the general one.
  const uint64_t current = inst.ramMb ? *inst.ramMb : current_settings().ramMb;
  const uint64_t base = recommended_ram_mb_for(total);
  // 60 mods still get 2048 MB, 61 get 3072 and 121 get 4096.
  const uint64_t by_mods = mods <= 60 ? 2048 : mods <= 120 ? 3072 : 4096;
  // Six tenths of the machine's memory, in whole MB: 16384 gives 9830. It outranks the other two
  // figures, so the target never takes more than this from the system.
  const uint64_t cap = total * 6 / 10;
  const uint64_t target = std::min(cap, std::max(base, by_mods));
  // Too much is reported at once, too little only when more than 512 MB are lacking: for a target
  // of 3072, 2560 is accepted and 2559 is not. The 512 is added on the left because subtracting
  // unsigned numbers could wrap.
  if (!(current > cap || current + 512 < target)) return;
  // Past the test above, current is either over the cap, and so over the target, or well below the
  // target; this comparison picks the matching reason.
  std::string detail =
      target < current
          ? tr("Víc paměti než hra potřebuje bere RAM systému a hra se pak seká.",
               "More memory than the game needs takes RAM from the system and the game stutters.")
      : is_english() ? fmt::format("Too little for {} mods; the game would collect garbage too often.", mods)
                     : fmt::format("Na {} modů je to málo, hra by čistila paměť příliš často.", mods);
  out.push_back(change(fmt::format("ram:{}", target), "memory", tr("Paměť pro hru", "Memory for the game"),
                       std::move(detail), gb_text(current), gb_text(target)));
}

// An unset text becomes null, so the key is still there for the page.
OrderedJson optional_text(const std::optional<std::string>& s) {
  return s ? OrderedJson(*s) : OrderedJson(nullptr);
}

}  // namespace

Machine this_machine() {
  {
    // Held only while the override is read; measuring the real machine below needs no lock.
    std::lock_guard lock(machine_mu);
    if (machine_override) return *machine_override;
  }
  return {usable_cpus({}, 4), total_ram_mb()};
}

ScopedMachine::ScopedMachine(Machine m) {
  std::lock_guard lock(machine_mu);
  // The earlier override is kept and put back by the destructor, so scopes can nest as long as
  // they end in reverse order.
  previous_ = machine_override;
  machine_override = m;
}

ScopedMachine::~ScopedMachine() {
  std::lock_guard lock(machine_mu);
  machine_override = previous_;
}

// The weaker of the two figures decides: 16 threads with 8192 MB is low, 8 threads with 32768 MB
// is mid, and high needs at least 9 threads and more than 16384 MB.
std::string hardware_tier(unsigned threads, uint64_t ram_mb) {
  if (ram_mb <= 8192 || threads < 5) return "low";
  if (ram_mb <= 16384 || threads < 9) return "mid";
  return "high";
}

std::string gb_text(uint64_t mb) {
  const double v = double(mb) / 1024.0;
  const double r = std::round(v);
  // Values close to a whole number lose their decimal: 3100 MB is shown as "3 GB", 9830 MB as "9.6
  // GB".
  if (std::fabs(v - r) < 0.05) return fmt::format("{} GB", uint64_t(r));
  return fmt::format("{:.1f} GB", v);
}

OptimizePlan build_optimize_plan(const std::string& id) {
  const instances::Instance inst = instances::load_instance(id);
  const sfs::path game = instances::game_dir(inst.id);
  const sfs::path mods = game / "mods";
  const Machine machine = this_machine();
  OptimizePlan plan;
  plan.tier = hardware_tier(machine.threads, machine.ram_mb);
  // Adding 512 before dividing rounds to the nearest GB, so a machine reporting 15900 MB is shown
  // with 16.
  plan.hardware = tr_count(machine.threads, {"{} vlákno CPU", "{} vlákna CPU", "{} vláken CPU"}, "{} CPU thread",
                           "{} CPU threads") +
                  fmt::format(", {} GB RAM", (machine.ram_mb + 512) / 1024);
  // The lookup waits for the web, but a failure only leaves mods out; the local checks below still
  // run.
  const PerformanceMods missing = plan_performance_mods(inst);
  if (!missing.slugs.empty()) {
    std::string titles;
    for (const std::string& t : missing.titles) titles += (titles.empty() ? "" : ", ") + t;
    plan.changes.push_back(change("mods", "mods",
                                  tr_count(missing.slugs.size(),
                                           {"Doinstalovat {} výkonový mod", "Doinstalovat {} výkonové mody",
                                            "Doinstalovat {} výkonových modů"},
                                           "Install {} performance mod", "Install {} performance mods"),
                                  titles));
  }
  conflicts(list_mod_files(mods), missing, plan.changes);
  duplicates(game, list_mod_files(mods), plan.changes);
  video(game, plan.tier, plan.changes);
  sodium(game, plan.tier, plan.changes);
  // Mods the plan would add are counted as well: 58 jars and 4 missing mods make 62, which asks
  // for 3072 MB rather than 2048.
  memory(inst, machine.ram_mb, list_mod_files(mods).size() + missing.slugs.size(), plan.changes);
  // Tells whether a backup from an earlier apply exists; it does not depend on this plan's
  // changes.
  plan.undoAvailable = latest_optimize_backup(inst.id).has_value();
  return plan;
}

OrderedJson plan_to_json(const OptimizePlan& plan) {
  OrderedJson changes = OrderedJson::array();
  for (const OptimizeChange& c : plan.changes)
    changes.push_back({{"id", c.id},
                       {"group", c.group},
                       {"title", c.title},
                       {"detail", c.detail},
                       {"from", optional_text(c.from)},
                       {"to", optional_text(c.to)}});
  return {{"tier", plan.tier},
          {"hardware", plan.hardware},
          {"changes", changes},
          {"undoAvailable", plan.undoAvailable}};
}

}  // namespace cv::optimizer
