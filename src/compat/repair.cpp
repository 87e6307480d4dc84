#include "compat/repair.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <deque>
#include <map>
#include <set>

#include "compat/check.hpp"
#include "compat/lock.hpp"
#include "compat/mixin.hpp"
#include "content/install.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "core/version.hpp"
#include "instances/instance.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/test_seam.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::compat {

namespace sfs = std::filesystem;

namespace {

constexpr size_t kLogLines = 500;
// Beside the jars in a backup: the content record as it was, or a marker that there was none.
constexpr const char* kRecordCopy = "content.json";
constexpr const char* kNoRecord = "content.absent";

// Dependencies that are never installed from Modrinth: the game, Java, the loaders and what they
// bundle.
bool never_installed(const std::string& id) {
  static const std::set<std::string> ids = {
      "java",         "minecraft",     "mixinextras",       "fabricloader",
      "quilt_loader", "fabric-loader", "quilted_fabric_api"};
  return ids.count(id) > 0;
}

// The Modrinth slug of a dependency id where the two differ.
std::string slug_for(const std::string& id) {
  static const std::map<std::string, std::string> slugs = {
      {"owo", "owo-lib"},
      {"fabric", "fabric-api"},
      {"fabric_api", "fabric-api"},
      {"cloth_config", "cloth-config"},
      {"cloth-config2", "cloth-config"},
      {"architectury", "architectury-api"},
      {"fabric_language_kotlin", "fabric-language-kotlin"},
      {"yet_another_config_lib_v3", "yacl"},
  };
  auto it = slugs.find(id);
  return it == slugs.end() ? id : it->second;
}

bool is_mod_jar_name(std::string_view name) {
  return text::ends_with(name, ".jar") || text::ends_with(name, ".jar.disabled");
}

sfs::path mods_dir(std::string_view instance) { return instances::game_dir(instance) / "mods"; }
sfs::path backups_dir(std::string_view instance) {
  return instances::instance_dir(instance) / "repair-backups";
}

// Duplicates: per mod id with two or more jars, every copy but the highest version, lowest first.
void add_duplicate_actions(const std::vector<IndexedMod>& jars, std::vector<RepairAction>& out) {
  std::vector<std::string> order;  // ids by first appearance, so each id's actions stay together
  std::map<std::string, std::vector<const IndexedMod*>> by_id;
  for (const IndexedMod& j : jars) {
    auto& list = by_id[j.info.id];
    if (list.empty()) order.push_back(j.info.id);
    list.push_back(&j);
  }
  for (const std::string& id : order) {
    auto& list = by_id[id];
    if (list.size() < 2) continue;
    std::vector<std::pair<SortVersion, const IndexedMod*>> sorted;
    for (const IndexedMod* j : list) sorted.push_back({parse_version_for_sort(j->info.version), j});
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return compare_versions(a.first, b.first) < 0; });
    const IndexedMod& kept = *sorted.back().second;
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
      const IndexedMod& j = *sorted[i].second;
      out.push_back({"disable:" + j.file, "duplicate",
                     is_english() ? fmt::format("Disable older {} {}", id, j.info.version)
                                  : fmt::format("Vypnout starší {} {}", id, j.info.version),
                     is_english()
                         ? fmt::format("{} is installed twice; keeping {} and disabling this older copy.", id,
                                       kept.info.version)
                         : fmt::format("{} je tam dvakrát; nechávám {} a vypínám tuhle starší verzi.", id,
                                       kept.info.version),
                     "error"});
    }
  }
}

// Missing dependencies: one action per missing id, naming the first mod (in listing order) that
// needs it. Versions are not looked at: a wrong version is a conflict.
void add_missing_actions(const std::vector<IndexedMod>& jars, std::vector<RepairAction>& out) {
  std::set<std::string> present, seen;
  for (const IndexedMod& j : jars) {
    present.insert(j.info.id);
    present.insert(j.info.provides.begin(), j.info.provides.end());
  }
  for (const IndexedMod& j : jars) {
    for (const ModDependency& d : j.info.depends) {
      if (present.count(d.id) || never_installed(d.id) || !seen.insert(d.id).second) continue;
      out.push_back(
          {"install:" + slug_for(d.id), "missing",
           is_english() ? fmt::format("Install {}", d.id) : fmt::format("Doinstalovat {}", d.id),
           is_english()
               ? fmt::format("{} needs it \u2013 I'll grab it from Modrinth for your version.", j.info.id)
               : fmt::format("Potřebuje ho {} \u2013 stáhnu ho z Modrinthu pro tvou verzi.", j.info.id),
           "error"});
    }
  }
}

