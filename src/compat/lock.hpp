#pragma once
// One lock per instance for the work that swaps, disables or restores its mods as a whole: the
// fixer before a launch, the page's fix and crash repair, repair apply and undo. Two of them on one
// instance would each scan a folder the other is changing, so the later one waits.
#include <mutex>
#include <string_view>

namespace cv::compat {

// Held for the whole of one such operation; never taken twice by one thread.
std::unique_lock<std::mutex> lock_instance_mods(std::string_view instance);

}  // namespace cv::compat
