#pragma once
// The instance store: listing, reading, changing, copying and deleting whole instances, paths
// inside an instance, and its icon picture. Each operation works on the files directly and runs
// on the calling thread; the page commands move the long ones (copy, delete, listing) off the
// main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instances/instance.hpp"

namespace cv::instances {

// Every instance of <dataDir>/instances that loads, newest first by the later of `created` and
// `lastPlayed`; equal keys keep the order in which the folder listing returned them. Entries
// that do not load are skipped; a missing or unreadable folder gives none. Never fails.
std::vector<Instance> scan_instances();
// The page's list: the compact JSON array of instance_to_page of scan_instances, in its order, as
// a raw answer value (core/raw_json.hpp). Each record's text is written as it is read, so a long
// list never becomes one large tree of values that the answer's text would have to walk again.
OrderedJson scan_instance_pages();

// Stores the page's edit of an instance (a new name checked by check_instance_name; the stored one is
// kept as it is, whatever its length): its 14 editable fields
// (name, icon, group, game version, loader, loader version, memory, Java, JVM arguments, window size, the
// three modes) replace the stored ones; `installedId` is emptied when the game version, loader or loader
// version changed. The record is read, changed and written as one step. Returns the stored record.
Instance update_instance(const Instance& edit);

// True while the game of the instance runs or is being launched.
bool instance_busy(std::string_view id);

// Removes the instance folder with everything in it. Refuses an instance whose game runs or is
// being launched (PlainError). A folder that does not exist is no error. The record goes first,
// so a removal that fails part-way leaves no half instance in the list.
void delete_instance(std::string_view id);

// Copies an instance into a new one named "<name> (kopie)" (a name the page never typed, so not held
// to the name limit), with a new id from that name, the current time as `created`, and no play time.
// An "img:" icon inside the source folder is pointed at the copy's own picture. Blocks until the
// copy is done; a failed copy removes what it made.
Instance duplicate_instance(std::string_view id);

// The game directory, or the folder `sub` below it (created with its parents). `sub` must be a
// relative path without "..", and the folder must stay inside the game directory even through
// links; anything else throws cv::Error.
std::filesystem::path instance_path(std::string_view id, const std::optional<std::string>& sub);

// Copies a picture (png, jpg, jpeg, webp or gif; at most 8 MiB) into the instance folder as
// "icon-<ms>.<ext>" and makes it the icon. Earlier icon pictures are removed only once the new
// one is in place and recorded, so a failure keeps the old icon. Returns the changed record.
Instance set_instance_icon(std::string_view id, const std::string& picture);

// After the data folder was copied from `old_data` to `new_data`: each copied record whose
// "img:" icon names a picture inside the old folder is pointed at the same place in the new one.
// Records that do not read are left alone; a record that cannot be written throws cv::Error.
void repoint_icons_after_move(const std::filesystem::path& old_data, const std::filesystem::path& new_data);

// Tells every window that instances were added or removed outside the instance commands (pack
// installs, the assistant's build, the bridge). Does nothing without the application handle.
void emit_instances_changed();

}  // namespace cv::instances
