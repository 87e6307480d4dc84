#include "platform/clock.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace cv
