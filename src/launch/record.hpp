#pragma once
// What the launch, the exit watcher and the self-test read and change of an instance. Each change
// touches one field of the record as it is on disk at that moment, so edits the user makes while a
// long install runs are kept.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cv::launch {

struct InstanceRecord {
  std::string id;
  std::string name;
  std::string mcVersion;
  std::string loader;
  std::string loaderVersion;
  std::string installedId;
  std::optional<uint32_t> ramMb;
  std::string javaPath;
  std::string jvmArgs;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  bool recordingMode = false;
  bool lightMode = false;
  bool noCorvaneMod = false;
};

// Throws "Instance {id} doesn't exist" (in the user's language) when it cannot be read.
InstanceRecord load_record(const std::string& id);
// <dataDir>/instances/<id>/minecraft; the id must be one plain folder name.
std::filesystem::path game_dir_of(const std::string& id);

void store_installed_id(const std::string& id, const std::string& version_id);
void store_last_played(const std::string& id, int64_t unix_seconds);
// Adds to playtimeSecs; false when the record cannot be read (nothing is written then).
bool add_play_time(const std::string& id, uint64_t seconds);

// The self-test's own instance: the first whose name is `name`, else a new one.
InstanceRecord find_or_create_instance(const std::string& name, const std::string& mc_version,
                                       const std::string& loader);
void delete_instance_folder(const std::string& id);
// The Modrinth projects of a preset pack for a loader (with the performance set).
std::vector<std::string> preset_slugs(const std::string& pack, const std::string& loader);

}  // namespace cv::launch
