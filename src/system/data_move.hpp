#pragma once
// Moving the launcher's data folder to a folder the user picked.
#include <string>

namespace cv::system {

// Copies every entry of the data folder except "settings.json" into `dest`, switches the
// `dataDir` setting to `dest`, then empties the old folder, as the task "move-data". Refuses
// (PlainError) while a game runs (services().instances.running_ids), when `dest` resolves to the
// old folder or into it, when `dest` is neither a folder the user picked in the data-move folder
// dialog nor a name directly inside one (core/user_paths.hpp), when such a name is a symbolic
// link, and when `dest` is there but is not a folder, or holds anything but "settings.json": the
// data folder never takes in what the user keeps elsewhere. `dest` is stored without repeated
// slashes, "." components or a trailing slash; one with ".." is refused. "img:" icons of the
// copied instances are pointed at the copied pictures. A failed copy or settings save throws
// cv::Error and leaves the setting and the old folder as they were. Refused while a job holds or
// waits for an instance's files or makes a new instance, and holds off new ones until it ends
// (instances::InstanceJobsHeldOff). Holds a DataFolderMove throughout: it first waits for the
// writers of the data folder at work, and refuses new ones until it ends.
void move_data_dir(const std::string& dest);

}  // namespace cv::system
