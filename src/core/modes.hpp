#pragma once
// The hidden command-line modes: chosen by the exact first argument, each runs one task on a
// runtime of its own, prints to standard output and gives the process's exit code.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cv {

// What a mode's work receives: its name and its own positional arguments (those after the mode
// name, at most three) with the mode's defaults applied; nullopt marks an absent argument that
// has no default.
struct ModeArgs {
  std::string mode;
  std::vector<std::optional<std::string>> params;  // always three entries
  const std::optional<std::string>& at(size_t i) const { return params.at(i); }
  // The argument or the empty text.
  std::string text(size_t i) const { return params.at(i).value_or(std::string()); }
};

// A mode's work: prints its own lines on `out` and returns the text of its closing line (empty:
// none). A cv::Error it throws is printed by the frame in the mode's failure form.
using ModeFn = std::function<std::string(const ModeArgs& args, std::ostream& out)>;

// The ten mode names, in their documented order.
const std::vector<std::string>& hidden_mode_names();

// Wires a mode to the work of the subsystem that provides it. `name` must be one of the ten
// names; a later registration replaces an earlier one.
void register_hidden_mode(const std::string& name, ModeFn fn);
// Test seam: forgets every registration.
void clear_hidden_modes_for_tests();

// `args` excludes the program name. Returns the exit code when args[0] names a hidden mode,
// nullopt otherwise (start the desktop shell).
std::optional<int> run_hidden_mode(const std::vector<std::string>& args);
// The same, printing on the given streams instead of standard output and standard error.
std::optional<int> run_hidden_mode(const std::vector<std::string>& args, std::ostream& out,
                                   std::ostream& err);

}  // namespace cv
