/*
 * Checks the callbacks that services() hands out: what the default entries answer, and how
 * ScopedServices swaps some of them until its scope ends.
 */
#include "core/services.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv {
namespace {

TEST(Services, StandInsKeepTheLauncherWorkingWithoutLaterModules) {
  // The recorder has to exist before emit_event runs, or the event would have no listener here.
  test::RecordingEvents events;
  const Services s = services();
  EXPECT_TRUE(s.instances.running_ids().empty());
  EXPECT_EQ(s.social.signed_in_uuid(), std::nullopt);
  EXPECT_FALSE(s.clips.recording_active());
  EXPECT_FALSE(s.social.sign_in);  // nothing to sign in to
  s.social.emit_event(OrderedJson{{"type", "signed-out"}});
  auto got = events.named("social-event");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(dump_compact(got[0].payload), R"({"type":"signed-out"})");
}

TEST(Services, ScopedReplacementsNestAndRestoreWhatTheyFound) {
  {
    ScopedServices outer(
        [](Services& s) { s.instances.running_ids = [] { return std::vector<std::string>{"a"}; }; });
    {
      ScopedServices inner(
          [](Services& s) { s.social.signed_in_uuid = [] { return std::optional<std::string>("u"); }; });
      // The inner scope changed only signed_in_uuid, so the outer replacement of running_ids still
      // shows through it.
      EXPECT_EQ(services().instances.running_ids(), std::vector<std::string>{"a"});
      EXPECT_EQ(services().social.signed_in_uuid(), "u");
    }
    // Leaving the inner scope puts back what it found, the outer state and not the defaults.
    EXPECT_EQ(services().social.signed_in_uuid(), std::nullopt);
    EXPECT_EQ(services().instances.running_ids(), std::vector<std::string>{"a"});
  }
  EXPECT_TRUE(services().instances.running_ids().empty());
}

}  // namespace
}  // namespace cv
