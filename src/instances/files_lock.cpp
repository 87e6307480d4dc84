#include "instances/files_lock.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::instances {

struct FilesLock::Slot {
  // A job waiting for the instance, on its own thread's stack until it is handed the instance.
  struct Waiter {
    std::string job;
    bool handed = false;
    std::condition_variable cv;
  };

  std::string id;
  bool held = false;
  std::string holder;           // the holding job's name
  std::deque<Waiter*> waiting;  // in the order they came; the first is handed the instance next
  // The instance's name as given to the jobs refused while the line is full (empty: none was
  // refused yet), so that a burst of refusals reads the record and logs once.
  std::string refused_as;
};

namespace {

using Slot = FilesLock::Slot;

// Every instance's lock, behind one small mutex: a take or a release is a few steps under it, and
// a wait sleeps on the instance's own condition.
struct Locks {
  std::mutex mu;
  // One slot per instance id seen in this process; never removed, so a pointer stays valid.
  std::map<std::string, std::unique_ptr<Slot>, std::less<>> slots;
  size_t jobs = 0;                                  // holding or waiting, each counted once per first take
  std::multiset<std::string, std::less<>> working;  // instances of the InstancesJobs under way
  size_t held_off = 0;                              // moves under way
};

Locks& locks() {
  static auto* l = new Locks;  // taken by tasks that may still run while the process exits
  return *l;
}

// The instances' locks this thread holds, each with the number of FilesLocks that hold it.
struct Held {
  Slot* slot;
  size_t count;
};
thread_local std::vector<Held> held_here;

std::vector<Held>::iterator find_held(Slot* slot) {
  return std::find_if(held_here.begin(), held_here.end(), [&](const Held& h) { return h.slot == slot; });
}

// Sent under the locks' mutex, so the page's last event is the latest state. Of the same size
// however many wait: the holder, the next in line and how many wait.
void send_waits(const Slot& s) noexcept try {
  OrderedJson payload = OrderedJson::object();
  payload["instance"] = text::to_valid_utf8(s.id);
  payload["holder"] = text::to_valid_utf8(s.holder);
  payload["next"] = s.waiting.empty() ? std::string() : text::to_valid_utf8(s.waiting.front()->job);
  payload["count"] = s.waiting.size();
  emit_event("instance-waits", payload);
} catch (...) {
  // The page misses one change of a wait; the lock goes on.
}

// The instance's name as the user knows it, else its id.
std::string shown_name(std::string_view id) {
  std::string name(id);
  try {
    std::string named = load_instance(id).name;
    if (!named.empty()) name = std::move(named);
  } catch (...) {
    // Named by its id.
  }
  return text::to_valid_utf8(name);
}

PlainError too_many_waiting(const std::string& name) {
  const std::string most = std::to_string(kMostWaiting);
  return PlainError(tr("Na instanci „" + name + "“ už čeká " + most +
                           " úloh, víc jich čekat nemůže. Zkus to znovu, až některé skončí.",
                       "Already " + most + " jobs are waiting for the instance “" + name +
                           "”, and no more can wait. Try again once some have finished."));
}

Error moving_refusal() {
  return Error(tr("Složka s daty se právě přesouvá, zkus to znovu, až přesun skončí.",
                  "The data folder is being moved; try again when the move has finished."));
}

std::string named_or(const std::string& job, const char* unnamed) {
  return job.empty() ? unnamed : text::to_valid_utf8(job);
}

}  // namespace

