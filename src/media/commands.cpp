#include "media/commands.hpp"

#include "core/task.hpp"
#include "media/control.hpp"
#include "media/state.hpp"

namespace cv::media {

namespace {

OrderedJson media_state_cmd(const Args& a, const CommandContext&) {
  auto prefer = a.opt_text("prefer");
  auto known_thumb = a.opt_text("knownThumb");
  try {
    // D-Bus calls block, so they run on the blocking pool while the command's task waits.
    auto state = run_blocking_and_wait([&] { return read_media_state(prefer, known_thumb); });
    return state ? media_state_to_page(*state) : OrderedJson(nullptr);
  } catch (const Error& e) {
    // The page polls this command: its failures are answered, never logged.
    throw PlainError(e.text());
  }
}

OrderedJson media_command_cmd(const Args& a, const CommandContext&) {
  auto command = a.text("command");
  auto value = a.opt_number("value");
  auto prefer = a.opt_text("prefer");
  run_blocking_and_wait([&] { control_media(command, value, prefer); });
  return nullptr;
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  registry.add("media_state", RunsOn::Task, media_state_cmd);
  registry.add("media_command", RunsOn::Task, media_command_cmd);
}

}  // namespace cv::media
