#include "content/local.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "content/jar.hpp"
#include "content/kind.hpp"
#include "content/record.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/reserved.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

// A name the page sent: one plain file name, or the command refuses it before any path is made.
void check_file_arg(std::string_view file) {
  if (!is_plain_file_name(file))
    throw Error(tr(fmt::format("Neplatný název souboru: {}", text::to_valid_utf8(file)),
                   fmt::format("Invalid file name: {}", text::to_valid_utf8(file))));
}

// A trailing slash does not hide the last component ("/a/b.jar/" names b.jar).
sfs::path dropped_path(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool exists_following_links(const sfs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

void set_content_enabled(std::string_view instance, std::string_view kind, std::string_view file,
                         bool enabled) {
  const instances::FilesLock files = instances::begin_files_change(std::string(instance));
  check_file_arg(file);
  const sfs::path dir = instances::game_dir(instance) / folder_for_kind(kind);
  const std::string base(strip_disabled(file));
  const std::string disabled = base + ".disabled";
  const sfs::path from = dir / (enabled ? disabled : base);
  const sfs::path to = dir / (enabled ? base : disabled);
  if (!exists_following_links(from)) return;
  // Both names present means two different copies: renaming one over the other would lose it.
  if (!fs::rename_no_replace(from, to)) {
    const std::string f = text::to_valid_utf8(from.filename().native());
    const std::string t = text::to_valid_utf8(to.filename().native());
    throw Error(
        tr(fmt::format("Nejde přejmenovat {} na {}: soubor s tím názvem už existuje. Nejdřív jeden z "
                       "nich smaž nebo přejmenuj.",
                       f, t),
           fmt::format("Can't rename {} to {}: a file of that name already exists. Delete or rename one "
                       "of the two first.",
                       f, t)));
  }
}

void remove_content(std::string_view instance, std::string_view kind, std::string_view file) {
  const instances::FilesLock files = instances::begin_files_change(std::string(instance));
  check_file_arg(file);
  const std::string folder = folder_for_kind(kind);
  const sfs::path dir = instances::game_dir(instance) / folder;
  // A plain name joined to its folder cannot leave it; safe_join proves it once more before a
  // whole tree may go.
  const sfs::path target = fs::safe_join(dir, file, "file");
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      fs::remove_tree(target);
    } else if (::unlink(target.c_str()) != 0) {
      throw os_error(errno);
    }
  } else if (errno != ENOENT && errno != ENOTDIR) {
    throw os_error(errno);
  }
  const std::string key = tracked_key(folder, file);
  modify_tracked_content(instance, [&](TrackedMap& record) { record.erase(key); });
}

uint64_t add_local_files(std::string_view instance, const std::vector<std::string>& paths) {
  const instances::FilesLock files = instances::begin_files_change(std::string(instance));
  const sfs::path game = instances::game_dir(instance);
  // Refused before anything is copied: the start's sweeps act on such names.
  for (const std::string& p : paths) {
    const std::string name = dropped_path(p).filename().native();
    if (fs::is_reserved_name(name))
      throw Error(tr(fmt::format("Název {} si spouštěč vyhrazuje pro sebe", text::to_valid_utf8(name)),
                     fmt::format("The launcher keeps the name {} for itself", text::to_valid_utf8(name))));
  }
  uint64_t copied = 0;
  for (const std::string& p : paths) {
    const sfs::path src = dropped_path(p);
    const std::string name = src.filename().native();
    if (name.empty() || name == "." || name == "..") throw Error("bad path");
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ext = text::to_lower(name.substr(dot + 1));
    if (ext != "jar" && ext != "zip") continue;
    // The page names the file: it is read only when it is the user's.
    instances::check_user_file(p, PickPurpose::Content);
    const char* folder = ext == "jar" ? "mods" : "resourcepacks";
    if (ext == "zip") {
      if (auto jar = Jar::open(src)) {
        for (const std::string& entry : jar->names()) {
          if (entry.rfind("shaders/", 0) == 0) {
            folder = "shaderpacks";
            break;
          }
        }
      }
    }
    const sfs::path dir = game / folder;
    fs::create_dirs(dir);
    // The copy takes the lower-case suffix the listing goes by, so a dropped "Mod.JAR" is listed
    // (and can be switched off and removed) as "Mod.jar".
    const std::string copy_name = name.substr(0, dot + 1) + ext;
    // Through a new file of its own renamed into place: a failed copy never leaves half a jar where
    // the game would load it, and no other name in the folder is touched.
    fs::copy_file_atomic(src, dir / copy_name);
    ++copied;
  }
  if (copied == 0)
    throw Error(tr("Podporované jsou jen soubory .jar a .zip", "Only .jar and .zip files are supported"));
  return copied;
}

}  // namespace cv::content
