#include "optimizer/apply.hpp"

#include <algorithm>
#include <charconv>

#include "compat/lock.hpp"
#include "compat/repair.hpp"
#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/record.hpp"
#include "instances/instance.hpp"
#include "optimizer/catalogue.hpp"
#include "optimizer/options.hpp"
#include "optimizer/plan.hpp"
#include "optimizer/undo.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace cv::optimizer {

namespace {

namespace sfs = std::filesystem;

void copy_exact(const sfs::path& from, const sfs::path& to) {
  std::error_code ec;
  sfs::copy_file(from, to, sfs::copy_options::overwrite_existing, ec);
  if (ec) throw os_error(ec.value());
}

// Digits with one optional leading "+", within 32 bits.
std::optional<uint32_t> parse_ram(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The undo record on disk, rewritten (atomically) whenever what it describes changes.
class Record {
 public:
  Record(sfs::path folder, Backup b) : path_(std::move(folder) / "backup.json"), backup_(std::move(b)) {
    save();
  }
  Backup& operator*() { return backup_; }
  Backup* operator->() { return &backup_; }
  void save() const { fs::write_file_atomic(path_, backup_to_text(backup_)); }

 private:
  sfs::path path_;
  Backup backup_;
};

// Installs the missing performance mods. The lookups and downloads hold no instance; each install
// holds it to put its files in place, and under that hold the game is asked about again and the
// files the install itself moved into the mods folder are noted in the undo record: a file another
// program writes there meanwhile is the user's, and the undo leaves it.
void install_mods(const instances::Instance& inst, const sfs::path& mods, Record& record,
                  OptimizeResult& out) {
  content::PublishHooks hooks;
  hooks.before = [&] { compat::refuse_while_in_use(inst.id); };
  hooks.placed = [&](const sfs::path& file) {
    const std::string name = file.filename().string();
    auto& installed = record->installedFiles;
    if (file.parent_path() == mods && content::is_plain_file_name(name) &&
        std::find(installed.begin(), installed.end(), name) == installed.end())
      installed.push_back(name);
  };
  // Whatever arrived, also before a failure, must be undone.
  hooks.after = [&](bool) { record.save(); };
  const PerformanceMods missing = plan_performance_mods(inst);
  const InstallResult r =
      content::install_modrinth_projects(inst.id, missing.slugs, content::ContentKind::Mod, hooks);
  out.installed = r.installed;
  out.unavailable = r.skipped;
  out.applied.push_back("mods");
}

void disable_files(const std::vector<std::string>& ids, const sfs::path& mods, Record& record,
                   OptimizeResult& out) {
  for (const std::string& id : ids) {
    if (!id.starts_with("disable:")) continue;
    const std::string name = id.substr(8);
    // Only one plain name of the mods folder: "disable:../x" must not rename anything outside it.
    if (!content::is_plain_file_name(name) || !fs::entry_exists(mods / name)) continue;
    // Recorded first: if the rename then fails, undo finds no ".disabled" file and skips it.
    record->disabledFiles.push_back(name);
    record.save();
    std::error_code ec;
    sfs::rename(mods / name, mods / (name + ".disabled"), ec);
    if (ec) {
      record->disabledFiles.pop_back();
      try {
        record.save();
      } catch (const std::exception&) {
      }
      throw os_error(ec.value());
    }
    out.applied.push_back(id);
  }
}

void set_options(const std::vector<std::string>& ids, const sfs::path& game, bool had, OptimizeResult& out) {
  const auto pairs = option_change_pairs(ids);
  if (pairs.empty() || !had) return;
  OptionList options = read_options_txt(game / "options.txt");
  for (const auto& [key, value] : pairs) {
    const auto it =
        std::find_if(options.begin(), options.end(), [&](const auto& e) { return e.first == key; });
    if (it == options.end()) continue;
    it->second = value;
    out.applied.push_back("opt:" + key);
  }
  fs::write_file_atomic(game / "options.txt", write_options_txt(options));
}

void tune_sodium(const sfs::path& game, OptimizeResult& out) {
  const sfs::path file = game / "config" / "sodium-options.json";
  const std::string text = fs::read_file(file);
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const std::exception&) {
    return;
  }
  if (!doc.is_object()) return;
  for (const char* key : {"performance", "advanced"}) {
    const auto it = doc.find(key);
    // Anything but an object there is not a settings file this step understands.
    if (it != doc.end() && !it->is_object() && !it->is_null()) return;
  }
  doc["performance"]["chunk_builder_threads"] = sodium_chunk_threads(this_machine().threads);
  doc["advanced"]["use_advanced_staging_buffers"] = false;
  fs::write_file_atomic(file, dump_pretty(doc));
  out.applied.push_back("sodium");
}

}  // namespace

int sodium_chunk_threads(unsigned threads) { return threads <= 4 ? 1 : threads <= 8 ? 2 : 3; }

OptimizeResult apply_optimize_plan(const std::string& id, const std::vector<std::string>& ids) {
  instances::check_instance_id(id);
  // One job from the backup to the last change: a data move asked for between its holds would take
  // the folder its mods and backup go to.
  const instances::InstancesJob job(id);
  // Held for the backup, and again for the local changes after the mods' downloads, which hold
  // it only while each puts its files in place.
  auto lock = compat::lock_instance_mods(id);
  compat::refuse_while_in_use(id);
  const instances::Instance inst = instances::load_instance(id);
  const sfs::path game = instances::game_dir(inst.id);
  const sfs::path mods = game / "mods";
  compat::remove_discarded_backups(optimize_backups_dir(inst.id));
  const sfs::path folder = make_optimize_backup_dir(inst.id);

  Backup before;
  before.ramMb = inst.ramMb;
  before.hadOptions = fs::entry_exists(game / "options.txt");
  before.hadSodium = fs::entry_exists(game / "config" / "sodium-options.json");
  if (before.hadOptions) copy_exact(game / "options.txt", folder / "options.txt");
  if (before.hadSodium) copy_exact(game / "config" / "sodium-options.json", folder / "sodium-options.json");
  Record record(folder, before);

  OptimizeResult out;
  if (std::find(ids.begin(), ids.end(), "mods") != ids.end()) {
    lock.unlock();
    install_mods(inst, mods, record, out);
    lock = compat::lock_instance_mods(id);
    compat::refuse_while_in_use(id);
  }
  disable_files(ids, mods, record, out);
  set_options(ids, game, before.hadOptions, out);
  if (before.hadSodium && std::find(ids.begin(), ids.end(), "sodium") != ids.end()) tune_sodium(game, out);
  for (const std::string& i : ids) {
    if (!i.starts_with("ram:")) continue;
    const auto mb = parse_ram(std::string_view(i).substr(4));
    if (!mb) continue;
    instances::modify_instance(inst.id, [&](instances::Instance& i) { i.ramMb = *mb; });
    out.applied.push_back("ram");
    break;
  }
  record.save();
  return out;
}

OrderedJson result_to_json(const OptimizeResult& r) {
  return {{"applied", r.applied}, {"installed", r.installed}, {"unavailable", r.unavailable}};
}

}  // namespace cv::optimizer
