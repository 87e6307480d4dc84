#pragma once
// The page commands of the instances: the store, creation and mod profiles.
#include "core/commands.hpp"

namespace cv::instances {

// list_instances, get_instance, update_instance, delete_instance, duplicate_instance,
// instance_path, set_instance_icon, instance_last_place, create_instance, save_mod_profile,
// apply_mod_profile, delete_mod_profile.
void register_commands(CommandRegistry& registry);

}  // namespace cv::instances
