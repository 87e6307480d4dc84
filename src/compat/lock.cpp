#include "compat/lock.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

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

void refuse_while_in_use(const std::string& instance) {
  const Services s = services();
  auto has = [&](const std::vector<std::string>& ids) {
    return std::find(ids.begin(), ids.end(), instance) != ids.end();
  };
  if (has(s.instances.running_ids()) || has(s.instances.launching_ids()))
    throw PlainError(tr("Mody nejde měnit, dokud hra této instance běží nebo se spouští. Nejdřív ji zavři.",
                        "The mods can't be changed while this instance's game is running or starting. "
                        "Close it first."));
}

}  // namespace cv::compat
