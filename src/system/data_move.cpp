#include "system/data_move.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <system_error>

#include "core/services.hpp"
#include "core/task.hpp"
#include "core/user_paths.hpp"
#include "instances/files_lock.hpp"
#include "instances/store.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/test_seam.hpp"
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

// The web view's storage lies in the default data folder; the running web view keeps using it
// there, so a move neither copies it nor removes it, and a folder that holds it may take the data
// back.
bool is_webview_dir(const sfs::path& p) { return resolved(p) == resolved(paths::webview_dir()); }

template <class F>
auto step(const std::string& what, const sfs::path& path, F&& fn) -> decltype(fn()) {
  return with_context(what + " " + path.string(), std::forward<F>(fn));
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
void keep_mode(const sfs::path& src, int dst, const sfs::path& shown, bool created) {
  struct stat from {};
  struct stat there {};
  if (::stat(src.c_str(), &from) != 0 || ::fstat(dst, &there) != 0) return;
  mode_t mode = from.st_mode & 07777;
  if (!created) {
    mode &= there.st_mode & 07777;
    if (mode == (there.st_mode & 07777)) return;
  }
  if (::fchmod(dst, mode) != 0)
    log::warn("system", "could not set the mode of {}: {}", shown.string(), os_error(errno).text());
}

// Creates the folder `name` in the open folder `parent` for the copy of the folder `src` and opens
// it, never through a link standing at that name.
Fd make_folder(const sfs::path& src, int parent, const sfs::path& dst) {
  const std::string name = dst.filename().string();
  bool created = false;
  Fd dir;
  step("create", dst, [&] {
    created = ::mkdirat(parent, name.c_str(), 0777) == 0;
    if (!created && errno != EEXIST) throw os_error(errno);
    dir = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) throw os_error(errno);
  });
  keep_mode(src, dir.get(), dst, created);
  return dir;
}

