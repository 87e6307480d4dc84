#pragma once
// Zip archives: the one writer that pack export, world backups and snapshots share, the one safe
// extraction every archive from outside goes through, and the folder copy that never leaves its
// source.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace cv::backups {

// (path on disk, name in the archive). The name is the entry name of a file source, or the folder
// prefix of a folder source's entries: "/"-separated, without a leading "/" or "./".
using ZipSources = std::vector<std::pair<std::filesystem::path, std::string>>;

// Writes one zip of the sources, in list order, to `destination`. Folders contribute the files
// below them (no folder entries, so an empty folder leaves no trace); files named "session.lock"
// are left out; a source that does not exist is absent. Every entry carries the date 1980-01-01
// 00:00:00; already-compressed kinds (jar, zip, png, jpg, ogg, mp4, mca, gz) are stored, the rest
// deflated at level 3. Contents are streamed, never held whole. A file of 4 GiB or more, and an
// entry that starts past 4 GiB, take the 64-bit zip form (libzip picks it from the size the file
// has when it is listed), which extract_zip reads back.
// Links are followed only while they stay inside their source (a link out of it, or one that
// leads back into a folder being walked, is left out with a WARN line).
// The archive is written to a new file of its own in the destination's folder (created
// exclusively, without a name while the file system allows) and renamed over the destination when
// complete, so the destination is either the old file or the whole new one, and no other name in
// that folder is ever opened or replaced; the file and then its folder are synced, so a power cut
// keeps that too. Throws the first failure; nothing of the attempt stays.
void zip_dir(const ZipSources& sources, const std::filesystem::path& destination);

// As zip_dir, for an archive the launcher names itself: it never replaces a file. It takes
// "<stem>.zip" in `folder` when that name is free, else the first free one of "<stem> (2).zip",
// "<stem> (3).zip", ... (at most kMaxSameNames in all), and returns the path it took.
inline constexpr int kMaxSameNames = 1000;
std::filesystem::path zip_dir_new(const ZipSources& sources, const std::filesystem::path& folder,
                                  const std::string& stem);

struct ExtractLimits {
  std::uint64_t max_total_bytes = std::uint64_t(16) << 30;  // inflated bytes of all entries
  // Entries and the folders they imply, counted together.
  std::uint64_t max_entries = 200000;
  // Room the extraction leaves free on the target's file system, beyond the declared total.
  std::uint64_t keep_free_bytes = std::uint64_t(256) << 20;
  // Free bytes on the file system holding a path (tests stand in for the disk); empty: the real
  // figure. No figure at all (the file system cannot tell) skips the free-space check.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  // The folder the extracted tree moves into afterwards, when a rename cannot take it there
  // (another mount): it is copied there, so that file system needs room for it as well, and one
  // that holds both copies needs room for both.
  std::filesystem::path copied_into;
  // The extracted files are kept, renamed into place rather than copied and dropped: each one
  // starts its way to the disk once complete, so that the sync before they are published has
  // little left to wait for.
  bool start_writeback = false;
  // The longest entry name in bytes and the most folder levels it may have. Our own archives hold
  // whatever a path of this system can name.
  std::uint64_t max_name_bytes = 4096;
  std::uint64_t max_depth = 2048;
  // An entry inflating to more than `max_ratio` times its compressed size, once it is past
  // `ratio_free_bytes`, is a zip bomb, and so is an archive whose entries so far inflate that
  // much past their compressed bytes (at most the file's size) together; 0 leaves the ratio
  // unchecked.
  std::uint64_t max_ratio = 0;
  std::uint64_t ratio_free_bytes = std::uint64_t(16) << 20;
  // Path bytes the link check may look at for the whole archive, however its links are built;
  // every step counts a fixed amount besides, so the budget bounds the steps too.
  std::uint64_t max_link_check_bytes = std::uint64_t(64) << 20;
  // When set, receives the path bytes the link check looked at (tests watch the bound with it).
  std::uint64_t* link_check_bytes = nullptr;
};

// The limits for archives from outside (imported and downloaded packs): names no pack needs
// (past 1,024 bytes or 64 levels), and entries or runs of entries inflating past 100 times their
// compressed size once past 16 MiB, are refused. The launcher's own backups keep the defaults, so
// they always restore.
ExtractLimits outside_archive_limits();

// What an extraction wrote, as it counted it against its limits.
struct ExtractTotals {
  std::uint64_t bytes = 0;         // inflated bytes, each folder a block of 4 KiB
  std::uint64_t entries = 0;       // entries and the folders they imply
  std::uint64_t packed_bytes = 0;  // compressed bytes of the entries, at most the archive's size
  std::uint64_t links = 0;         // link entries
};

