/*
 * Follows a task through its progress events, its state changes, a paused wait and work run
 * through run_blocking. Copies of a Task share one state, so whoever holds a copy can pause or
 * cancel the work. Cancelling reaches that work as a TaskCancelled exception.
 */
#include "core/task.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv {
namespace {

using namespace std::chrono_literals;

TEST(Task, ProgressEventsCarryTheTaskIdAndClearAsEmptyOneOfZero) {
  test::RecordingEvents events;
  const Task task("inst-1");
  task.progress("Downloading", 3, 10);
  task.clear_progress();
  auto got = events.named("progress");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(dump_compact(got[0].payload), R"({"task":"inst-1","label":"Downloading","done":3,"total":10})");
  EXPECT_EQ(dump_compact(got[1].payload), R"({"task":"inst-1","label":"","done":1,"total":0})");
}

TEST(Task, CopiesShareStateAndFinishedTasksKeepTheirOutcome) {
  struct Case {
    std::function<void(const Task&)> act;
    TaskState expected;
  };
  // Done, Failed and Cancelled are final: a cancel after mark_done leaves Done, and a resume after
  // cancel leaves Cancelled. Only Running and Paused change into each other.
  const std::vector<Case> cases = {
      {[](const Task&) {}, TaskState::Running},
      {[](const Task& t) { t.pause(); }, TaskState::Paused},
      {[](const Task& t) { t.pause(), t.resume(); }, TaskState::Running},
      {[](const Task& t) { t.pause(), t.cancel(); }, TaskState::Cancelled},
      {[](const Task& t) { t.cancel(), t.resume(); }, TaskState::Cancelled},
      {[](const Task& t) { t.mark_done(), t.cancel(); }, TaskState::Done},
      {[](const Task& t) { t.mark_failed("boom"), t.pause(); }, TaskState::Failed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Task job("t");
    const Task control = job;  // what the command that cancels holds
    // Acts through the copy while the next line reads the original, so a copy with a state of its
    // own would fail here.
    cases[i].act(control);
    EXPECT_EQ(job.state(), cases[i].expected) << i;
  }
  const Task failed("f");
  failed.mark_failed("download x: HTTP 404 Not Found");
  EXPECT_EQ(failed.failure(), "download x: HTTP 404 Not Found");
  EXPECT_EQ(Task("ok").failure(), std::nullopt);
}

TEST(Task, PausedWaitsThroughTheClockUntilResumedOrCancelled) {
  test::TestClock clock;
  const Task task("t");
  task.pause();
  // The hook runs inside the wait's own sleep, so one thread can both wait and resume. Resuming at
  // the second sleep ends the loop after exactly two sleeps of 200ms.
  clock.on_sleep = [&] {
    if (clock.sleeps().size() == 2) task.resume();
  };
  task.wait_while_paused(200ms);
  EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::chrono::milliseconds>{200ms, 200ms}));

  task.pause();
  // Cancelling during the sleep must make the wait throw; a plain return would let paused work
  // carry on.
  clock.on_sleep = [&] { task.cancel(); };
  EXPECT_THROW(task.wait_while_paused(200ms), TaskCancelled);
  EXPECT_EQ(test::error_text([&] { task.check_cancelled(); }), "canceled");
}

TEST(Task, RunBlockingReturnsRethrowsAndRefusesACancelledTask) {
  const Task task("t");
  EXPECT_EQ(task.run_blocking([] { return 42; }), 42);
  int side = 0;
  // `side` is captured by reference and read right after the call, which holds only because
  // run_blocking returns after the job has finished.
  task.run_blocking([&] { side = 7; });
  EXPECT_EQ(side, 7);
  EXPECT_EQ(test::error_text([&] { task.run_blocking([]() -> int { throw Error("disk full"); }); }),
            "disk full");

  // Cancelled before the call, the job must not even start, which `ran` shows.
  task.cancel();
  bool ran = false;
  EXPECT_THROW(task.run_blocking([&] { ran = true; }), TaskCancelled);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace cv
