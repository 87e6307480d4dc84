// The recorder supervisor with the stand-in recorder: its command line, the stop, a recorder that
// dies and the back-off before it starts again.
#include "clips/gsr/supervisor.hpp"

#include <gmock/gmock.h>
#include <signal.h>

#include "recorder_fixture.hpp"

namespace cv::clips {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One row of the table: edit changes the default settings, and the remaining fields say what the
// command line must then hold. The members with initialisers come last so that a row can leave
// them out when it does not touch them.
struct CommandCase {
  const char* what;
  std::function<void(ClipsSettings&)> edit;
  std::vector<std::string> expected;  // between "-cursor" value and "-o"
  std::string target = "screen";
  std::string quality = "very_high";
  std::string cursor = "yes";
};

TEST(RecorderArguments, FollowTheSettings) {
  const std::vector<std::string> targets = {"DP-1", "HDMI-A-1"};
  // With two sources the first track is a mix, joined by "|", and each source follows as a track
  // of its own. With one source there is nothing to mix and a single -a remains.
  const std::vector<CommandCase> cases = {
      {"defaults: both audio sources mixed, then each",
       [](ClipsSettings&) {},
       {"-a", "default_output|default_input", "-a", "default_output", "-a", "default_input"},
       "DP-1"},
      {"game audio only, own device",
       [](ClipsSettings& s) {
         s.mic = false;
         s.gameDevice = "out.monitor";
       },
       {"-a", "out.monitor"},
       "DP-1"},
      {"microphone only, own device",
       [](ClipsSettings& s) {
         s.gameAudio = false;
         s.micDevice = "yeti";
       },
       {"-a", "yeti"},
       "DP-1"},
      {"no audio",
       [](ClipsSettings& s) {
         s.gameAudio = false;
         s.mic = false;
       },
       {},
       "DP-1"},
      {"second monitor, high quality, no cursor",
       [](ClipsSettings& s) {
         s.monitor = 1;
         s.quality = "high";
         s.drawMouse = false;
         s.gameAudio = s.mic = false;
       },
       {},
       "HDMI-A-1",
       "ultra",
       "no"},
      {"monitor past the list, small files",
       [](ClipsSettings& s) {
         // The list has two entries, so index 2 is one past its end and the target falls back to
         // "screen" instead of failing.
         s.monitor = 2;
         s.quality = "small";
         s.gameAudio = s.mic = false;
       },
       {},
       "screen",
       "high"},
  };
  for (const auto& c : cases) {
    // Every case starts from fresh settings with values other than the defaults for fps and
    // buffer, so 120 after -f and 30 after -r prove that the settings are passed on.
    ClipsSettings s;
    s.clipsDir = "/v/Clips";
    s.fps = 120;
    s.bufferSecs = 30;
    c.edit(s);
    std::vector<std::string> want = {"-w", c.target,  "-f", "120", "-c",      "mp4",
                                     "-q", c.quality, "-r", "30",  "-cursor", c.cursor};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    want.insert(want.end(), {"-o", "/v/Clips/.replay"});
    EXPECT_EQ(recorder_arguments(s, targets), want) << c.what;
  }
  ClipsSettings none;
  none.gameAudio = none.mic = false;
  // Element 1 is the value after -w. The default monitor index 0 is already past the end of an
  // empty list.
  EXPECT_EQ(recorder_arguments(none, {})[1], "screen") << "an empty capture list records the screen";
}

class Supervisor : public RecorderTest {};

TEST_F(Supervisor, StartsTheRecorderWithTheListedTargetAndLogsTheCommand) {
  set([](ClipsSettings& s) {
    s.monitor = 1;
    s.gameDevice = "sink.monitor";
  });
  start_and_settle();
  const auto all = recorder_runs();
  ASSERT_EQ(all.size(), 1u);
  const std::string replay = (clips() / ".replay").string();
  // Monitor 1 picks the second listed target. The device set for the game replaces default_output
  // both in the mix and in its own track, while the microphone keeps its default.
  EXPECT_THAT(all[0], ElementsAreArray({"-w",      "HDMI-A-1",
                                        "-f",      "60",
                                        "-c",      "mp4",
                                        "-q",      "very_high",
                                        "-r",      "60",
                                        "-cursor", "yes",
                                        "-a",      "sink.monitor|default_input",
                                        "-a",      "sink.monitor",
                                        "-a",      "default_input",
                                        "-o",      replay.c_str()}));
  EXPECT_TRUE(stdfs::is_directory(replay));
  const auto log = recorder_log_lines(*state->recorder);
  ASSERT_FALSE(log.empty());
  EXPECT_THAT(log[0], ::testing::MatchesRegex(
                          "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] start: \".*gpu-screen-recorder\" \"-w\" "
                          "\"HDMI-A-1\" .* \"-o\" \".*/Clips/.replay\""));
  EXPECT_EQ(events.named("clips-status").at(0).payload.dump(), R"({"state":"starting","error":null})");
}

TEST_F(Supervisor, StopEndsARecorderBySigintWithoutWaitingOutTheBound) {
  start_and_settle();
  const pid_t pid = state->recorder->process->pid;
  // Starting the recorder may sleep too, so only the sleeps added from here on count as part of
  // the stop.
  const size_t before = clock.sleeps_ms().size();
  stop_recorder(*state->recorder);
  EXPECT_FALSE(state->recorder->process.has_value());
  EXPECT_LT(clock.sleeps_ms().size() - before, 30u);
  // Signal 0 only asks whether the process exists. One that has ended but was not reaped still
  // counts as existing, so a failure here shows that the stop also collected it.
  EXPECT_NE(::kill(pid, 0), 0) << "the recorder has ended and was reaped";
  // The recorder's last output can reach the log after the stop has returned, hence the polling.
  EXPECT_TRUE(cv::test::eventually([&] {
    for (const auto& l : recorder_log_lines(*state->recorder))
      if (l.find("stopping") != std::string::npos) return true;
    return false;
  })) << "it ended through its own SIGINT handling";
}

TEST_F(Supervisor, StopKillsARecorderThatIgnoresSigintAfterThirtyChecks) {
  recorder.set("SIGINT", "ignore");
  real_sleep_cap = 10ms;
  start_and_settle();
  const pid_t pid = state->recorder->process->pid;
  const size_t before = clock.sleeps_ms().size();
  stop_recorder(*state->recorder);
  const auto sleeps = clock.sleeps_ms();
  // Takes just the sleeps made by the stop: exactly 30 checks of 100 ms, about 3 s on the test
  // clock, before SIGKILL is used.
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(sleeps.begin() + static_cast<long>(before), sleeps.end()),
            std::vector<std::chrono::milliseconds>(30, 100ms));
  EXPECT_NE(::kill(pid, 0), 0) << "SIGKILL ended it and it was reaped";
}

