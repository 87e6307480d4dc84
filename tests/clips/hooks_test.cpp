// The game hooks, the recorder commands and the clip hotkey.
#include "clips/mod/hooks.hpp"

#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "recorder_fixture.hpp"
#include "support/fake_app.hpp"
#include "support/log_lines.hpp"

namespace cv::clips {
namespace {

using namespace std::chrono_literals;

// A shell whose shortcut service refuses what the test says.
class ShortcutApp : public cv::test::FakeApp {
 public:
  std::string refuse;  // the service's error text, empty to accept
  bool taken = false;  // the refusal is another program holding the key
  std::vector<std::string> registered;
  std::vector<std::thread::id> threads;
  void register_shortcut(const std::string& a) override {
    // Noted before any refusal, so refused attempts are recorded too.
    threads.push_back(std::this_thread::get_id());
    // The two exception types let the caller tell a key held by another program from any other
    // cause, with the same text in both.
    if (!refuse.empty() && taken) throw shell::ShortcutTaken(refuse);
    if (!refuse.empty()) throw Error(refuse);
    registered.push_back(a);
  }
  void unregister_shortcuts() override { registered.clear(); }
};

class Hooks : public RecorderTest {
 protected:
  Hooks() {
    register_recorder_commands(registry);
    real_sleep_cap = 20ms;
  }
  // Gives the reply as JSON text, so a command without a result answers "null".
  std::string call(const std::string& name, const Json& args = Json::object()) {
    return cv::test::call_command(registry, name, args);
  }
  CommandRegistry registry;
};

TEST_F(Hooks, GamesSwitchTheBufferOnAndTheLastExitPausesIt) {
  // Starting a game only lifts the pause; the recorder process itself is started separately,
  // below.
  set_clips_game("First");
  EXPECT_FALSE(state->recorder->paused.load());
  start_and_settle();  // what the supervisor would do
  set_clips_game("Second");
  EXPECT_EQ(current_clip_label(), "Second");
  // Two games were counted, so this exit takes the count from 2 to 1 and the recorder keeps
  // running. The next one reaches 0, pauses it, ends the process and puts the label back to
  // "Desktop".
  on_game_exit_clips();
  EXPECT_TRUE(state->recorder->process.has_value()) << "one game still runs";
  on_game_exit_clips();
  EXPECT_TRUE(state->recorder->paused.load());
  EXPECT_FALSE(state->recorder->process.has_value());
  EXPECT_EQ(clips_status_snapshot(*state->recorder).state, "paused");
  EXPECT_EQ(current_clip_label(), "Desktop");
  on_game_exit_clips();
  EXPECT_EQ(state->games_running.load(), 0u) << "an exit with no game counted stays at 0";
}

TEST_F(Hooks, AGameWithTheBufferDisabledIsCountedButNotRecorded) {
  set([](ClipsSettings& s) { s.enabled = false; });
  set_clips_game("Game");
  EXPECT_TRUE(state->recorder->paused.load());
  EXPECT_EQ(state->games_running.load(), 1u);
  // The switch on the page lifts the pause even though the setting is off; the setting only keeps
  // a starting game from doing so.
  EXPECT_EQ(call("clips_set_recording", {{"on", true}}), "null");
  EXPECT_FALSE(state->recorder->paused.load());
}

TEST_F(Hooks, SwitchingRecordingOffStopsTheRecorderOffThePagesThread) {
  state->recorder->paused.store(false);
  start_and_settle();
  EXPECT_EQ(call("clips_set_recording", {{"on", false}}), "null");
  // The flag changes before the command returns, while the process is stopped on another thread,
  // so the state has to be waited for.
  EXPECT_TRUE(state->recorder->paused.load());
  ASSERT_TRUE(
      cv::test::eventually([&] { return clips_status_snapshot(*state->recorder).state == "paused"; }));
  // Looked at only after the status says paused, since right after the command the process may
  // still be there.
  EXPECT_FALSE(state->recorder->process.has_value());
}

TEST_F(Hooks, StatusRightAfterStartUp) {
  // The whole text is compared, so a renamed, missing or reordered key fails. The path of ffmpeg
  // depends on the machine and is therefore looked up the same way; the test needs one to be
  // installed.
  EXPECT_EQ(
      call("clips_status"),
      R"({"state":"paused","error":null,"bufferBytes":0,"bufferSecs":0.0,"ffmpeg":")" +
          find_ffmpeg("")->string() +
          R"(","ffmpegError":null,"hotkeyError":null,"gameRunning":false,"platform":"linux","recorderMissing":false})");
  EXPECT_EQ(call("clips_log"), "[]");
  // With no state installed the command must answer an error instead of following a null pointer.
  // The state is put back afterwards for whatever the fixture still does with it.
  install_clips_state(nullptr);
  EXPECT_THAT(call("clips_status"), ::testing::HasSubstr("state not managed"));
  install_clips_state(state);
}

