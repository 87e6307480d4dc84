// Saving a clip with the stand-in recorder: the replay it prints or the one found in the replay
// folder, a printed path outside the folder, the clip's name and folder, the refusals, and the
// notifications.
#include <gmock/gmock.h>

#include "clips/gsr/replay_file.hpp"
#include "clips/gsr/save_worker.hpp"
#include "clips/mod/hooks.hpp"
#include "clips/mod/notify.hpp"
#include "recorder_fixture.hpp"
#include "support/log_lines.hpp"

namespace cv::clips {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// The label is built by dropping characters, not by replacing them: slashes, colons, quotes, angle
// brackets, control characters and the like vanish, then spaces and dots are trimmed from both
// ends in whatever mix they come. "../../etc" thus loses its slashes, then its leading dots, and
// ends as "etc". Desktop steps in when nothing is left, as with " / : ".
TEST(ClipLabel, IsOneFileNameComponentWithDesktopAsTheFallback) {
  // The last entry spells the letter e as \x65, because a plain e after \x8d would be read as one
  // more digit of that hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Survival 1.21", "Survival 1.21"},
      {"  My/World: \"best\" <v2>?* ", "MyWorld best v2"},
      {"a\\b|c", "abc"},
      {"tab\there\x01", "tabhere"},
      {"..", "Desktop"},
      {"../../etc", "etc"},
      {"Name... ", "Name"},
      {".hidden", "hidden"},
      {". .x", "x"},
      {"a. .", "a"},
      {" . . . ", "Desktop"},
      {"", "Desktop"},
      {" / : ", "Desktop"},
      {"Hra \xc4\x8d\x65sky", "Hra \xc4\x8d\x65sky"},
  };
  for (const auto& [game, label] : cases) EXPECT_EQ(clip_label(game), label) << game;
}

// An accepted path comes back in canonical form, which the caller can use directly; a refused one
// gives nullopt and no exception, even when the file does not exist.
TEST(ReportedPath, IsUsedOnlyForARegularFileInsideTheReplayFolder) {
  cv::test::TempDir dir;
  const auto replay = dir / ".replay";
  stdfs::create_directories(replay / "sub");
  cv::test::write_text(replay / "r.mp4", "x");
  cv::test::write_text(dir / "outside.mp4", "x");
  stdfs::create_directory(replay / "folder.mp4");
  stdfs::create_symlink(dir / "outside.mp4", replay / "link.mp4");
  EXPECT_EQ(accept_reported_path(replay, (replay / "r.mp4").string()), stdfs::canonical(replay / "r.mp4"));
  // A path that goes through ".." but ends inside the folder is accepted, so the check has to
  // judge the resolved path and not the spelling.
  EXPECT_EQ(accept_reported_path(replay, (replay / "sub" / ".." / "r.mp4").string()),
            stdfs::canonical(replay / "r.mp4"));
  // Two of these begin with the replay folder as text and still lead out of it: the one with ".."
  // and the link, whose target lies outside. The directory named like a clip and the missing file
  // are inside but are no regular files.
  for (const auto& bad : {dir / "outside.mp4", replay / ".." / "outside.mp4", replay / "link.mp4",
                          replay / "folder.mp4", replay / "missing.mp4", stdfs::path("/etc/passwd")}) {
    EXPECT_EQ(accept_reported_path(replay, bad.string()), std::nullopt) << bad;
  }
}

class Save : public RecorderTest {
 protected:
  // The status is set directly after the start, so a test can save at once without the
  // supervisor's polls having to reach "recording" first.
  void recording() {
    start_and_settle();
    set_clips_status(*state->recorder, "recording", std::nullopt);
  }
  // Runs the save thread's body here and waits for it.
  void save(const std::string& label = "Survival") {
    // The settings are read at the moment of the call, so a test has to change them before it
    // saves.
    save_replay_worker(state->recorder, state->settings->get(), label);
  }
  // Joins the toast payloads into the message of a failed assertion, so that a save which produced
  // no clip shows the reason it gave.
  std::string read_toasts() const {
    std::string out;
    for (const auto& e : events.named("clips-toast")) out += e.payload.dump() + "\n";
    return out;
  }
  // Lists the regular files directly in the folder, without descending into subfolders. The
  // error_code overload makes a folder that cannot be opened an empty list instead of an
  // exception.
  std::vector<stdfs::path> files_in(const stdfs::path& dir) const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }
};

