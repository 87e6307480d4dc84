#pragma once
// The page commands of world backups, snapshots, restore and the worlds list, and the backups
// members of the services seam.
namespace cv {
class CommandRegistry;
}

namespace cv::backups {

void register_commands(CommandRegistry& r);
// Installs backup_all_worlds and snapshot_instance_zip in the services seam.
void register_services();

}  // namespace cv::backups
