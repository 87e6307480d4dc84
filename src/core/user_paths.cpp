#include "core/user_paths.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

namespace cv {

namespace {

std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

class Record {
 public:
  void note(const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    for (const auto& p : paths) {
      if (p.empty()) continue;
      std::string n = normal(p);
      auto same = std::find(paths_.begin(), paths_.end(), n);
      if (same != paths_.end()) paths_.erase(same);
      paths_.push_back(std::move(n));
      while (paths_.size() > kMaxUserPaths) paths_.pop_front();
    }
  }
  bool holds(const std::string& path) {
    if (path.empty()) return false;
    const std::string n = normal(path);
    std::lock_guard lock(mu_);
    return std::find(paths_.begin(), paths_.end(), n) != paths_.end();
  }
  void clear() {
    std::lock_guard lock(mu_);
    paths_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<std::string> paths_;  // oldest first
};

Record& picked() {
  static Record r;
  return r;
}

Record& saved() {
  static Record r;
  return r;
}

}  // namespace

void note_user_paths(const std::vector<std::string>& paths) { picked().note(paths); }
bool is_user_path(const std::string& path) { return picked().holds(path); }
void forget_user_paths() { picked().clear(); }

void note_save_path(const std::string& path) { saved().note({path}); }
bool is_save_path(const std::string& path) { return saved().holds(path); }
void forget_save_paths() { saved().clear(); }

}  // namespace cv
