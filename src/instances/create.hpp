#pragma once
// Making new instances: the id from the name, registration, and the preset mod sets that
// creation can install from Modrinth.
#include <string>
#include <string_view>
#include <vector>

#include "instances/instance.hpp"

namespace cv::instances {

// Instance names are 1 to 64 characters (code points) and more than white space: longer ones
// fill the screen, and a nameless instance cannot be told apart in the list.
inline constexpr size_t kMaxInstanceNameChars = 64;

// Throws PlainError with a message in the user's language when `name` breaks the rule above.
void check_instance_name(std::string_view name);

// `name` cut to leave room for `suffix` within the limit (whole characters, trailing white
// space dropped), followed by `suffix`.
std::string name_with_suffix(std::string_view name, std::string_view suffix);

// A free id made from the name: lower-cased (full Unicode), every character other than an ASCII
// letter or digit turned into one "-", "-" trimmed from both ends, "instance" when nothing is
// left; while an entry of that name exists in the instances folder, "-2", "-3", ... is added.
// Never fails.
std::string unique_instance_id(std::string_view name);

// Registers a new instance: an id from its name (any given id is ignored), `created` = now, an
// empty loader becomes "vanilla", the game directory with mods, resourcepacks, shaderpacks,
// saves, config and screenshots, then the record. Returns the stored record.
Instance init_instance(Instance inst);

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
// Installation failures are silent; they show in the instance's content.
Instance create_instance(const Instance& inst, const std::vector<std::string>& packs, bool optimize);

}  // namespace cv::instances
