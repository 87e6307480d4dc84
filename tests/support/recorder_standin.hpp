#pragma once
// The stand-in screen recorder (tests/support/recorder/gpu-screen-recorder) first on PATH for the
// life of the guard, each run's arguments recorded. Its behaviour is steered by the CV_GSR_*
// variables described at the top of the script; `set` keeps one for the life of the guard.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace cv::test {

class RecorderStandin {
 public:
  RecorderStandin();
  ~RecorderStandin();

  // The folder holding the stand-in (already first on PATH).
  static std::filesystem::path bin_dir();
  // Sets CV_GSR_<name> (without the prefix) for the life of the guard.
  void set(const std::string& name, const std::string& value);
  // Prints `text` as the capture or the audio listing.
  void capture_listing(const std::string& text);
  void audio_listing(const std::string& text);
  // The arguments of every run so far, oldest first.
  std::vector<std::vector<std::string>> runs() const;

 private:
  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_;
  std::unique_ptr<ScopedEnv> argv_;
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace cv::test