// Each sleep of the supervisor first lets a started recorder run to its end and its output reach
// the log, so that every poll finds the dead recorder.
class DyingRecorder : public RecorderTest {
 protected:
  DyingRecorder() {
    recorder.set("FAIL", "1");
    // The order matters: the recorder is dead and logged first, then the number of starts decides
    // whether the loop should end, and a test's own hook runs last. The clock has already recorded
    // the current sleep, so back() is its length.
    clock.on_sleep = [this] {
      await_death();
      if (recorder_runs().size() >= starts_wanted) state->recorder->exiting.store(true);
      if (also) also(clock.sleeps_ms().back());
    };
  }
  // Waits for the current recorder to die without reaping it. If process_mu is taken or no
  // recorder is running it returns at once, so the hook cannot block the sleep it runs in.
  void await_death() {
    std::unique_lock lock(state->recorder->process_mu, std::try_to_lock);
    if (!lock.owns_lock() || !state->recorder->process) return;
    // WNOWAIT leaves the dead child to be collected later, so the supervisor still gets the exit
    // status it puts into its error text.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(state->recorder->process->pid), &info, WEXITED | WNOWAIT);
    lock.unlock();
    // The process can be dead before its output has been read. Waiting for its closing line keeps
    // the error text, which quotes the end of the log, the same on each run.
    cv::test::eventually([&] {
      const auto log = recorder_log_lines(*state->recorder);
      return !log.empty() && log.back().find("GPU driver") != std::string::npos;
    });
  }
  // The supervisor is told to exit once this many recorders have been started; without it the
  // restarts would go on.
  size_t starts_wanted = 3;
  std::function<void(std::chrono::milliseconds)> also;
};

