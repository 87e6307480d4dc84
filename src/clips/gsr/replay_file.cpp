/*
 * Turns a game's name into a usable folder label and finds the replay file the recorder saved. The
 * file comes either from a path the recorder printed, accepted only when it resolves to a regular
 * file below the replay folder, or from a scan of that folder for the newest ".mp4" modified since
 * a given moment. The first way follows symbolic links before judging, the second refuses them.
 * Paths that cannot be resolved, read or opened give an empty result.
 */
#include "clips/gsr/replay_file.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "platform/text.hpp"

namespace cv::clips {
namespace stdfs = std::filesystem;

namespace {

// Takes code points, not bytes: 0x80 to 0x9f are control characters as code points but ordinary
// continuation bytes in UTF-8, such as the second byte of "À" (C3 80).
bool forbidden_in_name(char32_t c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

// Decodes one UTF-8 sequence at `i` of valid text; advances `i`.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The first byte gives the length, which holds only for valid text. "é" is C3 A9: length 2, 0x03
  // from the first byte, then (0x03 << 6) | 0x29 = 0xE9.
  int len = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (int k = 1; k < len && i + k < s.size(); ++k)
    c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<size_t>(len);
  return c;
}

std::optional<stdfs::path> resolve_path(const stdfs::path& p) {
  // realpath allocates its result with malloc, hence free as the deleter. It fails for a path that
  // does not exist.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  if (!r) return std::nullopt;
  return stdfs::path(r.get());
}

std::chrono::system_clock::time_point to_time_point(const timespec& ts) {
  using namespace std::chrono;
  // The cast is needed where the system clock ticks more coarsely than nanoseconds.
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

}  // namespace

std::string clip_label(std::string_view game) {
  const std::string valid = text::to_valid_utf8(game);
  std::string kept;
  for (size_t i = 0; i < valid.size();) {
    const size_t start = i;
    if (!forbidden_in_name(next_code_point(valid, i))) kept.append(valid, start, i - start);
  }
  // Until nothing changes: a label starting with a dot would name a hidden folder the library
  // skips, and one ending in a dot or space is not a portable folder name.
  std::string_view v = kept;
  size_t before;
  // One pass is not enough, since removing dots can expose spaces: ". Game ." becomes " Game " in
  // the first pass and "Game" in the second. A name of dots alone ends up empty and becomes
  // "Desktop".
  do {
    before = v.size();
    v = text::trim(v);
    while (!v.empty() && v.back() == '.') v.remove_suffix(1);
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
  } while (v.size() != before);
  return v.empty() ? std::string("Desktop") : std::string(v);
}

std::optional<stdfs::path> accept_reported_path(const stdfs::path& replay_dir, const std::string& printed) {
  const auto dir = resolve_path(replay_dir);
  const auto file = resolve_path(printed);
  if (!dir || !file) return std::nullopt;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto d = dir->begin();
  auto f = file->begin();
  // Compares whole path components, since a plain text prefix would let "/clips2/a.mp4" pass for
  // the folder "/clips".
  for (; d != dir->end(); ++d, ++f) {
    if (f == file->end() || *d != *f) return std::nullopt;
  }
  if (f == file->end()) return std::nullopt;
  return file;
}

std::optional<NewReplay> find_new_replay_file(std::chrono::system_clock::time_point since,
                                              const stdfs::path& replay_dir, const stdfs::path& name) {
  const stdfs::path path = replay_dir / name;
  struct stat st {};
  // lstat does not follow links, so a symbolic link is not a regular file here, even when it
  // points to a video.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto modified = to_time_point(st.st_mtim);
  // A file modified exactly at `since` still counts.
  if (modified < since) return std::nullopt;
  if (name.extension() != ".mp4") return std::nullopt;
  return NewReplay{modified, path};
}

std::optional<stdfs::path> newest_replay_file(std::chrono::system_clock::time_point since,
                                              const stdfs::path& replay_dir) {
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir(replay_dir.c_str()));
  if (!dir) return std::nullopt;
  std::optional<NewReplay> best;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto found = find_new_replay_file(since, replay_dir, stdfs::path(name));
    // On equal times the entry read later wins, and readdir promises no order.
    if (found && (!best || found->modified >= best->modified)) best = std::move(found);
  }
  if (!best) return std::nullopt;
  return best->path;
}

}  // namespace cv::clips
