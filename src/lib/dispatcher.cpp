/*
 * Takes a page command from its name to its answer. invoke_handler passes the shell's request to
 * the single process-wide dispatcher, which finds the command in the registry and calls
 * run_command either at once or inside a task. run_command executes the body and converts the
 * result or the exception into one respond call. The registry is filled once by build_registry and
 * only read afterwards, which lets tasks keep plain pointers to its commands.
 */
#include "lib/dispatcher.hpp"

#include "art/commands.hpp"
#include "auth/commands.hpp"
#include "backups/commands.hpp"
#include "clips/mod/commands.hpp"
#include "clips/mod/hooks.hpp"
#include "compat/commands.hpp"
#include "content/commands.hpp"
#include "core/runtime.hpp"
#include "downloads/manager.hpp"
#include "instances/commands.hpp"
#include "integrations/commands.hpp"
#include "java/commands.hpp"
#include "launch/commands.hpp"
#include "lib/app_commands.hpp"
#include "loaders/commands.hpp"
#include "media/commands.hpp"
#include "minecraft/commands.hpp"
#include "ombresca/commands.hpp"
#include "optimizer/commands.hpp"
#include "packs/commands.hpp"
#include "packs/modpack.hpp"
#include "pvp/commands.hpp"
#include "servers/commands.hpp"
#include "skinlib/commands.hpp"
#include "social/commands.hpp"
#include "system/commands.hpp"
#include "world/world.hpp"

namespace cv {

void run_command(const Command& cmd, const Args& args, const CommandContext& ctx, const Responder& respond) {
  // A job of the command that has to wait for an instance tells the page what waits.
  const ScopedJob job(args.command());
  std::string text;
  bool ok = false;
  try {
    // Serialising stays inside the try, so a result that cannot be written as JSON also becomes an
    // error answer; ok turns true only after both steps.
    text = dump_compact(cmd.body(args, ctx));
    ok = true;
  } catch (const ArgError& e) {
    text = e.text();
  } catch (const PlainError& e) {
    text = e.text();
  } catch (const Error& e) {
    text = log_command_error(e);
  } catch (...) {
    // Catches whatever is not one of the types above, so that an unexpected exception still yields
    // an answer. Handlers are tried from the top, so this one has to stay last.
    text = log_command_error();
  }
  // Outside the try on purpose of order: an exception from respond itself cannot lead to a second
  // answer.
  respond(ok, text);
}

bool Dispatcher::invoke(std::string_view name, Json args, bool raw_payload, const CommandContext& ctx,
                        Responder respond, RepeatedKeys repeated) const {
  const Command* cmd = registry_.find(name);
  // Leaves before respond is touched, so the shell can still answer the request.
  if (!cmd) return false;
  Args a(std::string(name), std::move(args), raw_payload, std::move(repeated));
  if (cmd->runs_on == RunsOn::Main) {
    // The answer has been given by the time invoke returns; on the task path it may come later.
    run_command(*cmd, a, ctx, respond);
  } else {
    // The registry outlives every task (it lives as long as the process's shell).
    spawn_task(
        [cmd, a = std::move(a), ctx, respond = std::move(respond)] { run_command(*cmd, a, ctx, respond); });
  }
  // True means the command was found, not that it succeeded.
  return true;
}

CommandRegistry build_registry() {
  CommandRegistry r;
  register_app_commands(r);
  system::register_commands(r);
  minecraft::register_commands(r);
  loaders::register_commands(r);
  java::register_commands(r);
  art::register_commands(r);
  auth::register_commands(r);
  skinlib::register_commands(r);
  instances::register_commands(r);
  launch::register_commands(r);
  content::register_commands(r);
  compat::register_commands(r);
  optimizer::register_commands(r);
  clips::register_commands(r);
  clips::register_recorder_commands(r);
  media::register_commands(r);
  ombresca::register_commands(r);
  integrations::register_commands(r);
  backups::register_commands(r);
  packs::register_commands(r);
  social::register_commands(r);
  servers::register_commands(r);
  pvp::register_commands(r);
  world::register_commands(r);
  // The download manager and the modpacks it downloads.
  downloads::register_commands(r);
  packs::register_modpack_commands(r);
  return r;
}

const Dispatcher& launcher_dispatcher() {
  // Tasks keep pointers into the registry, so it lives to the end of the process.
  static const Dispatcher* dispatcher = new Dispatcher(build_registry());
  // Allocated once and never deleted, so no destructor at process exit removes commands a running
  // task still points to.
  return *dispatcher;
}

bool invoke_handler(shell::CommandRequest& req) {
  const CommandContext ctx;
  // The arguments are moved out of the request before the name is looked up, so they are spent
  // even when the result is false; respond is copied and stays in the request.
  return launcher_dispatcher().invoke(req.name, std::move(req.args), req.raw_payload, ctx, req.respond,
                                      std::move(req.repeated));
}

}  // namespace cv
