#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "support/test_support.hpp"

namespace cv {
namespace {

using namespace std::chrono;

TEST(Clock, ScopedSourcesReplaceOnlyTheirMembersAndNestBackToTheRealClock) {
  const auto real_before = system_clock::now();
  int slept = 0;
  {
    ScopedClock outer({.wall = [] { return system_clock::time_point(seconds(1'000)); }});
    EXPECT_EQ(unix_now(), 1'000);
    {
      ScopedClock inner({.sleep = [&](milliseconds d) { slept += int(d.count()); }});
      sleep_for(milliseconds(250));
      EXPECT_EQ(slept, 250);
      // The inner source has no wall time of its own: the real clock answers, not the outer one.
      EXPECT_GE(wall_now(), real_before);
    }
    EXPECT_EQ(unix_now(), 1'000);
    const auto m = monotonic_now();
    EXPECT_GE(monotonic_now(), m);
  }
  EXPECT_GE(wall_now(), real_before);
  EXPECT_EQ(slept, 250);
}

// A reader copies the installed source and calls the copy after letting go of the lock, so a task
// that logs as its test ends may call a test clock that is already gone.
TEST(Clock, ATestClocksSourceStillAnswersAfterTheClockIsGone) {
  auto clock = std::make_unique<test::TestClock>(1'000);
  int hooked = 0;
  clock->on_sleep = [&] { ++hooked; };
  const ClockSource copy = set_clock_source({});  // what the reader holds between copy and call
  set_clock_source(copy);
  clock.reset();
  copy.sleep(milliseconds(1'500));
  EXPECT_EQ(hooked, 0) << "the hook belongs to the clock and ended with it";
  EXPECT_EQ(copy.wall(), system_clock::time_point(milliseconds(1'001'500)));
  EXPECT_EQ(copy.monotonic(), steady_clock::time_point(milliseconds(1'001'500)));
}

}  // namespace
}  // namespace cv