// Copies the file `from` (links followed) to the new name `dst` in the open folder `parent`, with
// its permission bits; never over, nor through, anything that stands there.
void copy_file_into(const sfs::path& from, int parent, const sfs::path& dst) {
  step("copy", from, [&] {
    // Without waiting: a named pipe is refused, not waited on.
    const Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0) throw os_error(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw os_error(errno);
    if (!S_ISREG(st.st_mode)) throw os_error(EINVAL);
    const mode_t mode = st.st_mode & 07777;
    Fd out(
        ::openat(parent, dst.filename().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.get() < 0) throw os_error(errno);
    fs::copy_contents(in.get(), out.get());
    if (::fchmod(out.get(), mode) != 0) throw os_error(errno);  // the umask may have narrowed it
    if (::close(out.release()) != 0) throw os_error(errno);
  });
}

// Copies the folder `src` to the new name `dst` in the open folder `parent`. Unlike a best-effort
// copy, an entry that cannot be listed or read fails the whole copy: the old folder is emptied
// afterwards, so anything skipped here would be lost.
void copy_tree(const sfs::path& old_dir, const sfs::path& src, int parent, const sfs::path& dst) {
  refuse_landing_in_old(old_dir, src, dst);
  const Fd dir = make_folder(src, parent, dst);
  sfs::directory_iterator it;
  step("list", src, [&] { it = sfs::directory_iterator(src); });
  for (; it != sfs::directory_iterator(); step("list", src, [&] { ++it; })) {
    const sfs::path from = it->path();
    const sfs::path to = dst / from.filename();
    std::error_code ec;
    if (sfs::is_directory(from, ec)) {
      copy_tree(old_dir, from, dir.get(), to);
    } else {
      copy_file_into(from, dir.get(), to);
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

PlainError link_refusal(const sfs::path& dest) {
  const std::string shown = text::to_valid_utf8(dest.string());
  return PlainError(tr("„" + shown + "“ je odkaz, ne složka. Vyber složku samotnou.",
                       "“" + shown + "” is a link, not a folder. Pick the folder itself."));
}

PlainError not_a_folder(const sfs::path& dest) {
  const std::string shown = text::to_valid_utf8(dest.string());
  return PlainError(tr("„" + shown + "“ není složka.", "“" + shown + "” is not a folder."));
}

// A new name inside a pick is taken only as a new folder or a real one: a link there would make
// wherever it points the data folder, a place the user never chose.
void refuse_link_inside_pick(const sfs::path& dest) {
  if (is_user_path(PickPurpose::DataFolder, dest.string())) return;
  std::error_code ec;
  if (sfs::is_symlink(sfs::symlink_status(dest, ec))) throw link_refusal(dest);
}

// The new data folder, held open from the first look at it on: the copy goes into this very
// folder, whatever stands at its name meanwhile, and the move ends only while the name still leads
// to it. A new name inside a pick is never followed as a link (see refuse_link_inside_pick); the
// picked folder itself is taken as the user chose it.
class NewFolder {
 public:
  NewFolder(sfs::path path, bool picked) : path_(std::move(path)), follow_(picked) {}

  int fd() const { return fd_.get(); }
  bool held() const { return fd_.get() >= 0; }

  // Opens what stands at the name now; false when nothing does. Refuses a link where none is
  // followed, and anything but a folder.
  bool open() {
    fd_ = Fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_ ? 0 : O_NOFOLLOW)));
    if (fd_.get() >= 0) return remember();
    const int err = errno;
    struct stat st {};
    if (err == ENOENT || (follow_ ? ::stat : ::lstat)(path_.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) throw link_refusal(path_);
    if (!S_ISDIR(st.st_mode)) throw not_a_folder(path_);
    throw Error("open " + path_.string(), os_error(err));
  }

  // Makes the folder (its parents first) when nothing stands at the name yet; what stands there
  // already is opened as open() does. True when the folder is new.
  bool create() {
    bool created = false;
    step("create", path_, [&] {
      if (follow_) {
        created = sfs::create_directories(path_);
      } else {
        fs::create_dirs(path_.parent_path());
        created = ::mkdir(path_.c_str(), 0777) == 0;
        if (!created && errno != EEXIST) throw os_error(errno);
      }
    });
    if (!open()) throw Error("create " + path_.string(), os_error(ENOENT));
    return created;
  }

  // Refuses once the name no longer leads to the folder held open.
  void check_in_place() const {
    if (!held()) return;
    struct stat st {};
    if ((follow_ ? ::stat : ::lstat)(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
      return;
    const std::string shown = text::to_valid_utf8(path_.string());
    throw PlainError(tr("„" + shown + "“ se během přesunu změnila, data zůstala ve staré složce.",
                        "“" + shown + "” changed during the move, so the data stayed in the old folder."));
  }

 private:
  bool remember() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw Error("open " + path_.string(), os_error(errno));
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
  }

  sfs::path path_;
  bool follow_;
  Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The first entry that keeps the open folder from becoming the data folder: the data folder is
// served to the page and its files are taken as the launcher's own, so it is never a folder that
// already holds the user's other files. An empty folder is taken; so is one holding only
// "settings.json" and the web view's storage, as a move leaves its old folder.
std::optional<std::string> first_entry(const NewFolder& folder, const sfs::path& shown) {
  return step("list", shown, [&]() -> std::optional<std::string> {
    const int listed = ::dup(folder.fd());
    if (listed < 0) throw os_error(errno);
    DIR* d = ::fdopendir(listed);
    if (!d) {
      const int err = errno;
      ::close(listed);
      throw os_error(err);
    }
    std::optional<std::string> found;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != ".." && name != kKept && !is_webview_dir(shown / std::string(name))) {
        found = text::to_valid_utf8(name);
        break;
      }
      errno = 0;
    }
    const int err = found ? 0 : errno;
    ::closedir(d);
    if (err) throw os_error(err);
    return found;
  });
}

// Nothing already there is ever replaced or taken in: the move is refused before it copies.
void refuse_unless_empty(const NewFolder& folder, const sfs::path& dest) {
  if (const auto entry = first_entry(folder, dest)) {
    throw PlainError(
        tr("V nové složce už je „" + *entry + "“, nic se nepřesunulo. Vyber prázdnou složku.",
           "The new folder already holds “" + *entry + "”, so nothing was moved. Pick an empty folder."));
  }
}

void copy_entries(const Task& task, const sfs::path& old_dir, NewFolder& folder, const sfs::path& dest,
                  const std::string& label) {
  std::error_code ec;
  if (!sfs::exists(sfs::status(old_dir, ec))) return;
  task.progress(label, 0, 1);
  bool made = false;  // with nothing to copy, the new folder is not created
  sfs::directory_iterator it;
  step("list", old_dir, [&] { it = sfs::directory_iterator(old_dir); });
  for (; it != sfs::directory_iterator(); step("list", old_dir, [&] { ++it; })) {
    const sfs::path from = it->path();
    if (from.filename() == kKept || is_webview_dir(from)) continue;
    const sfs::path to = dest / from.filename();
    refuse_landing_in_old(old_dir, from, to);
    if (!made) {
      bool created = false;
      folder.check_in_place();
      if (!folder.held()) {
        created = folder.create();
        // Made by someone else since the look: taken only as the look would have.
        if (!created) refuse_unless_empty(folder, dest);
      }
      keep_mode(old_dir, folder.fd(), dest, created);
    }
    made = true;
    std::error_code dir_ec;
    if (sfs::is_directory(from, dir_ec)) {
      copy_tree(old_dir, from, folder.fd(), to);
    } else {
      copy_file_into(from, folder.fd(), to);
    }
  }
  // The copy reaches the disk whole before the setting names it and the old folder is emptied.
  if (made && ::syncfs(folder.fd()) != 0) throw Error("sync " + dest.string(), os_error(errno));
}

// Best effort: what cannot be removed stays behind.
void empty_old_folder(const sfs::path& old_dir) {
  std::error_code ec;
  sfs::directory_iterator it(old_dir, ec);
  if (ec) return;
  std::vector<sfs::path> entries;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename() != kKept && !is_webview_dir(it->path())) entries.push_back(it->path());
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
  // The move changes every instance's files: it never runs beside a job on one, and none begins
  // until it ends.
  const instances::InstanceJobsHeldOff no_instance_jobs;

  // Waits for the writers at work (a download, a skin save) to finish; until the move ends, new
  // ones are refused, so nothing lands in the old folder after its copy was taken. A launch that
  // was under way may have started a game meanwhile, and another move may have changed the
  // folder: both are looked at again.
  const DataFolderMove holding;
  const sfs::path old_dir = data_dir();
  const sfs::path dest = refuse(old_dir);
  NewFolder folder(dest, is_user_path(PickPurpose::DataFolder, dest.string()));
  if (folder.open()) refuse_unless_empty(folder, dest);
  test_step("data-move-looked", dest.string());

  const std::string label = tr("Přesouvám data", "Moving data");
  const Task task(kTask);
  try {
    try {
      task.run_blocking([&] {
        copy_entries(task, old_dir, folder, dest, label);
        folder.check_in_place();
        // Picture icons are stored as full paths; the copies must name the copied pictures.
        instances::repoint_icons_after_move(old_dir, dest);
      });
    } catch (const std::future_error&) {
      throw Error("copy " + old_dir.string(), Error("the copy task was lost"));
    }
    folder.check_in_place();
    // Under the settings lock: a save made meanwhile is kept, not overwritten by an older copy.
    std::string before;
    update_settings([&](Settings& s) {
      before = s.dataDir;
      s.dataDir = dest.string();
    });
    // The old folder is emptied only while the setting names the copy.
    try {
      folder.check_in_place();
    } catch (...) {
      update_settings([&](Settings& s) { s.dataDir = before; });
      throw;
    }
  } catch (...) {
    // Nothing was removed; the page's progress entry is cleared all the same.
    task.clear_progress();
    throw;
  }

  empty_old_folder(old_dir);
  task.clear_progress();
}

}  // namespace cv::system
