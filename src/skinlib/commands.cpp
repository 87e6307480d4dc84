/*
 * Binds the skin library's functions to the command names the page calls, reading each text
 * argument by its key. The add commands answer the new entry's id, while apply, rename and remove
 * answer null. Handlers are split between the main side and tasks, so library functions can run on
 * different threads at once and the library does its own locking.
 */
#include "skinlib/commands.hpp"

#include "skinlib/library.hpp"

namespace cv::skinlib {

void register_commands(CommandRegistry& registry) {
  registry.add("skinlib_list", RunsOn::Main,
               [](const Args&, const CommandContext&) -> OrderedJson { return skinlib_list(); });
  registry.add("skinlib_add_file", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string path = a.text("path");
    const std::string name = a.text("name");
    const std::string variant = a.text("variant");
    return skinlib_add_file(path, name, variant);
  });
  registry.add("skinlib_add_player", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string player = a.text("player");
    const std::string name = a.text("name");
    return skinlib_add_player(player, name);
  });
  registry.add("skinlib_add_current", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string account = a.text("account");
    const std::string name = a.text("name");
    return skinlib_add_current(account, name);
  });
  // There is no result to hand back, so success is null. An id missing from the index reaches the
  // caller as a thrown Error, not as a return value.
  registry.add("skinlib_apply", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string account = a.text("account");
    const std::string id = a.text("id");
    skinlib_apply(account, id);
    return nullptr;
  });
  registry.add("skinlib_rename", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const std::string name = a.text("name");
    skinlib_rename(id, name);
    return nullptr;
  });
  registry.add("skinlib_remove", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    skinlib_remove(a.text("id"));
    return nullptr;
  });
}

}  // namespace cv::skinlib
