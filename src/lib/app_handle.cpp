#include "lib/app_handle.hpp"

#include <atomic>

#include "core/events.hpp"
#include "core/services.hpp"
#include "lib/app_commands.hpp"
#include "lib/setup.hpp"

namespace cv {

namespace {
std::atomic<shell::App*> g_app{nullptr};
}

void store_app_handle(shell::App* app) {
  shell::App* expected = nullptr;
  if (!g_app.compare_exchange_strong(expected, app)) return;
  set_event_sink(
      [app](const std::string& name, const OrderedJson& payload) { app->emit(name, dump_compact(payload)); });
  update_services([app](Services& s) {
    s.app.exit_after_launch = [app] { exit_launcher_after_launch(*app); };
    s.app.open_logs_window = [app] { open_logs_window(*app); };
  });
}

shell::App* app_handle() { return g_app.load(); }

}  // namespace cv
