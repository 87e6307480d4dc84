/*
 * Keeps the state of one long job in a block that every copy of a handle shares, so a pause or
 * cancel through one copy is seen by the job holding another. State and byte counters are atomics;
 * the failure text sits behind the mutex. Nothing here interrupts running work: cancel only
 * changes the state, and the job notices when it calls check_cancelled or wait_while_paused.
 */
#include "core/task.hpp"

#include <mutex>

#include "core/events.hpp"
#include "platform/clock.hpp"

namespace cv {

struct Task::Shared {
  explicit Shared(std::string task_id) : id(std::move(task_id)) {}
  const std::string id;
  std::atomic<TaskState> state{TaskState::Running};
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> bytes_total{0};
  std::mutex mu;
  std::optional<std::string> failure;
};

namespace {

// Moves the state from one of `from` to `to`; other states are left as they are.
void transition(std::atomic<TaskState>& state, std::initializer_list<TaskState> from, TaskState to) {
  TaskState cur = state.load();
  for (;;) {
    bool allowed = false;
    for (TaskState f : from) allowed = allowed || cur == f;
    if (!allowed) return;
    // A failed exchange reloads cur with the state now stored, so the next round judges that state
    // afresh. If a cancel lands first, a racing mark_done finds Cancelled, which is not in its
    // list, and returns without effect.
    if (state.compare_exchange_weak(cur, to)) return;
  }
}

}  // namespace

Task::Task(std::string id) : s_(std::make_shared<Shared>(std::move(id))) {}

const std::string& Task::id() const { return s_->id; }

void Task::progress(std::string_view label, uint64_t done, uint64_t total) const {
  emit_progress(s_->id, std::string(label), done, total);
}

void Task::clear_progress() const { emit_progress(s_->id, "", 1, 0); }

void Task::add_bytes_done(uint64_t n) const { s_->bytes_done.fetch_add(n); }
void Task::set_bytes_total(uint64_t n) const { s_->bytes_total.store(n); }
uint64_t Task::bytes_done() const { return s_->bytes_done.load(); }
uint64_t Task::bytes_total() const { return s_->bytes_total.load(); }

TaskState Task::state() const { return s_->state.load(); }

void Task::pause() const { transition(s_->state, {TaskState::Running}, TaskState::Paused); }
void Task::resume() const { transition(s_->state, {TaskState::Paused}, TaskState::Running); }
void Task::cancel() const {
  transition(s_->state, {TaskState::Running, TaskState::Paused}, TaskState::Cancelled);
}

void Task::check_cancelled() const {
  if (cancelled()) throw TaskCancelled();
}

void Task::wait_while_paused(std::chrono::milliseconds poll) const {
  for (;;) {
    const TaskState s = state();
    if (s == TaskState::Cancelled) throw TaskCancelled();
    if (s != TaskState::Paused) return;
    sleep_for(poll);
  }
}

void Task::mark_done() const {
  transition(s_->state, {TaskState::Running, TaskState::Paused}, TaskState::Done);
}

void Task::mark_failed(std::string error_text) const {
  {
    // The text is stored before the state changes, so whoever sees Failed also finds the text.
    // After a cancel the text is kept too, while the state stays Cancelled.
    std::lock_guard lock(s_->mu);
    s_->failure = std::move(error_text);
  }
  transition(s_->state, {TaskState::Running, TaskState::Paused}, TaskState::Failed);
}

std::optional<std::string> Task::failure() const {
  std::lock_guard lock(s_->mu);
  return s_->failure;
}

}  // namespace cv