TEST_F(Save, TakesThePrintedPathWithoutScanning) {
  // The file is dated before the save, so a scan cannot find it: only the printed path can (and a
  // poll that lands between the recorder's rename and its print cannot take the scan's way).
  recorder.set("PRINT", "only");
  recording();
  save();
  const auto saved = events.named("clips-saved");
  // ASSERT rather than EXPECT, because the next line indexes the first event.
  ASSERT_EQ(saved.size(), 1u) << read_toasts();
  const auto& entry = saved[0].payload;
  const stdfs::path path = entry["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), clips() / "Survival");
  EXPECT_THAT(
      path.filename().string(),
      ::testing::MatchesRegex("Survival [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.mp4"));
  EXPECT_TRUE(stdfs::is_regular_file(path));
  EXPECT_TRUE(files_in(clips() / ".replay").empty()) << "the replay was moved, not copied";
  EXPECT_EQ(entry["game"], "Survival");
  EXPECT_NEAR(entry["duration"].get<double>(), 2.0, 0.2);
  EXPECT_EQ(entry["audioTracks"], 1);
  EXPECT_THAT(clock.sleeps_ms(), Not(Contains(400ms))) << "no settling wait after a printed path";
  // The notification and the sound can be logged after save() has returned, so both are awaited
  // before their first lines are indexed.
  EXPECT_TRUE(
      cv::test::eventually([&] { return !lines_of("notify").empty() && !lines_of("sound").empty(); }));
  EXPECT_THAT(lines_of("notify")[0], ::testing::HasSubstr("Clip saved Survival · 2 s · 0 MB"));
  EXPECT_EQ(lines_of("sound")[0], "-i complete");
}

TEST_F(Save, ScansTheReplayFolderWhenNothingIsPrinted) {
  recorder.set("PRINT", "none");
  set([](ClipsSettings& s) {
    // Without game folders the clip goes straight into the clips folder; with overlay and sound
    // off the save must produce neither a notification nor a sound, which the last two checks look
    // at.
    s.gameFolders = false;
    s.overlay = false;
    s.sound = false;
  });
  cv::test::write_text(clips() / ".replay" / "old.mp4", "an older replay");
  // Dated a day back so that the scan can tell it from the new replay; with a fresh time it could
  // pass for the file this save is waiting for.
  stdfs::last_write_time(clips() / ".replay" / "old.mp4", stdfs::file_time_type::clock::now() - 24h);
  recording();
  save("Desktop");
  ASSERT_EQ(events.named("clips-saved").size(), 1u) << read_toasts();
  const stdfs::path path = events.named("clips-saved")[0].payload["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), clips()) << "without game folders the clip lands in the clips folder";
  EXPECT_THAT(clock.sleeps_ms(), Contains(400ms)) << "a found file gets time to be finished";
  EXPECT_TRUE(stdfs::exists(clips() / ".replay" / "old.mp4")) << "an older replay is not taken";
  EXPECT_TRUE(lines_of("notify").empty());
  EXPECT_TRUE(lines_of("sound").empty());
}

TEST_F(Save, IgnoresAPrintedPathOutsideTheReplayFolder) {
  recorder.set("PRINT", "outside");
  recorder.set("OUTSIDE_DIR", tools.string());
  cv::test::LogLines log;
  recording();
  // The first poll finds the printed path queued, so it is judged before the folder is scanned.
  clock.on_sleep = [this] {
    // Blocks inside the save's first sleep until the recorder's output has been read and the path
    // queued. The mutex is taken for each look and released in between, so the thread that fills
    // the queue can get in.
    cv::test::eventually(
        [&] {
          std::lock_guard lock(state->recorder->paths_mu);
          return !state->recorder->reported_paths.empty();
        },
        10s);
    // Only the first sleep waits. Once the save has taken the path the queue may stay empty, and
    // each later sleep would then run into the 10 s limit.
    clock.on_sleep = nullptr;
  };
  save();
  ASSERT_EQ(events.named("clips-saved").size(), 1u) << read_toasts();
  bool outside_left = false;
  // rfind with position 0 is a prefix test: it matches only names that begin with "outside_".
  for (const auto& f : files_in(tools))
    if (f.filename().string().rfind("outside_", 0) == 0) outside_left = true;
  EXPECT_TRUE(outside_left) << "the file outside the replay folder stays where it is";
  EXPECT_TRUE(files_in(clips() / ".replay").empty()) << "the replay in the folder became the clip";
  EXPECT_THAT(log.all(), ::testing::HasSubstr("ignoring the replay path"));
}

TEST_F(Save, AClipOfTheSameNameGetsANumber) {
  // Clip names carry the time to the second, so the wall clock is pinned to one instant to make
  // both saves ask for the same name.
  cv::ScopedClock same_second({.wall = [] { return std::chrono::system_clock::time_point(1'700'000'000s); }});
  recording();
  save();
  // The second notification replaces the first through -r, which needs the first to have been sent
  // already; saving again sooner could miss it.
  ASSERT_TRUE(cv::test::eventually([&] { return !lines_of("notify").empty(); }));
  save();
  const auto saved = events.named("clips-saved");
  ASSERT_EQ(saved.size(), 2u) << read_toasts();
  const stdfs::path first = saved[0].payload["path"].get<std::string>();
  const stdfs::path second = saved[1].payload["path"].get<std::string>();
  // The number goes between the stem and the extension, so "X.mp4" is followed by "X (2).mp4" and
  // the first clip is left under its own name.
  EXPECT_EQ(second.filename().string(), first.stem().string() + " (2).mp4");
  EXPECT_TRUE(cv::test::eventually([&] { return lines_of("notify").size() == 2; }));
  EXPECT_THAT(lines_of("notify")[1], ::testing::HasSubstr("-r 42"))
      << "the second notification replaces the first";
}

TEST_F(Save, ARecorderThatWritesNothingFailsAfterFifteenSeconds) {
  recorder.set("SAVE", "never");
  real_sleep_cap = 1ms;
  recording();
  save();
  EXPECT_TRUE(events.named("clips-saved").empty());
  ASSERT_EQ(events.named("clips-toast").size(), 1u);
  EXPECT_EQ(
      events.named("clips-toast")[0].payload.dump(),
      R"({"kind":"error","text":"Saving the clip failed: gpu-screen-recorder didn't write the replay"})");
  const auto sleeps = clock.sleeps_ms();
  // 150 polls of 100 ms make up the fifteen seconds. Only sleeps of exactly that length are
  // counted, so pauses of another length elsewhere do not disturb the sum.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100ms), 150);
}

TEST_F(Save, WithoutARecorderTheSaveFails) {
  // No recording() comes first, so there is no recorder process to ask. The same reason reaches
  // the toast and the notification, each with its own lead-in.
  save();
  ASSERT_EQ(events.named("clips-toast").size(), 1u);
  EXPECT_EQ(events.named("clips-toast")[0].payload["text"],
            "Saving the clip failed: recording is not running");
  EXPECT_TRUE(cv::test::eventually([&] { return !lines_of("notify").empty(); }));
  EXPECT_THAT(lines_of("notify")[0], ::testing::HasSubstr("Saving failed recording is not running"));
}

// The requests come at 0, 1.3, 2.3 and 2.6 s of the test clock. The third is 1 s after the second
// and is dropped; the fourth is only 0.3 s after the dropped one but 1.3 s after the second, and
// it is answered. A dropped request therefore does not start the interval anew.
TEST_F(Save, RequestsAreRefusedUnlessRecordingAndDebounced) {
  request_clip_save(false);  // paused: a page request gets the toast alone
  EXPECT_EQ(events.named("clips-toast").at(0).payload["text"], "Recording is off — it starts with the game");
  clock.advance(1300ms);
  set_clips_status(*state->recorder, "starting", std::nullopt);
  request_clip_save(true);
  EXPECT_EQ(events.named("clips-toast").at(1).payload["text"], "Recording is still starting");
  ASSERT_TRUE(cv::test::eventually([&] { return !lines_of("notify").empty(); }));
  // Exactly one line is expected, which also shows that the earlier request made with false sent
  // no notification.
  EXPECT_THAT(lines_of("notify"),
              ::testing::ElementsAre(::testing::HasSubstr("Clip not saved Recording is still starting")));
  clock.advance(1000ms);
  request_clip_save(true);
  EXPECT_EQ(events.named("clips-toast").size(), 2u) << "a request 1 s after the last one is dropped";
  clock.advance(300ms);
  // The refusal text depends on the state alone: the error message "x" does not appear in the
  // toast.
  set_clips_status(*state->recorder, "error", "x");
  request_clip_save(false);
  EXPECT_EQ(events.named("clips-toast").at(2).payload["text"], "Recording is not running");
}

}  // namespace
}  // namespace cv::clips
