#pragma once
// One job changes an instance's files at a time: a restore and the start's completion of one that
// an earlier run left, a backup, the compatibility fixer and crash repair, repair apply and undo,
// the optimizer, a content install, toggle, removal, pin, local-file add or update, an instance
// edit or mod profile, a duplicate, the launch's first look and its preparation of the game
// folder. The lock is this process's own, kept in memory, so nothing from outside can take or
// fake it; a restore's folders are locked on the file system besides, where another launcher
// process sees them (backups/restore.hpp).
//
// A job is one thread: work that a job calls on its own thread (the fixer after updates, the
// installs of a repair or of the optimizer) takes the lock again freely, while a job on another
// thread waits. Work a holder hands to another thread must not take the lock: it would wait for
// the holder, which waits for it.
//
// A wait never holds up what does not need the instance: on a worker of the blocking pool it is a
// BlockingWait (core/runtime.hpp), so other instances, the music player and the game's bridge are
// served meanwhile. The jobs waiting for one instance are few (kMostWaiting): each costs a thread
// of the task pool and a worker of the blocking pool, so one beyond them is refused at once, saying
// why. They wait in line: the job that lets the instance go hands it to the first, which alone
// wakes. Each change of who waits for an instance is sent to the page as the event
// "instance-waits" {instance, holder, next, count}: the job names (core/runtime.hpp, current_job)
// of the job holding the instance and of the first in line, and how many wait; `count` is 0 and
// `next` empty once no job waits.
//
// The data folder's move changes every instance's files: it runs only while no job holds or waits
// for an instance, nor makes a new one (InstanceJobsHeldOff, InstancesJob), and a job that would
// begin meanwhile is refused.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace cv::instances {

// How many jobs may wait for one instance at a time.
inline constexpr size_t kMostWaiting = 32;

// Held by one job of one thread; let go when the last lock of that thread on the instance goes.
// Stays on the thread that took it.
class FilesLock {
 public:
  struct Slot;  // one instance's lock

  FilesLock() = default;
  FilesLock(FilesLock&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
  FilesLock& operator=(FilesLock&& other) noexcept;
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;
  ~FilesLock() { release(); }

  bool owns_lock() const { return slot_ != nullptr; }
  // Lets go before the end of the scope.
  void unlock() noexcept { release(); }

 private:
  friend FilesLock lock_instance_files(std::string_view id);
  friend FilesLock begin_files_change(const std::string& id);
  explicit FilesLock(Slot* slot) : slot_(slot) {}
  // `first`: whether this thread held none of the instance's files before.
  static FilesLock take(std::string_view id, bool& first);
  void release() noexcept;

  Slot* slot_ = nullptr;
};

// Waits until no job of another thread holds the instance's files, and holds them for the whole
// of one job; a thread that holds them already takes them again at once. Refused (PlainError)
// while the data folder is being moved, or when kMostWaiting jobs wait for the instance already.
FilesLock lock_instance_files(std::string_view id);

// The lock above, once what an earlier restore of the instance left unfinished is finished
// (services().backups.finish_restores), so the job sees the instance whole, never half swapped.
// Throws when it cannot be finished now; nothing more is then held. Taken again by a thread that
// holds the lock, it finishes nothing: the outer job saw to that when it began, or is the restore.
FilesLock begin_files_change(const std::string& id);

// Work on the instances folder that holds no one instance's files for its whole run: a new
// instance being made or imported before it is listed, a content install of `instance` while it
// fetches its files, or a job of several steps on `instance` (a fix, a repair, the optimizer,
// updates, a new instance's mods) from its start to its end, between the holds of its steps. It
// counts as a job for the data folder's move, which is refused meanwhile (naming the instance,
// where there is one); begun while a move runs, it is refused as a take of an instance's files is.
class InstancesJob {
 public:
  explicit InstancesJob(std::string_view instance = {});
  ~InstancesJob();
  InstancesJob(const InstancesJob&) = delete;
  InstancesJob& operator=(const InstancesJob&) = delete;

 private:
  std::string instance_;
};

// Held by the data folder's move for its whole run: refuses (PlainError, naming the instance held)
// while any job holds or waits for an instance's files or makes a new one, and until it ends every
// new such job is refused, saying why. Never waits.
class InstanceJobsHeldOff {
 public:
  InstanceJobsHeldOff();
  ~InstanceJobsHeldOff();
  InstanceJobsHeldOff(const InstanceJobsHeldOff&) = delete;
  InstanceJobsHeldOff& operator=(const InstanceJobsHeldOff&) = delete;
};

}  // namespace cv::instances
