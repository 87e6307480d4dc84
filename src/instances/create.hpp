#pragma once
// Making new instances: the id from the name, registration, and the preset mod sets that
// creation can install from Modrinth.
#include <string>
#include <string_view>
#include <vector>

#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "platform/reserved.hpp"
#include "platform/scratch.hpp"

namespace cv::instances {

// Names the page sends anew are 1 to 64 characters (code points) and more than white space:
// longer ones fill the screen, and a nameless instance cannot be told apart in the list. Stored
// records made before the rule keep their names.
inline constexpr size_t kMaxInstanceNameChars = 64;

// Throws PlainError with a message in the user's language when `name` breaks the rule above.
void check_instance_name(std::string_view name);

// A free id made from the name: lower-cased (full Unicode), every character other than an ASCII
// letter or digit turned into one "-", "-" trimmed from both ends, "instance" when nothing is
// left; while an entry of that name exists in the instances folder, "-2", "-3", ... is added.
// Never fails.
std::string unique_instance_id(std::string_view name);

// Registers a new instance: an id from its name (any given id is ignored), `created` = now, an
// empty loader becomes "vanilla", the game directory with mods, resourcepacks, shaderpacks,
// saves, config and screenshots, then the record. Returns the stored record.
Instance init_instance(Instance inst);

// A new instance built where no listing sees it, then put in place whole by one rename: a process
// ended part-way (its end runs no destructor) leaves no half instance, only a staging folder that
// the next start removes (sweep_staging).
class NewInstance {
 public:
  // The folders of the staging area: <instances>/.staging-XXXXXX, locked while in use, holding the
  // instance folder "instance". No instance id starts with "." (is_valid_instance_id), so no command
  // names one, and no listing loads them.
  static constexpr std::string_view kStagingPrefix = fs::kStagingPrefix;

  // Registers as init_instance does (an id from the name, free both among the instances and the
  // other staged ones, `created`, the loader, the game folders, the record), in a staging folder.
  // Until commit() the id leads there: instance_dir, game_dir and everything built on them reach
  // the staged folder.
  explicit NewInstance(Instance inst);
  // For a copy of another instance, which brings its own folders and record: only the id is
  // reserved, leading to the empty staged folder; the caller fills it and saves the record there.
  struct Empty {};
  NewInstance(Instance inst, Empty);
  // Not committed: the staging folder goes with everything in it.
  ~NewInstance();
  NewInstance(const NewInstance&) = delete;
  NewInstance& operator=(const NewInstance&) = delete;

  const Instance& instance() const { return inst_; }
  const std::string& id() const { return inst_.id; }
  // Makes the staged folder durable (one sync for all that was written into it unsynced), then
  // moves it into the instances folder by one rename that never replaces an entry: when its id
  // was taken meanwhile (another process), the next free one ("-2", "-3", ...) is used, and the
  // record (its id, a picture icon inside the folder) follows. Returns the record as registered.
  Instance commit();
  // The record commit() keeps, for a copy whose record the caller saved itself.
  void set_record(Instance inst);

 private:
  InstancesJob job_;  // first: no data folder move runs while the new instance is made
  fs::ScratchDir staging_;
  Instance inst_;
  bool committed_ = false;
};

// Removes the staging folders that no running process holds: instances a run cut short was still
// building. Logs what it removed; never throws.
void sweep_staging();

// The performance mods of a loader (26 for Fabric and Quilt, 5 for Forge and NeoForge).
std::vector<std::string> performance_mod_slugs(std::string_view loader);

// The Modrinth projects of the requested preset packs ("cinematic", "smp", "pvp", "pvp18") for
// the loader, after the performance set when `optimize` is set; each slug once, at its first
// place. An entry "a|b" names alternatives. Never fails.
std::vector<std::string> preset_mod_slugs(const std::vector<std::string>& packs, std::string_view loader,
                                          bool optimize);

// check_instance_name, init_instance, then the preset mods: when any apply, the record is marked with its
// template (and recording mode for "cinematic"), the mods (and, for "smp" or "cinematic" on Fabric or Quilt,
// the shader pack) are installed, the mod compatibility is fixed and the instance's progress entry cleared.
// Installation failures are silent; they show in the instance's content. The data folder is not moved
// from under it until it ends.
Instance create_instance(const Instance& inst, const std::vector<std::string>& packs, bool optimize);

}  // namespace cv::instances
