/*
 * Counts the holds on the data folder and keeps them apart from a move, through one mutex-guarded
 * state shared by the whole process. A use raises the count or is refused; a move sleeps until the
 * count is zero, then raises a flag that refuses new uses until its destructor clears it.
 */
#include "settings/data_folder.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv {

namespace {

struct State {
  std::mutex mu;
  std::condition_variable changed;
  size_t uses = 0;
  bool moving = false;
  std::function<void(size_t)> wait_hook;
};

// Never destroyed: writers on task threads may still come and go while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

DataFolderUse::DataFolderUse() {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.moving) {
    throw Error(tr("Složka s daty se právě přesouvá, zkus to znovu, až přesun skončí.",
                   "The data folder is being moved; try again when the move has finished."));
  }
  ++s.uses;
  held_ = true;
}

DataFolderUse::DataFolderUse(std::nothrow_t) {
  State& s = state();
  std::lock_guard lock(s.mu);
  if (s.moving) return;
  ++s.uses;
  held_ = true;
}

DataFolderUse::~DataFolderUse() {
  if (!held_) return;
  State& s = state();
  std::lock_guard lock(s.mu);
  // Wakes all sleepers, since several moves may wait; one of them claims the flag and the others
  // sleep on.
  if (--s.uses == 0) s.changed.notify_all();
}

std::filesystem::path DataFolderUse::dir() const { return data_dir(); }

DataFolderMove::DataFolderMove() {
  State& s = state();
  std::unique_lock lock(s.mu);
  bool tell = true;  // the hook hears of each wait once, before it
  for (;;) {
    if (!s.moving && s.uses == 0) break;
    if (!s.moving && tell && s.wait_hook) {
      tell = false;
      auto hook = s.wait_hook;
      const size_t uses = s.uses;
      lock.unlock();
      hook(uses);
      lock.lock();
      // Uses may have ended while the mutex was free; sleeping without a fresh look could miss
      // their only notification. With one use held: hook(1), recheck, sleep, woken at zero, claim.
      continue;
    }
    s.changed.wait(lock);
    tell = true;
  }
  s.moving = true;
}

DataFolderMove::~DataFolderMove() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.moving = false;
  s.changed.notify_all();
}

bool data_folder_moving() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.moving;
}

void set_data_folder_wait_hook_for_tests(std::function<void(size_t)> hook) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.wait_hook = std::move(hook);
}

}  // namespace cv
