/*
 * Ties command names to this namespace's functions. Each handler takes the text arguments it needs
 * from Args, calls one function and returns its JSON, or null where the function has no result.
 * Errors are not caught here, so what a function throws passes through the handler.
 */
#include "system/commands.hpp"

#include "system/data_move.hpp"
#include "system/hardware.hpp"
#include "system/image_fetch.hpp"
#include "system/media.hpp"
#include "system/update_check.hpp"

namespace cv::system {

namespace {

OrderedJson check_update_manual_cmd(const Args&, const CommandContext&) { return check_update_manual(); }

OrderedJson hardware_info_cmd(const Args&, const CommandContext&) { return hardware_info(); }

OrderedJson move_data_dir_cmd(const Args& a, const CommandContext&) {
  move_data_dir(a.text("dest"));
  // Reached only when the move succeeded; a refusal or a failed copy leaves as an exception
  // instead.
  return nullptr;
}

OrderedJson list_media_cmd(const Args& a, const CommandContext&) { return list_media(a.text("kind")); }

OrderedJson fetch_image_cmd(const Args& a, const CommandContext&) { return fetch_image(a.text("url")); }

}  // namespace

void register_commands(CommandRegistry& registry) {
  registry.add("check_update_manual", RunsOn::Task, check_update_manual_cmd);
  registry.add("hardware_info", RunsOn::Task, hardware_info_cmd);
  // The move waits for writers and then copies the whole data folder, so it can take long.
  registry.add("move_data_dir", RunsOn::Task, move_data_dir_cmd);
  registry.add("list_media", RunsOn::Task, list_media_cmd);
  registry.add("delete_media", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    delete_media(a.text("path"));
    return nullptr;
  });
  registry.add("fetch_image", RunsOn::Task, fetch_image_cmd);
}

}  // namespace cv::system