bool dir_has_any_entry(const sfs::path& dir) {
  std::error_code ec;
  if (!sfs::is_directory(dir, ec)) return false;
  sfs::directory_iterator it(dir, ec);
  // An entry that cannot be read counts as one: something is there.
  return !ec && it != sfs::directory_iterator();
}

std::string local_stamp() {
  const std::time_t t = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

sfs::path make_backup_dir(std::string_view instance) { return make_stamped_dir(backups_dir(instance)); }

// Copies the mod jars (links followed, regular files only) and the content record's state.
void back_up(std::string_view instance, const sfs::path& backup) {
  const sfs::path dest = backup / "mods";
  fs::create_dirs(dest);
  std::error_code ec;
  sfs::directory_iterator it(mods_dir(instance), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_mod_jar_name(name)) continue;
    std::error_code sec;
    if (!sfs::is_regular_file(sfs::status(it->path(), sec))) continue;
    std::error_code cec;
    sfs::copy_file(it->path(), dest / name, sfs::copy_options::overwrite_existing, cec);
    if (cec) throw os_error(cec.value());
  }
  const sfs::path record = content::tracked_content_path(instance);
  std::error_code rec;
  if (sfs::exists(sfs::symlink_status(record, rec)))
    fs::write_file_atomic(backup / kRecordCopy, fs::read_file(record));
  else
    fs::write_file_atomic(backup / kNoRecord, "");
  // The repair changes the mods only once the backup that undoes it has reached the disk.
  fs::sync_tree(backup);
}

void disable_jars(std::string_view instance, const std::vector<std::string>& ids,
                  std::vector<std::string>& fixed) {
  const sfs::path mods = mods_dir(instance);
  for (const std::string& id : ids) {
    if (!id.starts_with("disable:")) continue;
    const std::string name = id.substr(8);
    // The name comes from the page: only a file directly inside the mods folder is renamed.
    if (!content::is_plain_file_name(name)) continue;
    std::error_code ec;
    if (!sfs::exists(sfs::status(mods / name, ec))) continue;
    sfs::rename(mods / name, mods / (name + ".disabled"), ec);
    if (ec) throw os_error(ec.value());
    fixed.push_back(tr("Vypnuto: ", "Disabled: ") + name);
  }
}

