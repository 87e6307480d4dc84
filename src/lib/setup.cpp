#include "lib/setup.hpp"

#include "core/runtime.hpp"
#include "lib/app_handle.hpp"
#include "lib/debug_text.hpp"
#include "lib/neighbours.hpp"
#include "logger/log.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace cv {

namespace {
constexpr const char* kTarget = "corvane_client_lib";
}

void setup_app(shell::App& app) {
  store_app_handle(&app);
  log::debug(kTarget, "window ready, resources in {}", debug_optional_path(app.resource_dir()));
  start_clip_services(app);
  start_bridge_server();
  autoconnect_ombresca();
  spawn_task([] { social_sign_in_at_startup(); });
  try {
    fs::create_dirs(data_dir() / "instances");
  } catch (...) {
    // The launcher runs on without it; creating an instance reports the problem.
  }
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  for (const auto& a : args) {
    if (a == "--save-clip") {
      request_clip_save(app, true);
      return;
    }
  }
  if (!app.has_window("main")) return;
  app.unminimize("main");
  app.show("main");
  app.focus("main");
}

MainClose decide_main_close(const CloseQueries& q) {
  if (!q.clips_recording_active() && !q.social_signed_in_uuid()) return MainClose::Exit;
  return q.running_instance_ids().empty() ? MainClose::Exit : MainClose::Hide;
}

bool handle_main_close(shell::App& app, const CloseQueries& q) {
  if (decide_main_close(q) == MainClose::Hide) {
    app.hide("main");
    return true;
  }
  stop_recorder_on_exit(app);
  exit_launcher_after_launch(app);
  return false;
}

bool on_run_event(shell::App& app, shell::RunEvent event, const std::string& window) {
  switch (event) {
    case shell::RunEvent::Exit:
      stop_recorder_on_exit(app);
      return false;
    case shell::RunEvent::CloseRequested:
      if (window != "main") return false;
      return handle_main_close(app, {clips_recording_active, social_signed_in_uuid, running_instance_ids});
    default:
      return false;
  }
}

}  // namespace cv
