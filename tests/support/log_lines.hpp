#pragma once
// Captured log lines, and an environment without the machine's proxy variables.
#include <mutex>
#include <string>
#include <vector>

#include "logger/log.hpp"
#include "support/test_support.hpp"

namespace cv::test {

// Records every log line written while it lives.
class LogLines {
 public:
  LogLines() {
    cv::log::set_capture([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { cv::log::set_capture(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Every line, each followed by a line break.
  std::string all() const {
    std::string s;
    for (const auto& l : lines()) s += l + "\n";
    return s;
  }

  // Messages of the lines with this level and target, in order.
  std::vector<std::string> messages(const std::string& level, const std::string& target = "net") const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    const std::string marker = " " + target + "] ";
    for (const auto& l : lines_) {
      auto close = l.find(marker);
      if (close == std::string::npos) continue;
      auto head = l.substr(0, close);
      if (head.find(" " + level) == std::string::npos) continue;
      out.push_back(l.substr(close + marker.size()));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// No proxy variable of the machine leaks into a test.
struct NoProxyEnv {
  ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt}, c{"https_proxy", std::nullopt},
      d{"HTTPS_PROXY", std::nullopt}, e{"all_proxy", std::nullopt}, f{"ALL_PROXY", std::nullopt},
      g{"no_proxy", std::nullopt}, h{"NO_PROXY", std::nullopt};
};

}  // namespace cv::test
