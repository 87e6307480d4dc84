#pragma once
// The commands the dispatcher answers itself and the log commands.
#include <cstdint>
#include <string>
#include <vector>

#include "core/commands.hpp"
#include "shell/shell.hpp"

namespace cv {

void register_app_commands(CommandRegistry& registry);

// Opens the logs window, or shows, un-minimises and focuses it when it exists, on the main loop
// after the caller returns; nothing happens once the loop has ended. The launch calls it too.
void open_logs_window(shell::App& app);

// system_info's answer for a total memory reading and whether a CurseForge key is configured.
OrderedJson system_info_json(uint64_t total_mb, uint64_t tier_total_mb, bool has_cf_key);
// A CurseForge key is configured: the user's setting or one given at build time.
bool has_curseforge_key();

}  // namespace cv
