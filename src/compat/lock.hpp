#pragma once
// The work that swaps, disables or restores an instance's mods as a whole (the fixer before a
// launch, the page's fix and crash repair, repair apply and undo, the optimizer) holds the
// instance's files lock: two jobs on one instance would each scan a folder the other is changing,
// so the later one waits. None of it holds the lock while it asks Modrinth or downloads: the fixers
// hold it to scan and, through the content install, to put each new file in place once it has
// come; repair apply and the optimizer hold it for their backup and local changes and the same way
// for their installs. What was planned is looked at again then (content/install.hpp PublishHooks).
#include <string>
#include <string_view>

#include "instances/files_lock.hpp"

namespace cv::compat {

// Held for each held step of such an operation; taken again at once by the thread that holds it. A restore
// that an earlier run left unfinished is finished first (instances::begin_files_change), or this throws.
instances::FilesLock lock_instance_mods(std::string_view instance);

// Throws a PlainError in the settings' language when the instance's game runs or is being
// launched: the page may change its mods only once it has ended. Called under the lock above.
void refuse_while_in_use(const std::string& instance);

}  // namespace cv::compat
