#include "core/user_paths.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <mutex>

namespace cv {

namespace {

struct Record {
  std::mutex mu;
  std::deque<std::string> paths;  // oldest first
};

Record& record() {
  static Record r;
  return r;
}

std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

void note_user_paths(const std::vector<std::string>& paths) {
  Record& r = record();
  std::lock_guard lock(r.mu);
  for (const auto& p : paths) {
    if (p.empty()) continue;
    std::string n = normal(p);
    auto same = std::find(r.paths.begin(), r.paths.end(), n);
    if (same != r.paths.end()) r.paths.erase(same);
    r.paths.push_back(std::move(n));
    while (r.paths.size() > kMaxUserPaths) r.paths.pop_front();
  }
}

bool is_user_path(const std::string& path) {
  if (path.empty()) return false;
  const std::string n = normal(path);
  Record& r = record();
  std::lock_guard lock(r.mu);
  return std::find(r.paths.begin(), r.paths.end(), n) != r.paths.end();
}

void forget_user_paths() {
  Record& r = record();
  std::lock_guard lock(r.mu);
  r.paths.clear();
}

}  // namespace cv