FilesLock& FilesLock::operator=(FilesLock&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void FilesLock::release() noexcept {
  if (!slot_) return;
  Locks& l = locks();
  const std::lock_guard lock(l.mu);
  const auto it = find_held(std::exchange(slot_, nullptr));
  if (it == held_here.end() || --it->count > 0) return;
  Slot* s = it->slot;
  held_here.erase(it);
  --l.jobs;
  if (s->waiting.empty()) {
    s->held = false;
    s->holder.clear();
    return;
  }
  // Handed to the first in line, which alone wakes; the instance is never free meanwhile.
  Slot::Waiter* next = s->waiting.front();
  s->waiting.pop_front();
  s->refused_as.clear();
  s->holder = next->job;
  next->handed = true;
  next->cv.notify_one();
  send_waits(*s);
}

FilesLock FilesLock::take(std::string_view id, bool& first) {
  Locks& l = locks();
  std::unique_lock lock(l.mu);
  auto found = l.slots.find(id);
  if (found == l.slots.end()) {
    auto slot = std::make_unique<Slot>();
    slot->id = std::string(id);
    found = l.slots.emplace(std::string(id), std::move(slot)).first;
  }
  Slot* s = found->second.get();
  if (const auto it = find_held(s); it != held_here.end()) {
    first = false;
    ++it->count;
    return FilesLock(s);
  }
  if (l.held_off > 0) throw moving_refusal();
  held_here.reserve(held_here.size() + 1);  // nothing can fail once the lock is taken
  const std::string& job = current_job();
  if (s->held) {
    if (s->waiting.size() >= kMostWaiting) {
      std::string name = s->refused_as;
      lock.unlock();
      if (name.empty()) {
        log::info("instances", "refusing jobs of {}: {} wait for it already", text::to_valid_utf8(id),
                  kMostWaiting);
        name = shown_name(id);
        lock.lock();
        s->refused_as = name;
        lock.unlock();
      }
      throw too_many_waiting(name);
    }
    if (job.empty() && s->holder.empty()) {
      log::info("instances", "waiting for another job that changes the files of {}", text::to_valid_utf8(id));
    } else {
      log::info("instances", "waiting for another job that changes the files of {} ({} waits for {})",
                text::to_valid_utf8(id), named_or(job, "a job"), named_or(s->holder, "another job"));
    }
    Slot::Waiter me;
    me.job = job;
    s->waiting.push_back(&me);
    ++l.jobs;
    send_waits(*s);
    // Begun outside the lock, which the pool's new worker, if it starts one, need not wait for.
    lock.unlock();
    const BlockingWait blocking;
    lock.lock();
    // The job that lets go hands the instance over: held, with this job named as its holder.
    me.cv.wait(lock, [&] { return me.handed; });
  } else {
    ++l.jobs;
    s->holder = job;
    s->held = true;
  }
  first = true;
  held_here.push_back({s, 1});
  return FilesLock(s);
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

InstancesJob::InstancesJob(std::string_view instance) : instance_(instance) {
  Locks& l = locks();
  const std::lock_guard lock(l.mu);
  if (l.held_off > 0) throw moving_refusal();
  if (!instance_.empty()) l.working.insert(instance_);
  ++l.jobs;
}

InstancesJob::~InstancesJob() {
  Locks& l = locks();
  const std::lock_guard lock(l.mu);
  if (!instance_.empty()) l.working.erase(l.working.find(instance_));
  --l.jobs;
}

InstanceJobsHeldOff::InstanceJobsHeldOff() {
  Locks& l = locks();
  std::string busy;
  {
    const std::lock_guard lock(l.mu);
    if (l.jobs == 0) {
      ++l.held_off;  // a second move waits for the first (DataFolderMove)
      return;
    }
    for (const auto& [id, slot] : l.slots) {
      if (slot->held) {
        busy = id;
        break;
      }
    }
    if (busy.empty() && !l.working.empty()) busy = *l.working.begin();
  }
  std::string name = busy;
  try {
    if (!busy.empty()) {
      std::string named = load_instance(busy).name;
      if (!named.empty()) name = std::move(named);
    }
  } catch (...) {
    // Named by its id.
  }
  name = text::to_valid_utf8(name);
  if (name.empty()) {
    throw PlainError(
        tr("Právě se pracuje s instancemi (třeba import nebo nová instance). Přesuň data, až to skončí.",
           "A job is working on the instances (an import or a new instance, say). Move the data "
           "once it has finished."));
  }
  throw PlainError(tr(
      "Na instanci „" + name + "“ právě běží práce se soubory. Přesuň data, až skončí.",
      "A job is working on the files of the instance “" + name + "”. Move the data once it has finished."));
}

InstanceJobsHeldOff::~InstanceJobsHeldOff() {
  Locks& l = locks();
  const std::lock_guard lock(l.mu);
  --l.held_off;
}

}  // namespace cv::instances
