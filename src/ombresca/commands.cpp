/*
 * Registers thin command wrappers that take their arguments, call the matching ombresca function
 * and answer with JSON: a value from status and call, null from the others; it also hooks the
 * auto-connect function into the services.
 */
#include "ombresca/commands.hpp"

#include "core/services.hpp"
#include "ombresca/link.hpp"
#include "ombresca/registration.hpp"

namespace cv::ombresca {

void register_commands(CommandRegistry& registry) {
  registry.add("ombresca_status", RunsOn::Main,
               [](const Args&, const CommandContext&) -> OrderedJson { return ombresca_status(); });
  registry.add("ombresca_connect", RunsOn::Task, [](const Args&, const CommandContext&) -> OrderedJson {
    ombresca_connect();
    return nullptr;
  });
  registry.add("ombresca_disconnect", RunsOn::Task, [](const Args&, const CommandContext&) -> OrderedJson {
    ombresca_disconnect();
    return nullptr;
  });
  registry.add("ombresca_call", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    auto method = a.text("method");
    auto params = a.opt_value("params");
    return to_ordered(ombresca_call(method, params));
  });
  registry.add("open_music_app", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
    open_music_app();
    return nullptr;
  });
}

void register_services() {
  // Only the function is stored here; a connection is attempted when something calls the hook.
  update_services([](Services& s) { s.companion.autoconnect = autoconnect_ombresca; });
}

}  // namespace cv::ombresca
