#pragma once
// The content record of an instance, <game dir>/.corvane/content.json: where each installed file
// came from (provider, project, version), what to show for it and whether the user pinned it.
// The record is advisory: the files on disk are the truth, and the listing joins the two by key.
//
// Every change goes through modify_tracked_content, which holds the instance's record lock for
// its read-change-write, so an install and a pin made at the same moment both stick.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace cv::content {

// One tracked file; JSON keys are the field names.
struct Tracked {
  std::string source;  // "modrinth" or "curseforge"
  std::string projectId;
  std::string versionId;
  std::string title;
  std::string iconUrl;
  std::string kind;  // "mod", "resourcepack", "shader", "modpack"
  std::string versionNumber;
  bool pinned = false;
  bool operator==(const Tracked&) const = default;
};

// Keyed by tracked_key(folder, file); byte order.
using TrackedMap = std::map<std::string, Tracked>;

// "<folder>/<file without every trailing .disabled>", e.g. "mods/example.jar".
std::string tracked_key(std::string_view folder, std::string_view file);
// The name with every trailing ".disabled" removed.
std::string_view strip_disabled(std::string_view name);
// One plain file name: not empty, no "/", "\" or NUL, not starting with "." (so neither "." nor
// ".."). Names from providers, packs and the page must pass before they become paths.
bool is_plain_file_name(std::string_view name);

// <dataDir>/instances/<id>/minecraft/.corvane/content.json; no file access.
std::filesystem::path tracked_content_path(std::string_view instance);

// The record; empty when the file is missing, unreadable, or any entry is malformed (a member of
// the wrong type, null included). Never fails.
TrackedMap load_tracked_content(std::string_view instance);
// Writes the whole record (parents created, atomically). A stored record that no longer reads is
// first set aside as content.json.corrupt. Throws the writer's error.
void save_tracked_content(std::string_view instance, const TrackedMap& record);
// Loads, changes and saves the record as one step under the instance's record lock. A stored
// record that did not read is set aside before it is replaced. Throws the save's error (the
// change is then lost); an exception from `change` leaves the file as it was.
void modify_tracked_content(std::string_view instance, const std::function<void(TrackedMap&)>& change);

// Puts the stored record back as it was: `bytes` written as they stand (atomically), or, with
// nothing, the file removed. Holds the record lock, so no change in progress is interleaved.
// Throws the write's or the removal's error.
void restore_tracked_content_file(std::string_view instance, const std::optional<std::string>& bytes);
// Drops the entries whose file exists neither under its key's name nor with ".disabled"; saves
// only when it dropped one. Never throws.
void prune_tracked_content(std::string_view instance);

// The projectId of every entry (the empty text included); empty for an unreadable record.
std::set<std::string> tracked_project_ids(std::string_view instance);
// Deletes <folder>/<name> and <folder>/<name>.disabled of every entry of `project_id` (failed
// deletions ignored) and drops those entries; saves in every case. Throws the save's error.
void remove_tracked_project_files(std::string_view instance, std::string_view folder,
                                  std::string_view project_id);
// Sets the pin of the entry of (kind's folder, file); saves in every case.
void set_tracked_pinned(std::string_view instance, std::string_view kind, std::string_view file, bool pinned);

}  // namespace cv::content