TEST_F(Hooks, StoppingOnExitEndsTheRecorderAndTheSupervisor) {
  start_and_settle();
  stop_recorder_on_exit();
  EXPECT_TRUE(state->recorder->exiting.load());
  EXPECT_FALSE(state->recorder->process.has_value());
}

TEST_F(Hooks, AShortcutPressSavesAndAReleaseDoesNot) {
  // Only the press counts: if the release saved as well, one stroke of the key would ask for two
  // clips.
  on_clip_shortcut("F8", KeyState::Released);
  EXPECT_TRUE(events.named("clips-toast").empty());
  on_clip_shortcut("F8", KeyState::Pressed);
  // A refusal is shown as a toast too, so one toast proves that the press reached the save.
  EXPECT_EQ(events.named("clips-toast").size(), 1u) << "the paused recorder refuses the press";
}

class Hotkey : public Hooks {
 protected:
  Hotkey() { set_clips_shell(&app); }
  // The shell pointer refers to a member of this fixture, so it has to be cleared before that
  // member is destroyed.
  ~Hotkey() override { set_clips_shell(nullptr); }
  ShortcutApp app;
};

// Only a key another program holds is blamed on the older clips application; any other cause (a
// key with no key code on this keyboard, a text that does not parse, no X11 display) is named alone.
TEST_F(Hotkey, ARefusedKeyGivesTheMessageInTheUsersLanguageAndIsReported) {
  // Each case pairs the service's refusal with the full message expected: the user's language
  // picks the wording, and taken decides whether the question about the old application is added.
  struct Case {
    const char* language;
    const char* hotkey;
    bool taken;
    const char* refuse;
    std::string message;
  } cases[] = {
      {"en", "F8", true, "shortcut F8 is already taken by another application",
       "Cannot register the F8 key (is the old Corvane Clips app still running?): shortcut F8 is already "
       "taken by another application"},
      {"cs", "F8", true, "shortcut F8 is already taken by another application",
       "Klávesu F8 nejde zaregistrovat (nemáš zapnutý starý Corvane Clips?): shortcut F8 is already taken by "
       "another application"},
      {"en", "F35", false, "shortcut F35 has no key on this keyboard",
       "Cannot register the F35 key: shortcut F35 has no key on this keyboard"},
      {"cs", "Ctrl+Nope", false, "shortcut Ctrl+Nope has an unknown modifier Nope",
       "Klávesu Ctrl+Nope nejde zaregistrovat: shortcut Ctrl+Nope has an unknown modifier Nope"},
      {"en", "F9", false, "global shortcuts need an X11 display",
       "Cannot register the F9 key: global shortcuts need an X11 display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cv::test::write_text(home.root() / "config" / "CorvaneClient" / "settings.json",
                         std::string(R"({"language": ")") + c.language + "\"}");
    // The settings are kept in memory once read; dropping them makes the language just written to
    // the file count.
    cv::reset_settings_for_tests();
    // Makes a key active first, so the empty list checked below shows that a refused change also
    // gives up the key before it.
    ASSERT_EQ(register_clips_hotkey("F7"), std::nullopt);
    // Starts to collect after F7 was registered, so exactly one warning is expected, the refusal's
    // own.
    cv::test::LogLines log;
    app.refuse = c.refuse;
    app.taken = c.taken;
    EXPECT_EQ(register_clips_hotkey(c.hotkey), c.message);
    EXPECT_TRUE(app.registered.empty()) << "no shortcut is left active";
    EXPECT_THAT(log.messages("WARN", "clips"), ::testing::ElementsAre(c.message));
    EXPECT_THAT(call("clips_status"), ::testing::HasSubstr("\"hotkeyError\":\"" + c.message + "\""));
    // Accepts again, because the next pass begins by registering F7 and must succeed.
    app.refuse.clear();
  }

  // A later success clears the stored error, so the page stops showing it.
  EXPECT_EQ(register_clips_hotkey("F9"), std::nullopt);
  EXPECT_EQ(app.registered, std::vector<std::string>{"F9"});
  EXPECT_THAT(call("clips_status"), ::testing::HasSubstr(R"("hotkeyError":null)"));
}

// A stored typing key without Ctrl, Alt or Super (from an older version, or written by hand) is
// never grabbed, and the report names that rule rather than another program holding the key.
TEST_F(Hotkey, ATypingKeyWithoutCtrlAltOrSuperIsNotRegisteredAndIsReported) {
  for (const char* key : {"a", "enter", "space", "Shift+A", "Shift+1", "Shift+Tab", "Shift+Numpad1"}) {
    SCOPED_TRACE(key);
    // An accepted key is set before each refused one, so the check for an empty list means
    // something on every pass.
    ASSERT_EQ(register_clips_hotkey("F8"), std::nullopt);
    EXPECT_EQ(register_clips_hotkey(key), "Cannot register the " + std::string(key) +
                                              " key: a key that types text or moves focus needs Ctrl, Alt or "
                                              "Super (Shift may join them)");
    EXPECT_TRUE(app.registered.empty()) << "neither the key nor the one before is left active";
    EXPECT_THAT(call("clips_status"),
                ::testing::HasSubstr("\"hotkeyError\":\"Cannot register the " + std::string(key) + " key: "));
  }
  // Shift alone is enough for F8, which types nothing, and it may join Ctrl or Alt for the keys
  // that do type.
  for (const char* fine : {"Ctrl+A", "Shift+F8", "Ctrl+Shift+1", "Alt+Shift+Tab"}) {
    EXPECT_EQ(register_clips_hotkey(fine), std::nullopt) << fine;
    // Only the newest key is in the list, so each registration replaces the one before.
    EXPECT_EQ(app.registered, std::vector<std::string>{fine});
  }
}

