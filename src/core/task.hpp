#pragma once
// One handle for long work: a download list, a Java install, a data-folder move, a launch, a
// pack install, a clip export. The handle is a shared reference: the job and whoever controls it
// (the command that cancels, the download registry that pauses) hold copies of the same task.
//
//   Task task("move-data");                 // id = the page's progress key
//   task.progress("Moving data", 0, 1);     // the `progress` event {task, label, done, total}
//   auto n = task.run_blocking([&] { return copy_everything(); });  // blocking pool, rethrows
//   task.check_cancelled();                 // at a safe point: throws TaskCancelled
//   task.clear_progress();
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/runtime.hpp"
#include "platform/error.hpp"

namespace cv {

enum class TaskState : uint8_t { Running, Paused, Cancelled, Failed, Done };

// Thrown at a safe point of a cancelled task. Its text is "canceled", the answer a cancelled
// download has always given.
class TaskCancelled : public Error {
 public:
  TaskCancelled() : Error("canceled") {}
};

class Task {
 public:
  // A running task with the page's progress key `id` (an instance id, "move-data", ...).
  explicit Task(std::string id);

  const std::string& id() const;

  // Progress -----------------------------------------------------------------------------------
  // Sends the `progress` event {task: id, label, done, total} through emit_progress.
  void progress(std::string_view label, uint64_t done, uint64_t total) const;
  // Clears the page's progress entry: empty label, done 1, total 0.
  void clear_progress() const;

  // Byte counters, for lists counted in bytes (the download registry reads them). They are never
  // reset by the work: a retried file adds its bytes again, as the user saw them arrive.
  void add_bytes_done(uint64_t n) const;
  void set_bytes_total(uint64_t n) const;
  uint64_t bytes_done() const;
  uint64_t bytes_total() const;

  // Control ------------------------------------------------------------------------------------
  TaskState state() const;
  // Pause and resume apply to a running or paused task only; a finished one keeps its state.
  void pause() const;
  void resume() const;
  // Asks the work to stop at its next safe point; a task already done or failed stays so.
  void cancel() const;
  bool cancelled() const { return state() == TaskState::Cancelled; }
  bool paused() const { return state() == TaskState::Paused; }
  // Throws TaskCancelled when the task was cancelled.
  void check_cancelled() const;
  // Returns once the task is not paused, looking again every `poll` through the clock's sleep;
  // throws TaskCancelled when it is (or becomes) cancelled.
  void wait_while_paused(std::chrono::milliseconds poll) const;

  // The outcome, for whoever lists tasks: done, or failed with the error's text.
  void mark_done() const;
  void mark_failed(std::string error_text) const;
  std::optional<std::string> failure() const;

  // Runs `fn` on the blocking pool and waits for it, returning its result or rethrowing its
  // exception. Throws TaskCancelled, without starting it, when the task is cancelled already.
  // The wait itself lasts until `fn` returns (it may hold references into the caller's frame);
  // `fn` checks the handle at its own safe points.
  template <class F>
  auto run_blocking(F&& fn) const -> std::invoke_result_t<F&>;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

// The same wait without a task (no cancel check), for work that is not a long task of its own.
template <class F>
auto run_blocking_and_wait(F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  spawn_blocking([done, &fn] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        done->set_value();
      } else {
        done->set_value(fn());
      }
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return result.get();
}

template <class F>
auto Task::run_blocking(F&& fn) const -> std::invoke_result_t<F&> {
  check_cancelled();
  return run_blocking_and_wait(std::forward<F>(fn));
}

}  // namespace cv
