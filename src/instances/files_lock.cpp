#include "instances/files_lock.hpp"

#include <map>
#include <memory>

#include "core/services.hpp"
#include "logger/log.hpp"
#include "platform/text.hpp"

namespace cv::instances {

FilesLock lock_instance_files(std::string_view id) {
  // One small mutex per instance id seen in this process; entries are never removed, so a
  // reference stays valid after the registry's own lock is released.
  static std::mutex registry_mu;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>, std::less<>>;
  std::mutex* mu = nullptr;
  {
    std::lock_guard lock(registry_mu);
    auto it = locks->find(id);
    if (it == locks->end()) it = locks->emplace(std::string(id), std::make_unique<std::mutex>()).first;
    mu = it->second.get();
  }
  FilesLock lock(*mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    log::info("instances", "waiting for another job that changes the files of {}", text::to_valid_utf8(id));
    lock.lock();
  }
  return lock;
}

FilesLock begin_files_change(const std::string& id) {
  FilesLock lock = lock_instance_files(id);
  services().backups.finish_restores(id);
  return lock;
}

void finish_restores_first(const std::string& id) { (void)begin_files_change(id); }

}  // namespace cv::instances