void install_missing(const std::string& instance, const std::vector<std::string>& ids,
                     std::vector<std::string>& fixed, const BeforeChange& before_change) {
  std::vector<std::string> slugs;
  for (const std::string& id : ids) {
    if (!id.starts_with("install:")) continue;
    // Two dependency ids can name one project (fabric and fabric_api): it is installed once.
    std::string slug = id.substr(8);
    if (std::find(slugs.begin(), slugs.end(), slug) == slugs.end()) slugs.push_back(std::move(slug));
  }
  if (slugs.empty()) return;
  emit_progress(instance, tr("Stahuji chybějící mody", "Downloading missing mods"), 0, 1);
  const InstallResult r =
      content::install_modrinth_projects(instance, slugs, content::ContentKind::Mod, {before_change, {}});
  for (const std::string& title : r.installed) fixed.push_back(tr("Nainstalováno: ", "Installed: ") + title);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Removes a backup folder: first renamed in one step to a hidden name that no undo takes (its
// rename reaching the disk before the removal starts), so a removal cut short never leaves part of
// a backup to be restored as whole.
void discard_backup(const sfs::path& backup) {
  const sfs::path root = backup.parent_path();
  const sfs::path gone = root / ("." + backup.filename().string() + ".gone");
  fs::remove_tree(gone);
  with_context("remove " + backup.string(), [&] { sfs::rename(backup, gone); });
  fs::sync_folder_of(gone);
  test_step("discarding-backup", gone.string());
  fs::remove_tree(gone);
}

// The leftovers of removals cut short; one that cannot be removed now is left for the next look.
void remove_discarded_backups(const sfs::path& root) {
  std::error_code ec;
  std::vector<sfs::path> left;
  for (sfs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') && name.ends_with(".gone")) left.push_back(it->path());
  }
  for (const sfs::path& p : left) {
    try {
      fs::remove_tree(p);
    } catch (const Error&) {
      // Left for the next look: hidden, it is never taken for a backup.
    }
  }
}

std::vector<std::string> read_latest_log(std::string_view instance) {
  std::string text;
  try {
    if (!instances::is_valid_instance_id(instance)) return {};
    // The last lines are all that is kept; the end of a huge log holds them.
    text = fs::read_lines_bounded(instances::game_dir(instance) / "logs" / "latest.log", fs::kGameTextReadCap,
                                  fs::FileEnd::tail);
  } catch (const std::exception&) {
    return {};
  }
  if (!text::is_valid_utf8(text)) return {};
  std::deque<std::string_view> last;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    last.push_back(line);
    if (last.size() > kLogLines) last.pop_front();
  }
  return {last.begin(), last.end()};
}

std::optional<sfs::path> iter_subdirs(sfs::directory_iterator& it) {
  const sfs::directory_iterator end;
  while (it != end) {
    const sfs::path p = it->path();
    std::error_code ec;
    it.increment(ec);
    if (ec) it = end;
    if (p.filename().string().starts_with('.')) continue;  // one being removed
    std::error_code sec;
    if (sfs::is_directory(sfs::status(p, sec))) return p;
  }
  return std::nullopt;
}

std::optional<sfs::path> latest_subdir(const sfs::path& root) {
  std::error_code ec;
  sfs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::optional<sfs::path> best;
  while (auto p = iter_subdirs(it))
    if (!best || *best < *p) best = std::move(p);
  return best;
}

sfs::path make_stamped_dir(const sfs::path& root) {
  fs::create_dirs(root);
  std::string base = local_stamp();
  const auto latest = latest_subdir(root);
  const std::string last = latest ? latest->filename().string() : std::string();
  if (latest && last >= base) base = last;
  for (int n = 0; n < 1000; ++n) {
    const std::string name = n == 0 ? base : fmt::format("{}-{:03}", base, n);
    if (latest && name <= last) continue;
    std::error_code ec;
    if (sfs::create_directory(root / name, ec)) return root / name;
    if (ec && ec != std::errc::file_exists) throw os_error(ec.value());
  }
  throw Error("no free backup folder under " + root.string());
}

std::optional<sfs::path> latest_repair_backup(std::string_view instance) {
  if (!instances::is_valid_instance_id(instance)) return std::nullopt;
  return latest_subdir(backups_dir(instance));
}

RepairPlan plan_repairs(const std::string& instance_id) {
  const instances::Instance instance = instances::load_instance(instance_id);
  RepairPlan plan;
  plan.supported = instance.loader == "fabric" || instance.loader == "quilt";
  const sfs::path game = instances::game_dir(instance.id);
  if (plan.supported) {
    // One read of the folder serves the duplicates, the dependencies and the conflict check.
    const std::vector<IndexedMod> jars = list_fabric_jars(game / "mods");
    add_duplicate_actions(jars, plan.actions);
    add_missing_actions(jars, plan.actions);
    const std::vector<Conflict> conflicts = find_mod_conflicts(index_fabric_jars(jars));
    if (!conflicts.empty()) {
      std::string detail;
      for (const Conflict& c : conflicts) detail += (detail.empty() ? "" : "\n") + c.text;
      plan.actions.push_back({"fix-conflicts", "conflict",
                              is_english() ? fmt::format("Resolve version conflicts ({})", conflicts.size())
                                           : fmt::format("Vyřešit konflikty verzí ({})", conflicts.size()),
                              detail, "warn"});
    }
  }
  const std::vector<std::string> lines = read_latest_log(instance.id);
  const std::string log = join_lines(lines);
  const bool mixin = log.find("Mixin apply for mod") != std::string::npos;
  const bool report = dir_has_any_entry(game / "crash-reports");
  if (mixin || report || log.find("Exception in thread \"main\"") != std::string::npos)
    plan.crash = crash::analyze_crash_log(lines, game);
  if (mixin && plan.supported)
    plan.actions.push_back(
        {"repair-crash", "crash",
         tr("Opravit konflikt z posledního pádu", "Fix the conflict from the last crash"),
         tr("Log ukazuje selhání mixinu; sladím verze modů, které se perou.",
            "The log shows a mixin failure; I'll match the versions of the mods that clash."),
         "error"});
  plan.undoAvailable = latest_repair_backup(instance.id).has_value();
  return plan;
}

OrderedJson repair_plan_to_json(const RepairPlan& plan) {
  OrderedJson out = OrderedJson::object();
  OrderedJson actions = OrderedJson::array();
  for (const RepairAction& a : plan.actions) {
    OrderedJson o = OrderedJson::object();
    o["id"] = a.id;
    o["group"] = a.group;
    o["title"] = a.title;
    o["detail"] = a.detail;
    o["severity"] = a.severity;
    o["checked"] = a.checked;
    actions.push_back(std::move(o));
  }
  out["actions"] = std::move(actions);
  crash::serialize_crash_field(out, plan.crash);
  out["undoAvailable"] = plan.undoAvailable;
  out["supported"] = plan.supported;
  return out;
}

FixResult repair_apply(const std::string& instance_id, const std::vector<std::string>& ids) {
  // A repair of an instance that does not exist would leave a stray folder behind.
  const instances::Instance instance = instances::load_instance(instance_id);
  // One job from the backup to the last check: a data move asked for between its holds would take
  // the folder its installs and swaps go to.
  const instances::InstancesJob job(instance.id);
  FixResult result;
  {
    // The backup and the local changes hold the instance; the downloads after them do not (each
    // install and swap holds it again to put its file in place, refused then if the game started).
    // The backup was made before anything changed, so undo returns to it whatever came meanwhile.
    auto lock = lock_instance_mods(instance.id);
    refuse_while_in_use(instance.id);
    remove_discarded_backups(backups_dir(instance.id));
    back_up(instance.id, make_backup_dir(instance.id));
    disable_jars(instance.id, ids, result.fixed);
  }
  const BeforeChange still_idle = [&] { refuse_while_in_use(instance.id); };
  install_missing(instance.id, ids, result.fixed, still_idle);
  auto asked = [&](const char* id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (asked("fix-conflicts")) {
    FixResult r = fix_mod_compat(instance.id, still_idle);
    result.fixed.insert(result.fixed.end(), r.fixed.begin(), r.fixed.end());
  }
  if (asked("repair-crash")) {
    FixResult r = fix_mixin_crash(instance.id, join_lines(read_latest_log(instance.id)), still_idle);
    result.fixed.insert(result.fixed.end(), r.fixed.begin(), r.fixed.end());
  }
  emit_progress(instance.id, "", 1, 0);
  auto lock = lock_instance_mods(instance.id);
  result.remaining = find_mod_conflicts(scan_fabric_mods(instance.id));
  return result;
}

void repair_undo(const std::string& instance) {
  instances::check_instance_id(instance);
  auto lock = lock_instance_mods(instance);
  refuse_while_in_use(instance);
  remove_discarded_backups(backups_dir(instance));
  const auto backup = latest_repair_backup(instance);
  if (!backup) throw Error(tr("Není co vrátit", "Nothing to undo"));

  const sfs::path mods = mods_dir(instance);
  std::error_code ec;
  for (sfs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_mod_jar_name(it->path().filename().string())) continue;
    std::error_code rec;
    sfs::remove(it->path(), rec);  // what cannot be deleted stays, and is copied over if backed up
  }
  const sfs::path saved = *backup / "mods";
  if (sfs::is_directory(saved, ec)) {
    fs::create_dirs(mods);
    for (sfs::directory_iterator it(saved, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Only plain files go back, each directly inside the mods folder.
      std::error_code sec;
      if (!content::is_plain_file_name(name) || !sfs::is_regular_file(sfs::status(it->path(), sec))) continue;
      fs::copy_file_atomic(it->path(), mods / name, fs::Sync::deferred);
    }
    // The jars reach the disk together, before the backup that holds them goes.
    fs::sync_tree(mods);
  }
  std::error_code rec;
  if (sfs::is_regular_file(*backup / kRecordCopy, rec))
    content::restore_tracked_content_file(instance, fs::read_file(*backup / kRecordCopy));
  else if (sfs::exists(*backup / kNoRecord, rec))
    content::restore_tracked_content_file(instance, std::nullopt);
  else
    content::prune_tracked_content(instance);  // a backup that kept no record: drop what is gone

  discard_backup(*backup);
}

}  // namespace cv::compat
