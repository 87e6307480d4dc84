#pragma once
// Carries out the plan's changes the user kept, after backing up what they touch.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::optimizer {

struct OptimizeResult {
  std::vector<std::string> applied;      // "mods", "disable:<file>", "opt:<key>", "sodium", "ram"
  std::vector<std::string> installed;    // what the content installer installed for "mods"
  std::vector<std::string> unavailable;  // what it could not install
};

// Chunk builder threads for Sodium on a machine with `threads` usable threads.
int sodium_chunk_threads(unsigned threads);

// Refused while the instance's game runs or is being launched. A new backup folder is made and its
// backup.json is written before the first change and rewritten after each, so even an apply that
// fails half-way can be undone. Ids of unknown forms, "disable:" names that are not one plain
// name present in the mods folder, options missing from options.txt and unparsable "ram:" ids are
// passed over. The missing mods are looked up and downloaded without holding the instance; it is
// held for the backup, while each install puts its files in place (the game asked about again,
// the files that install moved in noted for undo) and for the changes after. The data folder is not
// moved from under the call.
OptimizeResult apply_optimize_plan(const std::string& instance, const std::vector<std::string>& ids);
OrderedJson result_to_json(const OptimizeResult& result);

}  // namespace cv::optimizer
