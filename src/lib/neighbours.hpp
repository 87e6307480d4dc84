#pragma once
// What start-up, the set-up step and the window close use of the subsystems built later
// (instances and launch, social, clips, companion app). Each function here is a stand-in with the
// interface those subsystems will provide; their issues replace the bodies in neighbours.cpp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace cv {

// Instances and launch -------------------------------------------------------------------------------
// Ids of the instances whose games run now (copied under the registry's lock).
std::vector<std::string> running_instance_ids();
// Asks the shell to end the application with exit code 0; when the request cannot be delivered
// the clean-up runs and the process ends at once with 0.
void exit_launcher_after_launch(shell::App& app);
// Free bytes for the user on the file system holding `path` or its nearest existing ancestor.
std::optional<uint64_t> free_space_bytes(const std::filesystem::path& path);

// Social service -----------------------------------------------------------------------------------------
std::optional<std::string> social_signed_in_uuid();
void start_bridge_server();
// Started as a task at set-up; signs in to the maker's web service when an "msa" account exists.
void social_sign_in_at_startup();

// Clip recording -----------------------------------------------------------------------------------------
// Set-up steps 3 to 11: clip settings, the clips folder and its file scope, the recorder state,
// the "gsr-supervisor" and "thumbs" threads, the hotkey, the "clips ready" line, the self-test.
void start_clip_services(shell::App& app);
bool clips_recording_active();
void stop_recorder_on_exit(shell::App& app);
void request_clip_save(shell::App& app, bool notify);

// Companion music app ------------------------------------------------------------------------------------
void autoconnect_ombresca();

}  // namespace cv