// Traced by sleeps: 500 starts the first recorder, 500 finds it dead, 500 leads to the 5000
// back-off and the second start. Then 500 finds that one dead, 500 leads to 10000 and the third
// start, and the exit is set during the last 500.
TEST_F(DyingRecorder, ShowsItsLastLinesAndStartsAgainAfterAGrowingPause) {
  state->recorder->paused.store(false);
  gsr_supervisor(state->recorder);

  const auto sleeps = clock.sleeps_ms();
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{500ms, 500ms, 500ms, 5000ms, 500ms, 500ms,
                                                            10000ms, 500ms}))
      << "a poll starts it, the next finds it dead; each new start waits 5 s more";
  std::vector<std::string> states;
  for (const auto& e : events.named("clips-status")) states.push_back(e.payload["state"]);
  // The third start has no "error" after it, because the exit is set before the supervisor gets to
  // judge that recorder.
  EXPECT_THAT(states, ElementsAre("starting", "error", "starting", "error", "starting"));
  const auto error = events.named("clips-status").at(1).payload["error"].get<std::string>();
  // The text holds the exit status and then the last three log lines, joined by " | ".
  EXPECT_THAT(
      error,
      ::testing::MatchesRegex(
          "gpu-screen-recorder exited \\(exit status: 1\\): [0-9:]+ gsr error: make sure the monitor .* "
          "\\| [0-9:]+ gsr error: failed to open the capture target.* \\| [0-9:]+ gsr info: capturing .*"));
}

TEST_F(DyingRecorder, APauseDuringTheBackOffStartsNoRecorder) {
  also = [this](std::chrono::milliseconds asked) {
    // The pause falls inside the back-off sleep, so the supervisor has to look at paused again
    // after waking and not only before it sleeps.
    if (asked == 5000ms) state->recorder->paused.store(true);
    // Only one recorder is started, so starts_wanted is not reached and the loop needs this end.
    // The back-off is the fourth sleep and the exit comes at the ninth, which leaves five more
    // sleeps in which a wrong start would show.
    if (clock.sleeps_ms().size() > 8) state->recorder->exiting.store(true);
  };
  state->recorder->paused.store(false);
  gsr_supervisor(state->recorder);
  EXPECT_EQ(recorder_runs().size(), 1u) << "no start after the paused back-off";
  EXPECT_THAT(clock.sleeps_ms(), ::testing::Contains(5000ms));
}

TEST_F(Supervisor, StartsNoRecorderOnceTheLauncherIsEnding) {
  state->recorder->paused.store(false);
  state->recorder->exiting.store(false);
  // The flag is still false when the loop begins and changes only during a sleep, so the test
  // passes only if it is checked again between waking and starting.
  clock.on_sleep = [this] { state->recorder->exiting.store(true); };  // the exit comes during a poll
  gsr_supervisor(state->recorder);
  EXPECT_TRUE(events.named("clips-status").empty()) << "no start was even begun";
  EXPECT_TRUE(recorder_log_lines(*state->recorder).empty());
  EXPECT_FALSE(state->recorder->process.has_value());
}

TEST_F(Supervisor, ARecorderThatLivesPastOneAndAHalfSecondsIsRecording) {
  state->recorder->paused.store(false);
  clock.on_sleep = [this] {
    // The test clock runs ahead of real time, so a short real pause gives the recorder process a
    // chance to run between polls.
    std::this_thread::sleep_for(20ms);
    if (clips_status_snapshot(*state->recorder).state == "recording") state->recorder->exiting.store(true);
  };
  gsr_supervisor(state->recorder);
  std::vector<std::string> states;
  for (const auto& e : events.named("clips-status")) states.push_back(e.payload["state"]);
  EXPECT_THAT(states, ElementsAre("starting", "recording"));
  // "recording" is reached only after 1.5 s of life, so the buffer must hold more than that; the
  // upper bound is the default buffer length of 60 s.
  EXPECT_GT(recorder_buffer_stats(*state->recorder), 1.5);
  EXPECT_LE(recorder_buffer_stats(*state->recorder), 60.0);
}

}  // namespace
}  // namespace cv::clips
