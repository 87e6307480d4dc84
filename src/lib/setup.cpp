/*
 * Carries the application from set-up to exit: it starts the background services, answers a second
 * start and settles what closing the main window does. Clips, social, companion and instance
 * queries are reached through services(). A close request passes from on_run_event to
 * handle_main_close, which either hides the window or stops the recorder and asks the shell to
 * exit.
 */
#include "lib/setup.hpp"

#include <unistd.h>

#include "core/debug_text.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "launch/record.hpp"
#include "lib/app_handle.hpp"
#include "lib/startup.hpp"
#include "logger/log.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv {

void exit_launcher_after_launch(shell::App& app) {
  if (app.exit(0)) return;
  services().clips.stop_on_exit(app);
  _exit(0);
}

void setup_app(shell::App& app) {
  store_app_handle(&app);
  log::debug("corvane_client_lib", "window ready, resources in {}", debug_optional_path(app.resource_dir()));
  const Services s = services();
  try {
    s.clips.start(app);
  } catch (const Error& e) {
    // A clip thread that cannot be made stops start-up.
    fatal_stop(e.text());
  }
  s.social.start_bridge();
  s.companion.autoconnect();
  // The callable is copied into the task, because s is gone once set-up returns.
  spawn_task([sign_in = s.social.sign_in_at_startup] { sign_in(); });
  try {
    fs::create_dirs(data_dir() / "instances");
  } catch (...) {
    // The launcher runs on without it; creating an instance reports the problem.
  }
  // Games that outlived an earlier launcher run count as running before the page asks.
  launch::adopt_running_games();
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  for (const auto& a : args) {
    // The first --save-clip anywhere in the arguments requests one clip and leaves the window as
    // it is.
    if (a == "--save-clip") {
      services().clips.request_save(app, true);
      return;
    }
  }
  if (!app.has_window("main")) return;
  app.unminimize("main");
  app.show("main");
  app.focus("main");
}

// A recording or a signed-in session alone still gives Exit; only a running game on top of either
// gives Hide.
MainClose decide_main_close() {
  const Services s = services();
  if (!s.clips.recording_active() && !s.social.signed_in_uuid()) return MainClose::Exit;
  return s.instances.running_ids().empty() ? MainClose::Exit : MainClose::Hide;
}

bool handle_main_close(shell::App& app) {
  if (decide_main_close() == MainClose::Hide) {
    app.hide("main");
    return true;
  }
  services().clips.stop_on_exit(app);
  exit_launcher_after_launch(app);
  return false;
}

bool on_run_event(shell::App& app, shell::RunEvent event, const std::string& window) {
  switch (event) {
    case shell::RunEvent::Exit:
      services().clips.stop_on_exit(app);
      return false;
    case shell::RunEvent::CloseRequested:
      if (window != "main") return false;
      return handle_main_close(app);
    default:
      return false;
  }
}

}  // namespace cv
