// The set-up hooks: second starts, the main window's close decision and the set-up step.
#include "lib/setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "clips/mod/hooks.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "lib/app_handle.hpp"
#include "logger/log.hpp"
#include "settings/settings.hpp"
#include "support/fake_app.hpp"
#include "support/log_lines.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

using test::FakeApp;

TEST(SecondStart, SaveClipWinsAndLeavesTheWindowAlone) {
  std::vector<std::string> lines;
  log::set_capture([&](const std::string& l) { lines.push_back(l); });
  FakeApp app;
  on_second_instance(app, {"/usr/bin/corvane-client", "--other", "--save-clip"}, "/tmp");
  log::set_capture(nullptr);
  EXPECT_TRUE(app.calls.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("clip save requested (notify true)"), std::string::npos);
}

TEST(SecondStart, BringsTheMainWindowForwardInOrder) {
  FakeApp app;
  on_second_instance(app, {"/usr/bin/corvane-client"}, "/");
  EXPECT_EQ(app.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

  FakeApp none;
  none.windows.clear();
  on_second_instance(none, {"/usr/bin/corvane-client", "--save-clipx"}, "/");
  EXPECT_TRUE(none.calls.empty());
}

struct CloseCase {
  bool clips;
  std::optional<std::string> social;
  std::vector<std::string> running;
  MainClose expected;
  std::vector<std::string> asked;
};

class MainCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(MainCloseTest, DecidesAndAsksOnlyWhatItNeeds) {
  const auto& c = GetParam();
  std::vector<std::string> asked;
  ScopedServices queries([&](Services& s) {
    s.clips.recording_active = [&] {
      asked.push_back("clips");
      return c.clips;
    };
    s.social.signed_in_uuid = [&] {
      asked.push_back("social");
      return c.social;
    };
    s.instances.running_ids = [&] {
      asked.push_back("games");
      return c.running;
    };
  });
  EXPECT_EQ(decide_main_close(), c.expected);
  EXPECT_EQ(asked, c.asked);

  FakeApp app;
  bool refused = handle_main_close(app);
  EXPECT_EQ(refused, c.expected == MainClose::Hide);
  EXPECT_EQ(app.calls, c.expected == MainClose::Hide ? std::vector<std::string>{"hide main"}
                                                     : std::vector<std::string>{"exit 0"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainCloseTest,
    ::testing::Values(
        // Clip buffer off, no social session: ends even while a game runs.
        CloseCase{false, std::nullopt, {"a"}, MainClose::Exit, {"clips", "social"}},
        CloseCase{false, std::string("uuid"), {"a"}, MainClose::Hide, {"clips", "social", "games"}},
        CloseCase{false, std::string("uuid"), {}, MainClose::Exit, {"clips", "social", "games"}},
        CloseCase{true, std::nullopt, {"a", "b"}, MainClose::Hide, {"clips", "games"}},
        CloseCase{true, std::nullopt, {}, MainClose::Exit, {"clips", "games"}}));

TEST(RunEvents, OnlyTheMainWindowsCloseIsHandled) {
  FakeApp app;
  EXPECT_FALSE(on_run_event(app, shell::RunEvent::CloseRequested, "logs"));
  EXPECT_FALSE(on_run_event(app, shell::RunEvent::CloseRequested, "Main"));
  EXPECT_FALSE(on_run_event(app, shell::RunEvent::Exit, ""));
  EXPECT_TRUE(app.calls.empty());
  // With the stand-ins (no clip buffer, no social session) the main window's close exits.
  EXPECT_FALSE(on_run_event(app, shell::RunEvent::CloseRequested, "main"));
  EXPECT_EQ(app.calls, std::vector<std::string>{"exit 0"});
}

TEST(SetupStep, StoresTheHandleOnceAndCreatesTheInstancesFolder) {
  test::IsolatedHome home;
  auto& app = test::shared_app();
  bool first = app_handle() == nullptr;
  std::vector<std::string> lines;
  {
    test::LogLines logs;  // the start-up's tasks may log from their threads meanwhile
    setup_app(app);
    lines = logs.lines();
  }
  EXPECT_EQ(app_handle(), &app);
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "instances"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("DEBUG corvane_client_lib] window ready, resources in Some(\"/opt/corvane\")"),
            std::string::npos)
      << lines[0];

  FakeApp second;
  store_app_handle(&second);
  EXPECT_EQ(app_handle(), &app);
  if (first) {
    // Events now reach the application handle.
    emit_event("progress", OrderedJson{{"task", "t"}});
    ASSERT_FALSE(app.calls.empty());
    EXPECT_EQ(app.calls.back(), "emit progress {\"task\":\"t\"}");
    clear_event_sink();
  }
}

// A clip thread that cannot be made stops start-up: its message over the system's error on standard
// error, and exit code 101.
TEST(SetupStep, AClipThreadThatCannotBeMadeStopsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without this one's threads
  struct Case {
    int refused;  // the refused thread: 1 the recorder supervisor, 2 thumbnails, 3 the self-test
    const char* message;
  } cases[] = {{1, "spawn gsr supervisor"}, {2, "thumbs thread"}, {3, "failed to spawn thread"}};
  // The child process runs this body again and ends without cleaning up: it works in the parent's
  // home (XDG folders and HOME inherited), which the parent removes.
  const char* parent_home = std::getenv("CV_TEST_PARENT_HOME");
  std::optional<test::IsolatedHome> own;
  if (!parent_home) own.emplace();
  const std::string root = parent_home ? parent_home : own->root().string();
  test::ScopedEnv pass("CV_TEST_PARENT_HOME", root), user_home("HOME", root);
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          test::ScopedEnv selftest("CV_CLIPS_TEST", "");
          int made = 0;
          ScopedServices clips([&](Services& s) {
            s.clips.start = [&](shell::App& app) {
              clips::start_clips(app, [&](std::function<void()>) {
                if (++made == c.refused) throw std::system_error(EAGAIN, std::generic_category());
                return std::thread([] {});  // the body is not needed here
              });
            };
          });
          FakeApp app;
          setup_app(app);
          std::fputs("start-up went on\n", stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(101),
        ::testing::HasSubstr(std::string(c.message) + ": Resource temporarily unavailable (os error 11)\n"))
        << c.message;
  }
}

}  // namespace
}  // namespace cv
