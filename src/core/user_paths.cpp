/*
 * Remembers which local paths were handed over and for what, as pairs of purpose and path in one
 * process-wide queue behind a mutex. Paths go through the same normalisation when noted and when
 * asked about, so both sides compare like with like. A path must be noted before it is asked
 * about; one that newer picks have pushed out is answered with no again.
 */
#include "core/user_paths.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

namespace cv {

namespace {

constexpr std::array<std::pair<PickPurpose, std::string_view>, 10> kNames = {{
    {PickPurpose::DataFolder, "dataFolder"},
    {PickPurpose::ClipsFolder, "clipsFolder"},
    {PickPurpose::Ffmpeg, "ffmpeg"},
    {PickPurpose::Pack, "pack"},
    {PickPurpose::Icon, "icon"},
    {PickPurpose::Skin, "skin"},
    {PickPurpose::Background, "background"},
    {PickPurpose::Upload, "upload"},
    {PickPurpose::ExportPack, "exportPack"},
    {PickPurpose::Content, "content"},
}};

// Works on the text alone, without touching the disk: "/a/./b/../c" becomes "/a/c". Links are not
// resolved, and a relative path stays relative.
std::string normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

using Pick = std::pair<PickPurpose, std::string>;

class Record {
 public:
  void note(PickPurpose purpose, const std::vector<std::string>& paths) {
    std::lock_guard lock(mu_);
    for (const auto& p : paths) {
      if (p.empty()) continue;
      Pick pick{purpose, normal(p)};
      // A repeated pick is taken out and appended again, so it counts as the newest and the queue
      // never holds the same pair twice. One path under two purposes takes two entries.
      auto same = std::find(picks_.begin(), picks_.end(), pick);
      if (same != picks_.end()) picks_.erase(same);
      picks_.push_back(std::move(pick));
      while (picks_.size() > kMaxUserPaths) picks_.pop_front();
    }
  }
  bool holds(PickPurpose purpose, const std::string& path) {
    if (path.empty()) return false;
    const Pick pick{purpose, normal(path)};
    std::lock_guard lock(mu_);
    return std::find(picks_.begin(), picks_.end(), pick) != picks_.end();
  }
  bool holds_any(const std::string& path) {
    if (path.empty()) return false;
    const std::string wanted = normal(path);
    std::lock_guard lock(mu_);
    return std::any_of(picks_.begin(), picks_.end(), [&](const Pick& p) { return p.second == wanted; });
  }
  void clear() {
    std::lock_guard lock(mu_);
    picks_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<Pick> picks_;  // oldest first
};

Record& record() {
  // Built on first use; the language makes this initialisation safe when several threads arrive at
  // once.
  static Record r;
  return r;
}

}  // namespace

std::string_view pick_purpose_name(PickPurpose purpose) {
  for (const auto& [p, name] : kNames)
    if (p == purpose) return name;
  return {};
}

std::optional<PickPurpose> pick_purpose_named(std::string_view name) {
  for (const auto& [p, n] : kNames)
    if (n == name) return p;
  return std::nullopt;
}

void note_user_paths(PickPurpose purpose, const std::vector<std::string>& paths) {
  record().note(purpose, paths);
}
bool is_user_path(PickPurpose purpose, const std::string& path) { return record().holds(purpose, path); }
bool is_any_user_path(const std::string& path) { return record().holds_any(path); }
void forget_user_paths() { record().clear(); }

}  // namespace cv
