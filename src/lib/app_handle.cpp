/*
 * Publishes the application handle and connects the rest of the program to the shell through the
 * event sink and the service table. The first store_app_handle call wins and installs closures
 * that hold the raw pointer, so the App has to outlive their use. Window work is posted to the
 * main loop; only has_main_window waits for an answer.
 */
#include "lib/app_handle.hpp"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <future>

#include "core/events.hpp"
#include "core/services.hpp"
#include "lib/app_commands.hpp"
#include "lib/setup.hpp"
#include "platform/error.hpp"
#include "shell/plugins.hpp"

namespace cv {

namespace {
std::atomic<shell::App*> g_app{nullptr};

// Window operations belong to the main thread: runs `fn` there and waits for its answer. False
// when the event loop has ended or does not answer in time.
bool ask_main_thread(shell::App& app, std::function<bool()> fn) {
  // Shared between caller and closure because the caller may give up first; a late answer then
  // still has a promise to write to.
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  if (!app.post([answer, fn = std::move(fn)] { answer->set_value(fn()); })) return false;
  // Must not be reached on the main thread: the question could not run while this wait blocks the
  // loop, and the result would be false after five seconds.
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  try {
    return result.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended before it ran the question
  }
}
}  // namespace

void store_app_handle(shell::App* app) {
  shell::App* expected = nullptr;
  // A later call leaves here, before it could replace the event sink or services of the first
  // handle.
  if (!g_app.compare_exchange_strong(expected, app)) return;
  set_event_sink(
      [app](const std::string& name, const OrderedJson& payload) { app->emit(name, dump_compact(payload)); });
  update_services([app](Services& s) {
    s.app.exit_after_launch = [app] { exit_launcher_after_launch(*app); };
    s.app.open_logs_window = [app] { open_logs_window(*app); };
    s.app.has_main_window = [app] {
      return ask_main_thread(*app, [app] { return app->has_window("main"); });
    };
    s.app.hide_main = [app] { app->post([app] { app->hide("main"); }); };
    s.app.show_main = [app] {
      app->post([app] {
        if (app->show("main")) app->focus("main");
      });
    };
    s.app.resource_dir = [app] { return app->resource_dir(); };
    s.app.open_path = [app](const std::filesystem::path& file) {
      GError* err = nullptr;
      // GLib accepts only absolute paths here, hence the conversion first.
      gchar* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, &err);
      if (!uri) {
        // The message is copied into the Error before the GError that owns it is freed.
        Error e(err ? err->message : "not a local file");
        if (err) g_error_free(err);
        throw e;
      }
      std::string text(uri);
      g_free(uri);
      // The closure carries its own copy of the address. Opening happens later, so the caller
      // hears of a bad path but not of a failed opening.
      app->post([text] { shell::open_uri_externally(text.c_str()); });
    };
  });
}

shell::App* app_handle() { return g_app.load(); }

}  // namespace cv
