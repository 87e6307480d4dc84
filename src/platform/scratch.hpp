#pragma once
// Scratch folders that a run cut short cannot leave for good: the process ends with _exit, so the
// folder of a job ended part-way is never removed by its owner. Each one is locked (flock on the folder
// itself) for as long as its job uses it, already when it appears under its name, and sweep_scratch, at
// the next start, removes those whose lock it can take, leaving alone the folders of a launcher process
// that still runs.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fd.hpp"

namespace cv::fs {

class ScratchDir {
 public:
  // Creates `<parent>/<prefix>XXXXXX` (parents first; `prefix` may hold folders of its own, created
  // too), new, empty and locked: it is made as ".making-<prefix>XXXXXX" beside it, locked, and only
  // then renamed. Throws "create {path}: {os error}".
  ScratchDir(const std::filesystem::path& parent, std::string_view prefix);
  // Removes the folder unless remove() already did or keep() asked otherwise; a failure is
  // swallowed, and the sweep finds what is left.
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder and everything in it, then lets go of the lock. Throws remove_tree's error
  // (the folder stays locked until the object goes).
  void remove();
  // Leaves the folder where it is for the next start's sweep, which takes it once the lock goes
  // with the object.
  void keep() { removed_ = true; }

 private:
  std::filesystem::path path_;
  Fd lock_;
  bool removed_ = false;
};

// Removes every folder of `parent` whose name starts with `prefix` and whose lock can be taken:
// what a run cut short left. A folder another open lock holds (a running job, in this process or
// another) is left alone, and so is anything that is not a folder (a link is never followed).
// `settle`, when given, sees each such folder first, still locked, and keeps it by returning false;
// `on_held`, when given, sees each folder passed over because another lock holds it.
// Returns how many folders went; one that cannot be removed (or settled) is passed to `on_error`
// with the error and skipped. Empty folders a maker ended before naming (".making-<prefix>…") go
// too, uncounted. Never throws.
size_t sweep_scratch(const std::filesystem::path& parent, std::string_view prefix,
                     const std::function<void(const std::string& error)>& on_error = {},
                     const std::function<bool(const std::filesystem::path&)>& settle = {},
                     const std::function<void(const std::filesystem::path&)>& on_held = {});

}  // namespace cv::fs
