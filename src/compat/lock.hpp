#pragma once
// One lock per instance for the work that swaps, disables or restores its mods as a whole: the
// fixer before a launch, the page's fix and crash repair, repair apply and undo. Two of them on one
// instance would each scan a folder the other is changing, so the later one waits.
#include <mutex>
#include <string>
#include <string_view>

namespace cv::compat {

// Held for the whole of one such operation; never taken twice by one thread.
std::unique_lock<std::mutex> lock_instance_mods(std::string_view instance);

// Throws a PlainError in the settings' language when the instance's game runs or is being
// launched: the page may change its mods only once it has ended. Called under the lock above.
void refuse_while_in_use(const std::string& instance);

}  // namespace cv::compat