TEST_F(Hotkey, IsRegisteredOnTheMainThreadWhenAskedFromAnother) {
  // The caller waits on its own thread until the main thread has done the work, so this thread
  // must run the posts before it asks for the result; the other way round would hang.
  auto asked = std::async(std::launch::async, [] { return register_clips_hotkey("F8"); });
  ASSERT_TRUE(cv::test::eventually([&] { return app.has_posted(); }));
  EXPECT_TRUE(app.threads.empty()) << "nothing registers before the main thread runs it";
  app.run_posted();
  EXPECT_EQ(asked.get(), std::nullopt);
  // Compared with the test's own thread, which plays the main thread because it runs the posts.
  EXPECT_EQ(app.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(app.registered, std::vector<std::string>{"F8"});
}

// The application handle takes posts from any thread while the test runs them on its own.
TEST(FakeAppPosts, FromManyThreadsAreAllKept) {
  cv::test::FakeApp app;
  std::atomic<int> ran{0};
  // Counts the threads still posting, so the loop below keeps running posts while others are being
  // added.
  std::atomic<int> posting{8};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) app.post([&] { ++ran; });
      --posting;
    });
  while (posting > 0) app.run_posted();
  for (auto& t : threads) t.join();
  // Picks up posts that arrived after the loop's last pass; only after the joins can no more come.
  // The total must be 8 times 2000, or 16000.
  app.run_posted();
  EXPECT_EQ(ran.load(), 8 * 2000);
}

TEST_F(Hooks, ANotificationHasEndedWhenTheWaitForItReturns) {
  // notify-send runs only once the test says so, well after show_clip_notification returned.
  stub("notify-send",
       "while [ ! -e \"$(dirname \"$0\")/../go\" ]; do sleep 0.01; done\n"
       "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/../notify\"");
  // Returns while the stub is still waiting for the file "go", so at this point no line can have
  // been written.
  show_clip_notification({"saved", "Clip saved", "Survival"});
  cv::test::write_text(tools / "go", "");
  // Had this returned too early, the file would still hold no line when it is read below.
  wait_for_notifications();
  ASSERT_EQ(lines_of("notify").size(), 1u);
  // Only the end is compared, since options for notify-send may stand before the title and the
  // text.
  EXPECT_THAT(lines_of("notify")[0], ::testing::EndsWith("Clip saved Survival"));
}

TEST_F(Hooks, TheServicesSeamReachesTheRealHooks) {
  // Starts from services that do nothing of this test's own; the next line fills in the real ones,
  // which are then reached through the table instead of by direct calls.
  cv::ScopedServices real([](Services&) {});
  register_services();
  const Services s = services();
  s.clips.set_game("Seam");
  EXPECT_EQ(state->games_running.load(), 1u);
  EXPECT_TRUE(s.clips.recording_active() == has_app_handle());
  cv::test::FakeApp app;
  s.clips.request_save(app, true);  // "--save-clip" from a second start
  // The recorder has no process here, so the request ends in a toast, as a press of the hotkey
  // does.
  EXPECT_EQ(events.named("clips-toast").size(), 1u);
  s.clips.on_game_exit();
  EXPECT_EQ(state->games_running.load(), 0u);

  const auto clip = home.root() / "Clips" / "Seam" / "a.mp4";
  cv::test::write_text(clip, "clip");
  cv::test::write_text(home.root() / "notes.mp4", "not a clip of the library");
  // An opened clip gives a file descriptor, 0 or above; a refusal gives a negative number.
  EXPECT_GE(s.clips.open_library_clip(clip.string()).get(), 0);
  // The text of this path starts with the library's folder, but the ".." leads out of it, so
  // comparing the beginnings of paths would not be enough.
  EXPECT_LT(s.clips.open_library_clip((home.root() / "Clips" / ".." / "notes.mp4").string()).get(), 0);
  // The link has an ordinary path inside the library yet is the same file as the one outside,
  // which no check of the path alone can see. It has to be refused all the same.
  std::filesystem::create_hard_link(home.root() / "notes.mp4", home.root() / "Clips" / "hard-notes.mp4");
  EXPECT_LT(s.clips.open_library_clip((home.root() / "Clips" / "hard-notes.mp4").string()).get(), 0);
}

}  // namespace
}  // namespace cv::clips
