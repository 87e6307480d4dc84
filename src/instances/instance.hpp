#pragma once
// The instance record and its file, instance.json. Only this module reads or writes the file;
// every other module reaches an instance through load_instance, save_instance and
// modify_instance. There is no cache: each call reads or writes the whole file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/user_paths.hpp"

namespace cv::instances {

// Fields in their declared order, which is the key order of the page form.
struct Instance {
  std::string id;  // the folder name; whatever the file says is ignored on loading
  std::string name;
  std::string icon;  // as the page chose it; "img:<path>" for a picture copied into the folder
  std::string group;
  std::string mcVersion;
  std::string loader;  // "vanilla", "fabric", "quilt", "forge" or "neoforge"
  std::string loaderVersion;
  std::string installedId;  // the version id the last loader install produced; empty: install again
  std::optional<uint32_t> ramMb;
  std::string javaPath;
  std::string jvmArgs;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  int64_t created = 0;     // Unix seconds
  int64_t lastPlayed = 0;  // Unix seconds; 0 = never
  uint64_t playtimeSecs = 0;
  std::string template_;  // key "template": the preset the instance was made from
  std::string modProfile;
  std::map<std::string, std::vector<std::string>> modProfiles;  // profile name -> enabled mod files
  bool recordingMode = false;
  bool lightMode = false;
  bool noCorvaneMod = false;
};

// An id is one plain folder name: not empty, not starting with "." (so not "." or "..", nor the
// instances folder's own ".staging-*" and other dot folders), without "/" or NUL. Everything that
// turns an id from the page or a file into a path goes through this check, so no id can name the
// instances folder, the data folder, anything outside them or a folder the launcher keeps there.
bool is_valid_instance_id(std::string_view id);
// Throws cv::Error "Invalid instance id …" (in the user's language) for an invalid id.
void check_instance_id(std::string_view id);

// A local file the page names for the launcher to copy in: accepted when the user handed it to the
// page for `purpose` (file dialog or drop, core/user_paths.hpp) or when it lies inside the data
// folder once links are resolved. Otherwise throws cv::Error (in the user's language) "This file was
// chosen for something else; choose it again here: {path}" for a file handed over for another
// purpose, and "Only files you picked or dropped can be used: {path}" for any other.
void check_user_file(const std::string& path, PickPurpose purpose);

// <dataDir>/instances
std::filesystem::path instances_root();
// <dataDir>/instances/<id>; checks the id, creates nothing. For an instance still being built
// (NewInstance, instances/create.hpp) its folder in the staging area.
std::filesystem::path instance_dir(std::string_view id);
// <dataDir>/instances/<id>/minecraft, the game directory.
std::filesystem::path game_dir(std::string_view id);

// The record from a JSON value (a file's or the page's): every key optional, unknown keys
// ignored, a value of the wrong kind throws cv::Error naming the key.
Instance instance_from_json(const Json& value);
Instance instance_from_json(Json&& value);
// The form written to instance.json: all 22 keys, sorted, absent numbers as null.
Json instance_to_file_json(const Instance& inst);
// The form the page receives: all 22 keys in declared order.
OrderedJson instance_to_page(const Instance& inst);
OrderedJson instance_to_page(Instance&& inst);
// The compact text of instance_to_page, appended to `out` without building the value.
void append_page_text(std::string& out, Instance&& inst);

// Reads <dataDir>/instances/<id>/instance.json. A missing or unparsable file throws
// "Instance {id} doesn't exist" / "Instance {id} neexistuje"; a value of the wrong kind throws
// the reader's message. The returned id is always `id`.
Instance load_instance(std::string_view id);
// Creates the game directory, then writes instance.json atomically through the shared JSON
// writer. A stored file that no longer reads as a record is set aside as instance.json.corrupt
// before it is replaced.
void save_instance(const Instance& inst);
// Loads, changes and saves one record as one step: read-change-write calls of this process never
// lose each other's changes (a page edit and the play time booked at a game's exit, say).
// Returns the saved record.
Instance modify_instance(std::string_view id, const std::function<void(Instance&)>& change);

// "Instance {id} doesn't exist" in the user's language.
std::string missing_instance_message(std::string_view id);

}  // namespace cv::instances
