#include "instances/files_lock.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/services.hpp"
#include "logger/log.hpp"
#include "platform/text.hpp"

namespace cv::instances {

namespace {

// The instances' locks this thread holds, each with the number of FilesLocks that hold it.
struct Held {
  std::mutex* mu;
  size_t count;
};
thread_local std::vector<Held> held_here;

std::vector<Held>::iterator find_held(std::mutex* mu) {
  return std::find_if(held_here.begin(), held_here.end(), [&](const Held& h) { return h.mu == mu; });
}

std::mutex& mutex_of(std::string_view id) {
  // One small mutex per instance id seen in this process; entries are never removed, so a
  // reference stays valid after the registry's own lock is released.
  static std::mutex registry_mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>;
  std::lock_guard lock(registry_mu);
  auto it = locks->find(id);
  if (it == locks->end()) it = locks->emplace(std::string(id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

}  // namespace

FilesLock& FilesLock::operator=(FilesLock&& other) noexcept {
  if (this != &other) {
    release();
    mu_ = std::exchange(other.mu_, nullptr);
  }
  return *this;
}

void FilesLock::release() noexcept {
  if (!mu_) return;
  const auto it = find_held(std::exchange(mu_, nullptr));
  if (it == held_here.end() || --it->count > 0) return;
  std::mutex* mu = it->mu;
  held_here.erase(it);
  mu->unlock();
}

FilesLock FilesLock::take(std::string_view id, bool& first) {
  std::mutex* mu = &mutex_of(id);
  if (const auto it = find_held(mu); it != held_here.end()) {
    first = false;
    ++it->count;
    return FilesLock(mu);
  }
  if (!mu->try_lock()) {
    log::info("instances", "waiting for another job that changes the files of {}", text::to_valid_utf8(id));
    mu->lock();
  }
  first = true;
  try {
    held_here.push_back({mu, 1});
  } catch (...) {
    mu->unlock();
    throw;
  }
  return FilesLock(mu);
}

FilesLock lock_instance_files(std::string_view id) {
  bool first = false;
  return FilesLock::take(id, first);
}

FilesLock begin_files_change(const std::string& id) {
  bool first = false;
  FilesLock lock = FilesLock::take(id, first);
  if (first) services().backups.finish_restores(id);
  return lock;
}

}  // namespace cv::instances
