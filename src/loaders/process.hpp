#pragma once
// Runs a program to its end with both output streams captured.
#include <filesystem>
#include <string>
#include <vector>

namespace cv::loaders {

struct ProcessResult {
  bool exited = false;  // false: ended by a signal
  int exit_code = -1;
  std::string out;
  std::string err;
};

// argv[0] is the program's path (no PATH search, no shell); standard input is inherited.
// Waits until the process has ended and both streams are closed.
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace cv::loaders