// Extracts every entry into `folder` (created with its missing parents), folders created and
// files replacing files of the same name. An archive holding a hostile name (a ".." component,
// an absolute name, a backslash, a NUL byte, a name longer or deeper than `limits` allow) is
// refused before anything is written; a link entry whose target leads out of `folder` is
// refused, and nothing is ever written through a link, so nothing lands outside `folder`; links
// are judged through the other links of the archive and the links already standing in `folder`,
// so no chain of them leads out either. Archives with more entries and folders or more inflated
// bytes than `limits` are refused (each folder counts as a block of 4 KiB), and so is one whose
// declared inflated total does not fit the free space of the target's file system less
// `limits.keep_free_bytes` (nor, with `limits.copied_into`, the copy made afterwards), or one with
// an entry, or its entries up to one together, inflating past `limits.max_ratio`. An entry
// inflating past the size it declares is a corrupt archive: the extraction stops there. On any
// failure what was already written stays, except the links (judged against the whole archive);
// the caller removes its folder.
// `links_judged_in`, when given, is the folder the extracted entries will be renamed into: links
// are judged as standing there, through the links already standing there instead of in `folder`.
// Returns what was written.
ExtractTotals extract_zip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                          const ExtractLimits& limits = {},
                          const std::filesystem::path& links_judged_in = {});

// The entry names of an archive as it stores them, in its central directory's order. Throws
// when the file is not a readable zip.
std::vector<std::string> zip_entry_names(const std::filesystem::path& archive);

// Whether the archive holds a link entry, as the extraction tells them. Throws when the file is
// not a readable zip.
bool zip_holds_links(const std::filesystem::path& archive);

// Whether `path`, with every link on the way followed, names a place inside `root` (itself
// resolved). A path that does not resolve (missing, a broken link) reaches nothing and counts as
// inside; a `root` that does not resolve holds nothing, so nothing counts as inside it.
bool stays_within(const std::filesystem::path& root, const std::filesystem::path& path);

// How copy_dir_recursive treats what it copies.
struct TreeCopyOptions {
  // The source's own files are moved by rename instead (copied where the rename reports EXDEV,
  // another mount), which uses the source up; what its links lead to is still copied.
  bool move = false;
  // Sync::deferred writes the copies unsynced, for a caller that makes the target durable once
  // (fs::sync_tree) before it publishes it. Moved files are never synced here.
  fs::Sync sync = fs::Sync::now;
  // Entries left out, and not entered, by their path relative to the source ("/"-separated);
  // asked once each.
  std::function<bool(std::string_view relative)> skip;
};

// Copies the tree of `source` into `target` (created with its missing parents): folders by
// recursion, every other entry as a file whose content replaces or creates the target file
// (a link standing at the target is replaced, never written through). Files of the target that
// the source lacks stay. A link in the source is followed only while it stays inside `source`;
// one that leads out is refused (throws), one that leads back into a folder being copied is
// skipped. A link standing in the target where a folder is needed is refused. When `within` is
// given, `source` itself (a link, or below one) must lead to a place inside it, else nothing is
// copied and it throws: a folder picked out of an extracted archive stays in that archive. Throws
// the first failure; what was copied stays. In a move, every link is judged and copied before the
// first file moves.
void copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                        const std::filesystem::path& within = {}, const TreeCopyOptions& options = {});

// What a move of a tree writes besides its renames: the copies of what its links lead to, links
// inside them followed again. A folder such a copy makes counts as a block of 4 KiB beside the
// files' bytes, and every name it passes as an entry, written or not. The longest name and the
// deepest level it has passed so far, as the move names them below its target, are kept too.
struct CopyCount {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  std::uint64_t name_bytes = 0;
  std::uint64_t levels = 0;
};

// Walks `source` as copy_dir_recursive(source, …, within, {.move = true, .skip = skip}) would and
// writes nothing: adds to `count` what that move copies for its links, and hands the count to
// `check` after every step, which throws to end the walk there (however far the links would fan
// out, the walk takes no more steps than `check` allows). Throws what the move would for a link
// that leads out or cannot be followed, and for a name past what a path of this system can hold.
// It keeps no more than the name at hand and each link it met, resolved once, so what it costs
// grows with the steps `check` allows, not with the names the copies would have.
void count_link_copies(const std::filesystem::path& source, const std::filesystem::path& within,
                       const std::function<bool(std::string_view relative)>& skip, CopyCount& count,
                       const std::function<void(const CopyCount&)>& check);

// The check for count_link_copies that holds the copies made after an extraction (`extracted`,
// done under `limits`) to those limits, as if the archive held them as well: the entries and
// bytes of both together, their ratio to the archive's packed bytes, the length and depth of each
// copy's name, and the free space of the file system holding `written_in`, where the copies go
// (with `limits.copied_into`, the extracted tree is copied there as well). The free space is read
// once, here. What it throws names the limit passed.
std::function<void(const CopyCount&)> added_to_extraction(const ExtractLimits& limits,
                                                          const ExtractTotals& extracted,
                                                          const std::filesystem::path& written_in);

}  // namespace cv::backups
