#pragma once
// The hidden command-line modes: chosen by the exact first argument, each runs one task on a
// runtime of its own, prints to standard output and gives the process's exit code.
#include <optional>
#include <string>
#include <vector>

namespace cv {

// `args` excludes the program name. Returns the exit code when args[0] names a hidden mode,
// nullopt otherwise (start the desktop shell).
std::optional<int> run_hidden_mode(const std::vector<std::string>& args);

}  // namespace cv
