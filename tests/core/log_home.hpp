#pragma once
// Keeps the log file of a test under a temporary configuration folder, so that a test run never
// empties the user's own launcher.log.
#include "fakes/test_support.hpp"
#include "logger/log.hpp"

namespace cv::test {

class LogHome {
 public:
  LogHome() : config_("XDG_CONFIG_HOME", dir_.path().string()) { log::reset_file_for_tests(); }
  ~LogHome() { log::reset_file_for_tests(); }

 private:
  TempDir dir_;
  ScopedEnv config_;
};

}  // namespace cv::test
