/*
 * Turns an optimizer backup record into JSON text and back, and uses the newest one to reverse an
 * apply. Parsing is strict because the file names it yields are joined to the mods folder and then
 * removed or renamed. undo_optimize holds the instance's mods lock while it reads the record,
 * changes the mods, copies the option files back and restores the memory setting. The backup is
 * discarded last, so an undo that throws before that still has its backup.
 */
#include "optimizer/undo.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "compat/lock.hpp"
#include "compat/repair.hpp"
#include "content/record.hpp"
#include "core/json.hpp"
#include "instances/instance.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv::optimizer {

namespace {

namespace sfs = std::filesystem;

// " at line L column C" of the position just past the text's last non-blank character.
std::string end_position(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  end = end == std::string_view::npos ? 0 : end + 1;
  size_t line = 1, column = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

// One bad entry rejects the whole list, so the caller never works from a partial set of names.
std::vector<std::string> file_names(const Json& value, const char* key, std::string_view text) {
  if (!value.is_array())
    throw Error(fmt::format("invalid type for `{}`: expected a sequence{}", key, end_position(text)));
  std::vector<std::string> out;
  for (const Json& v : value) {
    if (!v.is_string())
      throw Error(fmt::format("invalid type for `{}`: expected a string{}", key, end_position(text)));
    const std::string name = v.get<std::string>();
    // The names become paths in the mods folder: anything but one plain name could reach out of it.
    if (!content::is_plain_file_name(name))
      throw Error(
          fmt::format("invalid value in `{}`: `{}` is not a file name in the mods folder", key, name));
    out.push_back(name);
  }
  return out;
}

}  // namespace

std::string backup_to_text(const Backup& b) {
  OrderedJson j;
  // A null stands for an instance without its own memory setting; reading it back gives an empty
  // optional again.
  j["ramMb"] = b.ramMb ? OrderedJson(*b.ramMb) : OrderedJson(nullptr);
  j["hadOptions"] = b.hadOptions;
  j["hadSodium"] = b.hadSodium;
  j["installedFiles"] = b.installedFiles;
  j["disabledFiles"] = b.disabledFiles;
  return dump_pretty(j);
}

Backup backup_from_text(std::string_view text) {
  ParseOptions options;
  // Repeated keys are refused at depth 1, among the record's own members, so no second value can
  // silently replace the first.
  options.duplicate_error_if = [](int depth, std::string_view) { return depth == 1; };
  const Json j = parse_json(text, options);
  if (!j.is_object()) throw Error(fmt::format("invalid type: expected struct Backup{}", end_position(text)));
  auto member = [&](const char* key) -> const Json& {
    const auto it = j.find(key);
    if (it == j.end()) throw Error(fmt::format("missing field `{}`{}", key, end_position(text)));
    return *it;
  };
  auto flag = [&](const char* key) {
    const Json& v = member(key);
    if (!v.is_boolean())
      throw Error(fmt::format("invalid type for `{}`: expected a boolean{}", key, end_position(text)));
    return v.get<bool>();
  };
  Backup b;
  if (const auto it = j.find("ramMb"); it != j.end() && !it->is_null()) {
    // The range is checked before the cast: 4294967295 is accepted, while 4294967296 would
    // otherwise wrap to 0. Negative and fractional numbers fail the type test.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
      throw Error(fmt::format("invalid value for `ramMb`: expected u32{}", end_position(text)));
    b.ramMb = uint32_t(it->get<uint64_t>());
  }
  b.hadOptions = flag("hadOptions");
  b.hadSodium = flag("hadSodium");
  b.installedFiles = file_names(member("installedFiles"), "installedFiles", text);
  b.disabledFiles = file_names(member("disabledFiles"), "disabledFiles", text);
  return b;
}

sfs::path optimize_backups_dir(std::string_view instance) {
  return instances::instance_dir(instance) / "optimize-backups";
}

std::optional<sfs::path> latest_optimize_backup(std::string_view instance) {
  // The id becomes part of a path, so an invalid one yields nothing before any path is built from
  // it.
  if (!instances::is_valid_instance_id(instance)) return std::nullopt;
  return compat::latest_subdir(optimize_backups_dir(instance));
}

sfs::path make_optimize_backup_dir(std::string_view instance) {
  return compat::make_stamped_dir(optimize_backups_dir(instance));
}

void restore_disabled_files(std::string_view instance) { content::prune_tracked_content(instance); }

void undo_optimize(const std::string& instance) {
  instances::check_instance_id(instance);
  // The lock lives until the function returns, so the in-use check and the file changes below all
  // happen under it.
  auto lock = compat::lock_instance_mods(instance);
  compat::refuse_while_in_use(instance);
  compat::remove_discarded_backups(optimize_backups_dir(instance));
  const auto folder = latest_optimize_backup(instance);
  if (!folder) throw Error(tr("Není co vrátit", "Nothing to undo"));
  // The record is read and validated in full before the first mod is touched; a damaged
  // backup.json throws here.
  const Backup record = backup_from_text(fs::read_file(*folder / "backup.json"));

  const sfs::path game = instances::game_dir(instance);
  const sfs::path mods = game / "mods";
  for (const std::string& name : record.installedFiles) {
    std::error_code ec;
    sfs::remove(mods / name, ec);
  }
  // Runs between the removals and the renames: entries of the files just removed are dropped,
  // while disabled mods still exist with their ".disabled" suffix and keep theirs.
  restore_disabled_files(instance);
  for (const std::string& name : record.disabledFiles) {
    const sfs::path disabled = mods / (name + ".disabled");
    // Names are recorded without the suffix: "a.jar" is looked up as "a.jar.disabled" and renamed
    // back. One that is no longer there is skipped.
    if (!fs::entry_exists(disabled)) continue;
    std::error_code ec;
    sfs::rename(disabled, mods / name, ec);
    if (ec) throw os_error(ec.value());
  }
  if (record.hadOptions) fs::copy_file_atomic(*folder / "options.txt", game / "options.txt");
  if (record.hadSodium)
    fs::copy_file_atomic(*folder / "sodium-options.json", game / "config" / "sodium-options.json");
  // The instance is loaded afresh and only its memory is replaced, so its other settings keep
  // their current values.
  instances::Instance inst = instances::load_instance(instance);
  inst.ramMb = record.ramMb;
  instances::save_instance(inst);
  compat::discard_backup(*folder);
}

}  // namespace cv::optimizer
