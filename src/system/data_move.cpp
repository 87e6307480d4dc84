#include "system/data_move.hpp"

#include <future>
#include <optional>
#include <system_error>

#include "core/services.hpp"
#include "core/task.hpp"
#include "core/user_paths.hpp"
#include "instances/store.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::system {

namespace sfs = std::filesystem;

namespace {

constexpr const char* kTask = "move-data";
constexpr const char* kKept = "settings.json";

// The path with symbolic links and ".." resolved as far as it exists, the rest folded lexically.
sfs::path resolved(const sfs::path& p) {
  std::error_code ec;
  sfs::path out = sfs::weakly_canonical(p, ec);
  if (ec) out = sfs::absolute(p, ec).lexically_normal();
  return out;
}

// Is `p` equal to `base` or inside it, compared component by component after resolving both?
bool resolves_within(const sfs::path& base, const sfs::path& p) {
  std::vector<sfs::path> a, b;
  for (const auto& c : resolved(base)) {
    if (!c.empty()) a.push_back(c);
  }
  for (const auto& c : resolved(p)) {
    if (!c.empty()) b.push_back(c);
  }
  if (b.size() < a.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin());
}

template <class F>
void step(const std::string& what, const sfs::path& path, F&& fn) {
  with_context(what + " " + path.string(), std::forward<F>(fn));
}

// With the destination above the old folder, an entry at the old folder's own relative path
// would be copied onto the old folder, and lost when it is emptied.
void refuse_landing_in_old(const sfs::path& old_dir, const sfs::path& from, const sfs::path& to) {
  if (resolves_within(old_dir, to)) {
    throw Error("copy " + from.string(), Error("its destination " + to.string() + " lies in the old folder"));
  }
}

// A copied folder is never more open than the one it copies (the data folder holds tokens, and
// its owner may have closed it to others): a folder the move creates takes its source's mode, one
// that was already there keeps only what both allow. Best effort: a mode that cannot be set is
// logged and the copy goes on.
void keep_mode(const sfs::path& src, const sfs::path& dst, bool created) {
  std::error_code ec;
  const sfs::perms from = sfs::status(src, ec).permissions() & sfs::perms::mask;
  if (ec) return;
  sfs::perms mode = from;
  if (!created) {
    const sfs::perms there = sfs::status(dst, ec).permissions() & sfs::perms::mask;
    if (ec) return;
    mode = from & there;
    if (mode == there) return;
  }
  sfs::permissions(dst, mode, sfs::perm_options::replace, ec);
  if (ec) log::warn("system", "could not set the mode of {}: {}", dst.string(), ec.message());
}

// Creates the folder `dst` for the copy of the folder `src`, with no more open a mode.
void make_folder(const sfs::path& src, const sfs::path& dst) {
  bool created = false;
  step("create", dst, [&] { created = sfs::create_directories(dst); });
  keep_mode(src, dst, created);
}

// Copies the folder `src` into `dst`. Unlike a best-effort copy, an entry that cannot be listed
// or read fails the whole copy: the old folder is emptied afterwards, so anything skipped here
// would be lost.
void copy_tree(const sfs::path& old_dir, const sfs::path& src, const sfs::path& dst) {
  refuse_landing_in_old(old_dir, src, dst);
  make_folder(src, dst);
  sfs::directory_iterator it;
  step("list", src, [&] { it = sfs::directory_iterator(src); });
  for (; it != sfs::directory_iterator(); step("list", src, [&] { ++it; })) {
    const sfs::path from = it->path();
    const sfs::path to = dst / from.filename();
    std::error_code ec;
    if (sfs::is_directory(from, ec)) {
      copy_tree(old_dir, from, to);
    } else {
      step("copy", from, [&] { sfs::copy_file(from, to); });  // never over a file that is there
    }
  }
}

// The destination as it is stored: repeated slashes and "." components folded, no trailing
// slash. Nothing when it holds a "..": folded away as text it looks inside the pick, while the
// copy lets the kernel resolve it after a link, which can lead anywhere.
std::optional<sfs::path> normal_form(const std::string& text) {
  const sfs::path typed(text);
  sfs::path out = typed.root_path();
  for (const auto& part : typed.relative_path()) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The page names the destination, so it is taken only where the user chose to put the data: a
// folder picked in the data-move folder dialog, or a new name directly inside one (the settings
// page and the first-run guide send "<picked>/CorvaneClient").
bool chosen_for_data(const sfs::path& dest) {
  if (is_user_path(PickPurpose::DataFolder, dest.string())) return true;
  return !dest.filename().empty() && is_user_path(PickPurpose::DataFolder, dest.parent_path().string());
}

// A new name inside a pick is taken only as a new folder or a real one: a link there would make
// wherever it points the data folder, a place the user never chose.
void refuse_link_inside_pick(const sfs::path& dest) {
  if (is_user_path(PickPurpose::DataFolder, dest.string())) return;
  std::error_code ec;
  if (!sfs::is_symlink(sfs::symlink_status(dest, ec))) return;
  const std::string shown = text::to_valid_utf8(dest.string());
  throw PlainError(tr("„" + shown + "“ je odkaz, ne složka. Vyber složku samotnou.",
                      "“" + shown + "” is a link, not a folder. Pick the folder itself."));
}

// The first entry that keeps `dest` from becoming the data folder: the data folder is served to
// the page and its files are taken as the launcher's own, so it is never a folder that already
// holds the user's other files. A new folder and an empty one are taken; so is one holding only
// "settings.json", as a move leaves its old folder.
std::optional<std::string> first_entry(const sfs::path& dest) {
  std::error_code ec;
  const sfs::file_status st = sfs::status(dest, ec);
  if (!sfs::exists(st)) return std::nullopt;
  if (!sfs::is_directory(st)) {
    const std::string shown = text::to_valid_utf8(dest.string());
    throw PlainError(tr("„" + shown + "“ není složka.", "“" + shown + "” is not a folder."));
  }
  sfs::directory_iterator it;
  step("list", dest, [&] { it = sfs::directory_iterator(dest); });
  for (; it != sfs::directory_iterator(); step("list", dest, [&] { ++it; })) {
    const sfs::path name = it->path().filename();
    if (name == kKept) continue;
    return text::to_valid_utf8(name.string());
  }
  return std::nullopt;
}

void copy_entries(const Task& task, const sfs::path& old_dir, const sfs::path& dest,
                  const std::string& label) {
  std::error_code ec;
  if (!sfs::exists(sfs::status(old_dir, ec))) return;
  task.progress(label, 0, 1);
  bool made = false;  // with nothing to copy, the new folder is not created
  sfs::directory_iterator it;
  step("list", old_dir, [&] { it = sfs::directory_iterator(old_dir); });
  for (; it != sfs::directory_iterator(); step("list", old_dir, [&] { ++it; })) {
    const sfs::path from = it->path();
    if (from.filename() == kKept) continue;
    const sfs::path to = dest / from.filename();
    refuse_landing_in_old(old_dir, from, to);
    if (!made) make_folder(old_dir, dest);
    made = true;
    std::error_code dir_ec;
    if (sfs::is_directory(from, dir_ec)) {
      copy_tree(old_dir, from, to);
    } else {
      step("copy", from, [&] { sfs::copy_file(from, to); });
    }
  }
}

// Best effort: what cannot be removed stays behind.
void empty_old_folder(const sfs::path& old_dir) {
  std::error_code ec;
  sfs::directory_iterator it(old_dir, ec);
  if (ec) return;
  std::vector<sfs::path> entries;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() != kKept) entries.push_back(it->path());
  }
  for (const auto& p : entries) {
    std::error_code rm_ec;
    if (sfs::is_directory(p, rm_ec)) {
      sfs::remove_all(p, rm_ec);  // a link is removed itself, never what it points at
    } else {
      sfs::remove(p, rm_ec);
    }
  }
}

}  // namespace

