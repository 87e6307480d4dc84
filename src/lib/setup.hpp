#pragma once
// The shell's three hooks of the program's own: the set-up step, second starts and run events.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace cv {

void setup_app(shell::App& app);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
// True refuses a close request.
bool on_run_event(shell::App& app, shell::RunEvent event, const std::string& window);

// What closing the main window does, asked in this order and only as far as needed.
struct CloseQueries {
  std::function<bool()> clips_recording_active;
  std::function<std::optional<std::string>()> social_signed_in_uuid;
  std::function<std::vector<std::string>()> running_instance_ids;
};
enum class MainClose { Exit, Hide };
MainClose decide_main_close(const CloseQueries& q);
// The close handling of the window "main" with the given queries (stops the recorder and exits,
// or refuses the close and hides the window). Returns true when the close was refused.
bool handle_main_close(shell::App& app, const CloseQueries& q);

}  // namespace cv
