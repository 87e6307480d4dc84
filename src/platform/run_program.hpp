#pragma once
// Runs a short-lived helper program (a device lister, lspci, notify-send) and keeps what it
// printed: no shell, standard input from /dev/null, standard error read and dropped (so a chatty
// program never blocks on a full pipe), standard output kept up to a cap, and a bounded wait after
// which the program is killed. The program ends with the launcher.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace cv {

struct ProgramRun {
  ExitStatus status;
  std::string out;         // standard output, at most the cap
  bool truncated = false;  // the program printed more than the cap
  bool timed_out = false;  // killed when the wait ran out
};

struct RunLimits {
  std::chrono::milliseconds timeout{10000};
  size_t output_cap = size_t(1) << 20;
};

// Runs `program` (a path, or a bare name looked up on PATH) with `arguments`; nothing when it
// cannot be found or started.
std::optional<ProgramRun> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments, RunLimits limits = {});

}  // namespace cv
