#pragma once
// The clip library: the clips in the clips folder and its immediate sub-folders, described for
// the page, and the path checks every clip command runs on a path the page sends.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/fd.hpp"

namespace cv {
class CommandRegistry;
}

namespace cv::clips {

struct ClipsState;

struct ClipEntry {
  std::string path;  // as built or passed, lossy UTF-8
  std::string name;  // the file stem
  std::string game;
  uint64_t size = 0;
  int64_t modified = 0;  // ms since the Unix epoch; 0 when unknown or before 1970
  double duration = 0;
  uint32_t audioTracks = 0;
  std::optional<std::string> thumb;
};

OrderedJson clip_entry_to_json(const ClipEntry& e);

// The `clipsDir` setting, as it stands.
std::filesystem::path clips_dir(const ClipsState& state);

// Is `name` a clip's file name: extension mp4, mkv or mov (any case), not a trim's ".~" output.
bool is_clip_name(const std::string& name);

// The path the page sent, unchanged, when it names a clip of the library: once resolved (links,
// "." and ".."), a regular file with one link and a clip extension in the clips folder or one of
// its sub-folders, never the folder itself nor anything under a dot folder (".thumbs", ".replay").
// Throws cv::PlainError: "clip not found" when either path cannot be resolved, "the file is not in
// the clips folder" when it lies outside, "the file is not a clip" for anything else.
std::string check_clip_path(const ClipsState& state, const std::string& path);

// The clip `path` names, opened for reading: check_clip_path's rules hold for the opened file
// itself (where it lies, its one link), so what is read is what was checked. Throws as
// check_clip_path does ("clip not found" also when the file moved between the check and the open).
Fd open_library_clip(const ClipsState& state, const std::string& path);

// A clip is a regular file with one name: a second name (a hard link placed in the clips folder)
// could give any file of the user's the look of a clip, and a FIFO or a device would block whatever
// reads it.
bool is_single_file(const struct stat& st);

// The entry of one file; throws cv::Error when its metadata cannot be read.
ClipEntry read_clip_entry(const std::filesystem::path& clips_dir, const std::filesystem::path& clip);

// Appends the clips directly in `folder` to `out` (regular files with one name), after mending
// what a trim cut short left there; returns its sub-folders that may hold clips.
std::vector<std::filesystem::path> scan_clip_library(const std::filesystem::path& clips_dir,
                                                     const std::filesystem::path& folder,
                                                     std::vector<ClipEntry>& out);

// Every clip, newest first, queuing the missing thumbnails.
std::vector<ClipEntry> list_clips(ClipsState& state);

// The first free one of <stem>.mp4, <stem> (2).mp4, <stem> (3).mp4, ... in `folder` (another
// extension when given). Anything at a name, a dangling link included, takes it.
std::filesystem::path unique_clip_path(const std::filesystem::path& folder, const std::string& stem,
                                       const std::string& extension = "mp4");

// A file name's stem and extension: split at the last dot unless that dot is the first character.
std::string clip_stem(const std::string& name);
std::optional<std::string> clip_extension(const std::string& name);

// Moves the file to the desktop trash ("gio trash"), or deletes it when that cannot be done.
// Throws cv::Error with the OS error of the failed deletion.
void trash_file(const std::filesystem::path& path);

// Whether another name of the file `st` describes is an entry of the user's desktop trash for
// `folder` (the home trash, or the trash at the top of the file system `folder` lies on): a trash on
// the same file system as the file it took keeps that very file.
bool trash_holds(const std::filesystem::path& folder, const struct stat& st);

// Starts xdg-open with `target`, not waiting for it; a failure to start goes unnoticed.
void open_with_opener(const std::filesystem::path& target);

// The new file name's cleaned stem: control characters and <>:"/\|?* removed, white space trimmed,
// full stops at the end removed; nothing when nothing is left.
std::optional<std::string> clean_clip_name(const std::string& name);

// clips_list, clips_delete, clips_rename, clips_reveal, clips_open_dir, clips_trim, clips_strip.
void register_library_commands(CommandRegistry& registry);

// The number of cached probes (tests and the bench).
size_t clip_probe_cache_size();
void clear_clip_probe_cache();

}  // namespace cv::clips
