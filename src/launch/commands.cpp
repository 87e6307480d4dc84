/*
 * Connects the launch code to the rest of the launcher: thin command handlers unpack their
 * arguments, call the launch functions and return the result as JSON, or null when there is
 * nothing to report. register_commands enters them in the registry, and register_services supplies
 * the callbacks through which other code asks about running games.
 */
#include "launch/commands.hpp"

#include "core/services.hpp"
#include "crash/crash.hpp"
#include "instances/instance.hpp"
#include "launch/pipeline.hpp"
#include "launch/record.hpp"
#include "launch/registry.hpp"
#include "launch/selftest.hpp"

namespace cv::launch {
namespace {

OrderedJson launch_instance_cmd(const Args& a, const CommandContext&) {
  const std::string id = a.text("id");
  const std::optional<std::string> server = a.opt_text("server");
  launch_game(id, server);
  return nullptr;
}

OrderedJson running_games_cmd(const Args&, const CommandContext&) { return running_instance_ids(); }

OrderedJson game_logs_cmd(const Args& a, const CommandContext&) { return instance_log_lines(a.text("id")); }

OrderedJson kill_game_cmd(const Args& a, const CommandContext&) {
  kill_game(a.text("id"));
  return nullptr;
}

OrderedJson analyze_crash_cmd(const Args& a, const CommandContext&) {
  const std::string id = a.text("id");
  // Works from the log lines held for the instance plus its game folder, the same lines that
  // game_logs returns.
  return crash::crash_to_json(crash::analyze_crash_log(instance_log_lines(id), instances::game_dir(id)));
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  // The launch is the one command registered to run as a task; the others are registered for the
  // main thread, so their handlers should stay quick.
  registry.add("launch_instance", RunsOn::Task, launch_instance_cmd);
  registry.add("running_games", RunsOn::Main, running_games_cmd);
  registry.add("game_logs", RunsOn::Main, game_logs_cmd);
  registry.add("kill_game", RunsOn::Main, kill_game_cmd);
  registry.add("analyze_crash", RunsOn::Main, analyze_crash_cmd);
}

void register_services() {
  update_services([](Services& s) {
    s.instances.running_ids = running_instance_ids;
    s.instances.launching_ids = launching_instance_ids;
    // A game an earlier launcher run left running counts before start-up adopts it.
    s.instances.game_in_use = [](const std::string& id) { return is_busy(id) || recorded_game_runs(id); };
  });
  register_selftest_mode();
}

}  // namespace cv::launch
