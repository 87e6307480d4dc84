/*
 * Checks where progress and events go. Without a sink, progress is printed to standard output and
 * events are dropped; with one, the calls reach the sink and nothing is printed. The sink is
 * shared by the whole process, so a test must not leave its own behind.
 */
#include "core/events.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv {
namespace {

TEST(Events, ProgressWithoutAWindowPrintsOnlyFirstAndLast) {
  ASSERT_FALSE(has_app_handle());
  ::testing::internal::CaptureStdout();
  emit_progress("survival", "Libraries", 0, 3);
  emit_progress("survival", "Libraries", 1, 3);
  emit_progress("survival", "Libraries", 2, 3);
  emit_progress("survival", "Libraries", 3, 3);
  emit_progress("survival", "", 1, 0);  // the ending message
  // Zero of zero counts as a first step and is printed, with two spaces around the empty label.
  emit_progress("move-data", "", 0, 0);
  emit_event("game-log", OrderedJson{{"line", "x"}});  // no handle: dropped
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[survival] Libraries 0/3\n[survival] Libraries 3/3\n[move-data]  0/0\n");
}

TEST(Events, WithAWindowEveryCallIsSent) {
  cv::test::RecordingEvents rec;
  EXPECT_TRUE(has_app_handle());
  ::testing::internal::CaptureStdout();
  emit_progress("a", "Assets", 1, 3);
  // An identical call is sent again; nothing is merged on the way to the sink.
  emit_progress("a", "Assets", 1, 3);
  emit_progress("a", "", 1, 0);
  emit_event("low-disk", OrderedJson{{"free", 1}});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  auto progress = rec.named("progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].payload.dump(), R"({"task":"a","label":"Assets","done":1,"total":3})");
  EXPECT_EQ(progress[2].payload.dump(), R"({"task":"a","label":"","done":1,"total":0})");
  EXPECT_EQ(rec.named("low-disk").size(), 1u);
}

TEST(Events, AFailingSinkIsNotTheSendersProblem) {
  set_event_sink([](const std::string&, const OrderedJson&) { throw std::runtime_error("window gone"); });
  EXPECT_NO_THROW(emit_progress("t", "x", 1, 2));
  // Without this the throwing sink would stay in place for later tests.
  clear_event_sink();
  EXPECT_FALSE(has_app_handle());
}

}  // namespace
}  // namespace cv
