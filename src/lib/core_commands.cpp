/*
 * Binds six page commands to the functions that do their work, reading arguments by name and
 * passing the result back as JSON. Commands without a result answer null, and exceptions are left
 * to run_command, which turns them into the error answer.
 */
#include "lib/core_commands.hpp"

#include "lib/data_move.hpp"
#include "lib/hardware.hpp"
#include "lib/image_fetch.hpp"
#include "lib/media.hpp"
#include "lib/update_check.hpp"

namespace cv {

void register_core_commands(CommandRegistry& registry) {
  registry.add("check_update_manual", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return check_update_manual(); });
  registry.add("hardware_info", RunsOn::Task,
               [](const Args&, const CommandContext&) -> OrderedJson { return hardware_info(); });
  registry.add("move_data_dir", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    move_data_dir(a.text("dest"));
    return nullptr;
  });
  registry.add("list_media", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    return list_media(a.text("kind"));
  });
  // Unlike its neighbours this one is marked Main, so Dispatcher::invoke runs it on the calling
  // thread and returns only after the deletion is done.
  registry.add("delete_media", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    delete_media(a.text("path"));
    return nullptr;
  });
  registry.add("fetch_image", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    return fetch_image(a.text("url"));
  });
}

}  // namespace cv
