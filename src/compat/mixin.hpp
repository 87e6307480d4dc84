#pragma once
// The mixin crash fixer: for each "Mixin apply for mod F failed ... -> C" line of a game log,
// finds the mod that owns class C and swaps it for the Modrinth version of it published no later
// than F's installed version, then runs the general fixer.
#include <string>

#include "compat/fixer.hpp"

namespace cv::compat {

// `log` is the game output. Throws only when the instance record cannot be loaded (here or in
// fix_mod_compat); every other problem makes a log line count for nothing. fixed holds this
// fixer's lines ("{owner}: {old} → {new} (matched to {failing} {version})") and then the lines of
// fix_mod_compat; remaining is that of fix_mod_compat. What `before_change` throws (run with the
// instance held before each swap) is thrown. Like fix_mod_compat it holds the instance to find the
// owners, scan the mods and note the state of the two jars (one hold), and to put a new version in
// place, never while it asks Modrinth or downloads; a pair whose two mods changed since that look
// is planned again from a new one (a few times at most). The data folder is not moved from under
// it between those holds.
FixResult fix_mixin_crash(const std::string& instance, const std::string& log,
                          const BeforeChange& before_change = {});

}  // namespace cv::compat
