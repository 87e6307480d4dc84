#include "compat/lock.hpp"

#include <map>
#include <memory>
#include <string>

namespace cv::compat {

std::unique_lock<std::mutex> lock_instance_mods(std::string_view instance) {
  // One small mutex per instance id seen in this process; entries are never removed, so a
  // reference stays valid after the registry's own lock is released.
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::mutex* mu = nullptr;
  {
    std::lock_guard lock(registry_mu);
    auto it = locks.find(instance);
    if (it == locks.end()) it = locks.emplace(std::string(instance), std::make_unique<std::mutex>()).first;
    mu = it->second.get();
  }
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace cv::compat
