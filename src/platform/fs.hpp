#pragma once
// File helpers shared by every module. Failures throw cv::Error with the OS text
// ("{description} (os error N)") and no added context, unless a function says otherwise.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace cv::fs {

namespace stdfs = std::filesystem;

// Creates the folder and its missing ancestors (mode 0777 before the umask).
void create_dirs(const stdfs::path& dir);
// Whole file as bytes.
std::string read_file(const stdfs::path& path);
// Reads the file in pieces, handing each to `fn` until the file ends or `fn` returns false.
void read_chunks(const stdfs::path& path, const std::function<bool(std::string_view)>& fn);

// Which end of a long file `read_lines_bounded` keeps.
enum class FileEnd { head, tail };
// At most `max_bytes` of a regular file that may be far too large to read whole (a game's log or
// crash report): all of it when it fits, else its start or its end cut at a line feed, so the
// text holds whole lines only and never half a character (a line longer than the piece is left
// out). A cut head ends before the line feed of its last line. Anything but a regular file is
// refused ("Is a directory", "Invalid argument"), so a named pipe never blocks the reader.
std::string read_lines_bounded(const stdfs::path& path, size_t max_bytes, FileEnd keep);
// The cap callers use for game-written text: far above a normal log's or crash report's size.
inline constexpr size_t kGameTextReadCap = size_t(8) << 20;

// Renames `from` to `to` unless something already stands at `to`: then nothing changes and the
// result is false. Other failures throw the OS error. Where the file system cannot rename without
// replacing, a hard link stands in, and where it has none either, a look before the rename.
bool rename_no_replace(const stdfs::path& from, const stdfs::path& to);
// Writes `data` to a unique sibling temporary file, syncs it and renames it over `path`
// (parents created first), so a crash or a full disk never leaves half a file.
// `mode` applies to a newly created file; an existing file keeps its mode unless `mode` is 0600.
void write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode = 0666);
// When a write reaches the disk. A single file is synced as it is written; the files of a tree
// that is published as a whole (renamed into place, or marked complete) are written `deferred`,
// and the tree is made durable once before it is published (sync_tree, platform/tree.hpp).
enum class Sync { now, deferred };
// Copies `from` to `to` through a TempFile, so `to` changes only from absent or old to complete and
// a link standing at `to` is replaced, never written through. Synced like write_file_atomic unless
// `deferred`.
void copy_file_atomic(const stdfs::path& from, const stdfs::path& to, Sync sync = Sync::now);
// Appends the whole of the file open as `from`, read from its start whatever its offset, to the
// file open as `to`.
void copy_contents(int from, int to);
// Copies the file open as `from` (read from its start) to `to` as copy_file_atomic does, keeping
// its permission bits and times, unless something already stands at `to`: then nothing changes
// there and the result is false.
bool copy_file_no_replace(int from, const stdfs::path& to);
// Syncs the folder holding `path`, so that a rename into it survives a power cut. Best effort: a
// failure does not undo what was renamed.
void sync_folder_of(const stdfs::path& path);
// Moves an unreadable or unparsable stored file aside and logs a WARN line; does nothing when the
// file does not exist. The copy takes the first free name of "<name>.corrupt", "<name>.corrupt.1",
// "<name>.corrupt.2", ..., so an earlier copy is never replaced. `holds_secrets` makes the copy
// 0600 whatever mode the damaged file had.
void set_aside_corrupt(const stdfs::path& path, const std::string& reason, bool holds_secrets = false);
// True when `path` lies inside `base` after both are resolved lexically ("." and ".." folded).
bool is_within(const stdfs::path& base, const stdfs::path& path);
// Joins a name taken from outside (downloaded metadata, the page) under `base`; throws
// "{what} {name} leaves its folder" when the result would not stay strictly inside `base`.
stdfs::path safe_join(const stdfs::path& base, std::string_view name, std::string_view what);
// Free bytes for the user on the file system holding `path` or its nearest existing ancestor;
// nothing when no ancestor exists or the file system cannot be asked.
std::optional<uint64_t> free_space_bytes(const stdfs::path& path);
// Whether `a` and `b` (or their nearest existing ancestors) lie on one file system; false when
// either cannot be looked at. Judged by the device number, so two subvolumes of one btrfs count as
// two file systems, though they share one pool of free space.
bool same_file_system(const stdfs::path& a, const stdfs::path& b);
// Whether they lie on one mount as well: where they do not (another file system, or another mount
// of the same one), a rename between them reports EXDEV. Two btrfs subvolumes count as two here
// too, as they do for a rename: btrfs refuses to rename a file from one to the other (EXDEV).
bool same_mount(const stdfs::path& a, const stdfs::path& b);
// Whether anything stands at `path`: a file, a folder or a link, even one that leads nowhere. A
// path that cannot be looked at counts as absent.
bool entry_exists(const stdfs::path& path);

// A new file beside `dest` for one writer that renames it into place when complete. It is created
// exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) under a name no other writer shares,
// ".<name>.<tag>-<unique>" (<name> cut short on a whole character where the whole would pass the
// longest name a folder entry may have), so it is never opened through a file or a link that stood
// there already. Until commit() the file is removed when the object ends, so an attempt that fails
// leaves nothing behind. The folder of `dest` must exist.
//
// `Naming::unnamed` makes the file without a name (O_TMPFILE in the folder of `dest`), so even a
// process cut short leaves nothing; it gets the name above only at commit(), for the rename. Where
// the file system has no unnamed files, or /proc is missing to name one by, it is named from the
// start; one that still cannot be named at commit() is copied into a named file first. An unnamed
// file has no path().
class TempFile {
 public:
  enum class Naming { named, unnamed };
  TempFile(const stdfs::path& dest, std::string_view tag, unsigned mode = 0666,
           Naming naming = Naming::named);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  // Empty while the file has no name.
  const stdfs::path& path() const { return path_; }
  void write(std::string_view data);
  void sync();
  // Closes the file and renames it over `dest`: whatever stood there, a link included, is
  // replaced, never written through.
  void commit();
  // As commit(), but when something already stands at `dest` nothing changes there, the result is
  // false and the file goes with the object.
  bool commit_no_replace();
  // As commit_no_replace(), under `dest` in place of the name it was made for (in the same
  // folder); when something stands there, the file stays for another name.
  bool commit_as_new(const stdfs::path& dest);

 private:
  void close_fd();
  void open_named(unsigned mode);
  void give_name();
  void copy_to_named();
  stdfs::path dest_;
  std::string tag_;
  stdfs::path path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace cv::fs
