#pragma once
// The command dispatcher: every page command is looked up by its exact name in the registry the
// modules filled, its arguments read by the body in order, and answered exactly once.
#include <functional>
#include <string>
#include <string_view>

#include "core/commands.hpp"
#include "shell/shell.hpp"

namespace cv {

// Answers a request: true with the compact JSON of the result, false with the error text.
using Responder = std::function<void(bool ok, const std::string& text)>;

class Dispatcher {
 public:
  explicit Dispatcher(CommandRegistry registry) : registry_(std::move(registry)) {}

  // False when `name` is no command: the request is left unanswered and the shell answers
  // "Command {name} not found". Otherwise the command runs (on this thread, or as a task) and
  // `respond` is called exactly once.
  // `repeated`: keys the caller's text gave twice inside `args` (see Args).
  bool invoke(std::string_view name, Json args, bool raw_payload, const CommandContext& ctx,
              Responder respond, RepeatedKeys repeated = {}) const;

  const CommandRegistry& registry() const { return registry_; }

 private:
  CommandRegistry registry_;
};

// Runs a body and turns its outcome into the answer (argument and plain errors unlogged, chained
// errors logged at ERROR).
void run_command(const Command& cmd, const Args& args, const CommandContext& ctx, const Responder& respond);

// Every module's commands and the dispatcher's own.
CommandRegistry build_registry();

// The launcher's dispatcher over build_registry(), built on first use and kept for the process.
const Dispatcher& launcher_dispatcher();
// The shell's handler of every page command: true when the name is a launcher command (the request
// is then answered, possibly later from a task); false leaves it to the shell, which answers
// "Command {} not found".
bool invoke_handler(shell::CommandRequest& req);

}  // namespace cv
