#include "clips/library/library.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "clips/library/mp4.hpp"
#include "clips/library/thumbs.hpp"
#include "clips/library/trim.hpp"
#include "clips/mod/state.hpp"
#include "clips/settings/settings.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

extern char** environ;

namespace cv::clips {

namespace stdfs = std::filesystem;

namespace {

std::mutex probe_mu;
std::map<std::pair<std::string, std::string>, std::pair<double, uint32_t>> probe_cache;
constexpr size_t kProbeCacheLimit = 5001;

std::string path_text(const stdfs::path& p) { return text::to_valid_utf8(p.native()); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// DDDD-DD-DD DD-DD-DD, the stamp that saved clips end with.
bool is_date_stamp(std::string_view s) {
  if (s.size() != 19) return false;
  for (size_t i = 0; i < 19; ++i) {
    const char c = s[i];
    if (i == 4 || i == 7 || i == 13 || i == 16) {
      if (c != '-') return false;
    } else if (i == 10) {
      if (c != ' ') return false;
    } else if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

PlainError not_a_clip() { return PlainError(tr("soubor není klip", "the file is not a clip")); }

int64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::pair<double, uint32_t> cached_probe(const stdfs::path& clip, const struct stat& st) {
  std::pair<std::string, std::string> key{clip.native(), thumb_key(st)};
  {
    std::lock_guard lock(probe_mu);
    if (const auto it = probe_cache.find(key); it != probe_cache.end()) return it->second;
  }
  const auto probed = probe_mp4(clip).value_or(std::make_pair(0.0, uint32_t(0)));
  std::lock_guard lock(probe_mu);
  if (probe_cache.size() >= kProbeCacheLimit) probe_cache.clear();
  probe_cache[std::move(key)] = probed;
  return probed;
}

}  // namespace

bool is_single_file(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

void open_with_opener(const stdfs::path& target) {
  const std::string arg = target.native();
  const auto found = find_on_path("xdg-open");
  if (!found) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string path = found->string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::optional<std::string> clip_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string clip_stem(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

OrderedJson clip_entry_to_json(const ClipEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["path"] = e.path;
  j["name"] = e.name;
  j["game"] = e.game;
  j["size"] = e.size;
  j["modified"] = e.modified;
  j["duration"] = e.duration;
  j["audioTracks"] = e.audioTracks;
  j["thumb"] = e.thumb ? OrderedJson(*e.thumb) : OrderedJson(nullptr);
  return j;
}

stdfs::path clips_dir(const ClipsState& state) { return stdfs::path(state.settings->get().clipsDir); }

bool is_clip_name(const std::string& name) {
  if (name.rfind(".~", 0) == 0) return false;
  const auto ext = clip_extension(name);
  if (!ext) return false;
  const std::string lower = text::to_lower(*ext);
  return lower == "mp4" || lower == "mkv" || lower == "mov";
}

namespace {

// The rules of a library clip on the path `path` names once resolved; returns that resolved path.
stdfs::path resolve_clip(const ClipsState& state, const std::string& path) {
  std::error_code ec;
  const stdfs::path root = stdfs::canonical(clips_dir(state), ec);
  if (ec) throw PlainError(tr("klip nenalezen", "clip not found"));
  const stdfs::path resolved = stdfs::canonical(stdfs::path(path), ec);
  if (ec) throw PlainError(tr("klip nenalezen", "clip not found"));
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r)
      throw PlainError(tr("soubor není ve složce s klipy", "the file is not in the clips folder"));
  // What lies below the clips folder: the clip's name, at most one folder above it (the library
  // lists no deeper), and no dot folder.
  std::vector<std::string> below;
  for (; p != resolved.end(); ++p) below.push_back(p->string());
  if (below.empty() || below.size() > 2) throw not_a_clip();
  if (below.size() == 2 && below.front().rfind('.', 0) == 0) throw not_a_clip();
  if (!is_clip_name(below.back())) throw not_a_clip();
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !is_single_file(st)) throw not_a_clip();
  return resolved;
}

}  // namespace

std::string check_clip_path(const ClipsState& state, const std::string& path) {
  resolve_clip(state, path);
  return path;
}

Fd open_library_clip(const ClipsState& state, const std::string& path) {
  resolve_clip(state, path);
  // Opened once, then judged by what was opened: a name swapped after the check above, or a
  // second name given to the file meanwhile, cannot slip another file through.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) throw PlainError(tr("klip nenalezen", "clip not found"));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !is_single_file(st)) throw not_a_clip();
  // With one link the file has one name, the kernel's own name of what was opened.
  std::error_code ec;
  const stdfs::path opened = stdfs::read_symlink("/proc/self/fd/" + std::to_string(file.get()), ec);
  if (ec) throw PlainError(tr("klip nenalezen", "clip not found"));
  const stdfs::path where = resolve_clip(state, opened.native());
  struct stat now {};
  if (::stat(where.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
    throw PlainError(tr("klip nenalezen", "clip not found"));
  return file;
}

ClipEntry read_clip_entry(const stdfs::path& dir, const stdfs::path& clip) {
  struct stat st {};
  if (::stat(clip.c_str(), &st) != 0) throw os_error(errno);
  ClipEntry e;
  e.path = path_text(clip);
  e.name = clip.has_filename() ? text::to_valid_utf8(clip_stem(clip.filename().native())) : std::string();

  std::string folder_game;
  if (clip.has_parent_path() && clip.parent_path() != dir) {
    const stdfs::path last = clip.parent_path().filename();
    if (!last.empty() && last != "." && last != "..") folder_game = text::to_valid_utf8(last.native());
  }

  std::tie(e.duration, e.audioTracks) = cached_probe(clip, st);

  const stdfs::path thumb = thumb_path(dir, st);
  struct stat tst {};
  if (::stat(thumb.c_str(), &tst) == 0 && S_ISREG(tst.st_mode)) e.thumb = path_text(thumb);

  const std::string raw_name = clip.filename().native();
  const std::string stem = clip.has_filename() ? clip_stem(raw_name) : std::string();
  if (stem.size() >= 20 && is_date_stamp(std::string_view(stem).substr(stem.size() - 19))) {
    const std::string before = stem.substr(0, stem.size() - 19);
    // A stamp that begins inside a multi-byte character is no stamp: the part before it would
    // not be whole UTF-8.
    if (text::is_valid_utf8(before)) e.game = std::string(text::trim(before));
  }
  if (e.game.empty()) e.game = folder_game;

  e.modified = modified_ms(st);
  e.size = uint64_t(st.st_size);
  return e;
}

std::vector<stdfs::path> scan_clip_library(const stdfs::path& dir, const stdfs::path& folder,
                                           std::vector<ClipEntry>& out) {
  std::vector<stdfs::path> folders;
  std::vector<std::string> names;
  std::error_code ec;
  stdfs::directory_iterator it(folder, ec);
  if (ec) return folders;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    std::error_code tec;
    const auto type = it->symlink_status(tec).type();
    if (tec) continue;
    if (type == stdfs::file_type::directory) {
      if (name.rfind('.', 0) != 0) folders.push_back(it->path());
      continue;
    }
    // A trim cut short leaves the original's second name, which would hide the clip for good.
    if (auto restored = recover_trim_original(folder, name)) names.push_back(std::move(*restored));
    names.push_back(name);
  }
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!is_clip_name(name) || !seen.insert(name).second) continue;
    // Only a regular file with one name is a clip: a FIFO or a device would block whatever reads
    // it (ffmpeg making its thumbnail), and a second name could dress any file up as a clip.
    struct stat st {};
    if (::stat((folder / name).c_str(), &st) != 0 || !is_single_file(st)) continue;
    try {
      out.push_back(read_clip_entry(dir, folder / name));
    } catch (const Error&) {
    }
  }
  return folders;
}

std::vector<ClipEntry> list_clips(ClipsState& state) {
  const stdfs::path dir = clips_dir(state);
  std::vector<ClipEntry> entries;
  for (const auto& sub : scan_clip_library(dir, dir, entries)) scan_clip_library(dir, sub, entries);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClipEntry& a, const ClipEntry& b) { return a.modified > b.modified; });
  queue_missing_thumbnails(state, dir, entries);
  return entries;
}

stdfs::path unique_clip_path(const stdfs::path& folder, const std::string& stem,
                             const std::string& extension) {
  struct stat st {};
  stdfs::path candidate = folder / (stem + "." + extension);
  for (unsigned n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n)
    candidate = folder / (stem + " (" + std::to_string(n) + ")." + extension);
  return candidate;
}

void trash_file(const stdfs::path& path) {
  if (const auto gio = find_on_path("gio")) {
    const std::string program = gio->string();
    char trash[] = "trash";
    char* argv[] = {const_cast<char*>(program.c_str()), trash, const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      pid_t w;
      while ((w = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (w == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    }
  }
  if (::unlink(path.c_str()) != 0) throw os_error(errno);
}

namespace {

// The trash folders `gio trash` files the entries of `folder` in: the home trash, and the two of
// the top of the file system `folder` lies on.
std::vector<stdfs::path> trash_entry_folders(const stdfs::path& folder) {
  std::vector<stdfs::path> out{paths::data_base() / "Trash" / "files"};
  std::error_code ec;
  stdfs::path top = stdfs::canonical(folder, ec);
  struct stat here {};
  if (ec || ::stat(top.c_str(), &here) != 0) return out;
  for (;;) {
    const stdfs::path up = top.parent_path();
    struct stat st {};
    if (up == top || ::stat(up.c_str(), &st) != 0 || st.st_dev != here.st_dev) break;
    top = up;
  }
  const std::string uid = std::to_string(::getuid());
  out.push_back(top / (".Trash-" + uid) / "files");
  out.push_back(top / ".Trash" / uid / "files");
  return out;
}

}  // namespace

bool trash_holds(const stdfs::path& folder, const struct stat& file) {
  for (const auto& dir : trash_entry_folders(folder)) {
    // Only a trash of the user's own: anyone who can write at the top of a file system can make
    // a folder by the trash's name there, but not one that the user owns.
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0 || !S_ISDIR(d.st_mode) || d.st_dev != file.st_dev ||
        d.st_uid != ::getuid())
      continue;
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat e {};
      if (::lstat(it->path().c_str(), &e) == 0 && e.st_dev == file.st_dev && e.st_ino == file.st_ino)
        return true;
    }
  }
  return false;
}

std::optional<std::string> clean_clip_name(const std::string& name) {
  const std::string valid = text::to_valid_utf8(name);
  std::string kept;
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9f) {
      ++i;
      continue;
    }
    if (std::string_view("<>:\"/\\|?*").find(char(c)) != std::string_view::npos) continue;
    kept += char(c);
  }
  std::string trimmed(text::trim(kept));
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.pop_back();
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

size_t clip_probe_cache_size() {
  std::lock_guard lock(probe_mu);
  return probe_cache.size();
}

void clear_clip_probe_cache() {
  std::lock_guard lock(probe_mu);
  probe_cache.clear();
}

}  // namespace cv::clips
