#pragma once
// Mod profiles: named sets of an instance's enabled mods, kept in its record. Applying one
// switches exactly those mods on and every other mod off, by their ".disabled" file names.
#include <string>
#include <string_view>

namespace cv::instances {

// Stores the names of the currently enabled mods under `name` (replacing a profile of that
// name) and makes it the current profile.
void save_mod_profile(std::string_view id, const std::string& name);
// Enables the profile's mods and disables every other mod, then makes it the current profile.
// An unknown profile fails with "Profile {name} doesn't exist" before any file changes; a failed
// rename ends the command, keeping the renames made before it and the old current profile.
void apply_mod_profile(std::string_view id, const std::string& name);
// Removes the profile (an unknown one is no error); the current profile is cleared when it was
// that one. No mod file changes.
void delete_mod_profile(std::string_view id, const std::string& name);

// A mod's name without every trailing ".disabled": two files are the same mod when these agree.
std::string_view mod_base_name(std::string_view file);

}  // namespace cv::instances
