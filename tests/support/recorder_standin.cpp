#include "support/recorder_standin.hpp"

#include <cstdlib>

namespace cv::test {

RecorderStandin::RecorderStandin() {
  const char* old = std::getenv("PATH");
  path_ = std::make_unique<ScopedEnv>("PATH", bin_dir().string() + ":" + (old ? old : "/usr/bin:/bin"));
  argv_ = std::make_unique<ScopedEnv>("CV_GSR_ARGV_FILE", (dir_ / "argv").string());
}

RecorderStandin::~RecorderStandin() = default;

std::filesystem::path RecorderStandin::bin_dir() { return CV_RECORDER_STANDIN_DIR; }

void RecorderStandin::set(const std::string& name, const std::string& value) {
  vars_.push_back(std::make_unique<ScopedEnv>("CV_GSR_" + name, value));
}

void RecorderStandin::capture_listing(const std::string& text) {
  write_text(dir_ / "capture", text);
  set("CAPTURE_FILE", (dir_ / "capture").string());
}

void RecorderStandin::audio_listing(const std::string& text) {
  write_text(dir_ / "audio", text);
  set("AUDIO_FILE", (dir_ / "audio").string());
}

std::vector<std::vector<std::string>> RecorderStandin::runs() const {
  std::vector<std::vector<std::string>> out;
  // The log may not exist before the first run; that counts as no runs.
  if (!std::filesystem::exists(dir_ / "argv")) return out;
  const std::string body = read_text(dir_ / "argv");
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::vector<std::string> args;
    size_t a = start;
    while (a < end) {
      const size_t nul = body.find('\0', a);
      // One run is one line, and each argument ends with a NUL, so an empty argument survives but
      // one with a line feed would split the run. A NUL beyond `end` belongs to a later run.
      if (nul == std::string::npos || nul > end) break;
      args.push_back(body.substr(a, nul - a));
      a = nul + 1;
    }
    out.push_back(std::move(args));
    start = end + 1;
  }
  return out;
}

}  // namespace cv::test