void move_data_dir(const std::string& dest_text) {
  auto refuse = [&](const sfs::path& old_dir) {
    if (!services().instances.running_ids().empty() || !services().instances.launching_ids().empty())
      throw PlainError(tr("Nejdřív zavři hru.", "Close the game first."));
    if (resolves_within(old_dir, sfs::path(dest_text))) {
      throw PlainError(
          tr("Nová složka nemůže být uvnitř té staré.", "The new folder can't be inside the old one."));
    }
    const auto dest = normal_form(dest_text);
    if (!dest || !chosen_for_data(*dest)) {
      const std::string shown = text::to_valid_utf8(dest_text);
      throw PlainError(tr("Data jde přesunout jen do složky vybrané v dialogu: " + shown,
                          "The data can only be moved to a folder chosen in the folder dialog: " + shown));
    }
    refuse_link_inside_pick(*dest);
    return *dest;
  };
  refuse(data_dir());

  // Waits for the writers at work (a download, a skin save) to finish; until the move ends, new
  // ones are refused, so nothing lands in the old folder after its copy was taken. A launch that
  // was under way may have started a game meanwhile, and another move may have changed the
  // folder: both are looked at again.
  const DataFolderMove holding;
  const sfs::path old_dir = data_dir();
  const sfs::path dest = refuse(old_dir);
  // Nothing already there is ever replaced or taken in: the move is refused before it copies.
  if (const auto entry = first_entry(dest)) {
    throw PlainError(
        tr("V nové složce už je „" + *entry + "“, nic se nepřesunulo. Vyber prázdnou složku.",
           "The new folder already holds “" + *entry + "”, so nothing was moved. Pick an empty folder."));
  }

  const std::string label = tr("Přesouvám data", "Moving data");
  const Task task(kTask);
  try {
    try {
      task.run_blocking([&] {
        copy_entries(task, old_dir, dest, label);
        // Picture icons are stored as full paths; the copies must name the copied pictures.
        instances::repoint_icons_after_move(old_dir, dest);
      });
    } catch (const std::future_error&) {
      throw Error("copy " + old_dir.string(), Error("the copy task was lost"));
    }
    // Under the settings lock: a save made meanwhile is kept, not overwritten by an older copy.
    update_settings([&](Settings& s) { s.dataDir = dest.string(); });
  } catch (...) {
    // Nothing was removed; the page's progress entry is cleared all the same.
    task.clear_progress();
    throw;
  }

  empty_old_folder(old_dir);
  task.clear_progress();
}

}  // namespace cv::system
