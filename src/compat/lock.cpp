/*
 * Takes an instance's files lock for work on its mods, and refuses such work while the instance's
 * id is listed as running or launching.
 */
#include "compat/lock.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::compat {

// Callers keep the returned object for the whole held step; the fixer unlocks it before it goes
// online.
instances::FilesLock lock_instance_mods(std::string_view instance) {
  return instances::begin_files_change(std::string(instance));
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
