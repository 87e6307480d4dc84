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
// Writes `data` to a unique sibling temporary file, syncs it and renames it over `path`
// (parents created first), so a crash or a full disk never leaves half a file.
// `mode` applies to a newly created file; an existing file keeps its mode unless `mode` is 0600.
void write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode = 0666);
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

}  // namespace cv::fs
