#pragma once
// The shell's three hooks of the program's own: the set-up step, second starts and run events.
// What they need of later subsystems (clips, social, running games, the companion app) they ask
// through the services seam (core/services.hpp).
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace cv {

// Stores the application handle (with the application's own services), then starts the clip services, the
// bridge, the companion app and the social sign-in, and creates the instances folder.
void setup_app(shell::App& app);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
// True refuses a close request.
bool on_run_event(shell::App& app, shell::RunEvent event, const std::string& window);

// What closing the main window does: asks whether clips record, then whether a social session
// exists, then which games run, only as far as needed.
enum class MainClose { Exit, Hide };
MainClose decide_main_close();
// Stops the recorder and exits, or refuses the close and hides the window. Returns true when the
// close was refused.
bool handle_main_close(shell::App& app);

// Asks the shell to end the application with exit code 0; when the request cannot be delivered
// the recorder is stopped and the process ends at once with 0.
void exit_launcher_after_launch(shell::App& app);

}  // namespace cv
