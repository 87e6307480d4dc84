/*
 * Runs the clips commands through a CommandRegistry as a caller would, with JSON in and text out,
 * and compares four things: the answer, the state in memory, the settings file and the recorder
 * slot. The fixture installs a fake shell and a fresh state for the commands to find, and takes
 * both away afterwards. A sleeping child process fills the recorder slot, so a restart shows as an
 * emptied slot. That needs a fixed order: fill the slot, send the changed record, then look at the
 * slot. The thread test at the end only looks commands up and needs no fixture.
 */
#include "clips/mod/commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "clips/mod/hooks.hpp"
#include "clips/mod/state.hpp"
#include "core/commands.hpp"
#include "core/user_paths.hpp"
#include "settings/settings.hpp"
#include "support/fake_app.hpp"
#include "support/recorder_standin.hpp"
#include "support/sandbox.hpp"

// POSIX leaves it to the program to declare this; the spawned child gets it as its environment.
extern char** environ;

namespace cv::clips {
namespace {

namespace stdfs = std::filesystem;
using test::call_command;

// A shell whose main thread is whichever thread posts: the settings command waits for the
// hotkey's registration on its own thread here.
class InlineApp : public test::FakeApp {
 public:
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
};

class ClipsCommandsTest : public test::Sandbox {
 protected:
  ClipsCommandsTest() {
    // The shell is kept as a raw pointer to a member, so the destructor has to clear it before the
    // members go.
    set_clips_shell(&app);
    register_commands(registry);
    ClipsSettings s = default_clips_settings();
    // Deliberately not the default folder: the folder test has to tell a kept folder from one
    // reset to the default.
    s.clipsDir = (home.root() / "clips").string();
    state = std::make_shared<ClipsState>(s);
    // Records the folders instead of opening them to anything, so tests can check which were
    // allowed and how often.
    state->allow_scope = [this](const stdfs::path& p) { scoped.push_back(p); };
    install_clips_state(state);
  }
  // The picks, the shell and the state all live outside the fixture and would otherwise reach the
  // next test. The members are still alive while this body runs.
  ~ClipsCommandsTest() override {
    forget_user_paths();
    set_clips_shell(nullptr);
    install_clips_state(nullptr);
    // The guard matters: kill with pid -1 would signal every process the user may signal. The wait
    // then reaps the child so that no zombie is left.
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }

  // A real process in the recorder's slot, so a stop can be seen (the slot empties).
  void recorder_running() {
    // The argument vector takes pointers to non-const char, so the texts are copied into local
    // arrays rather than pointing at literals.
    char sleep_path[] = "/bin/sleep";
    char sixty[] = "60";
    char* argv[] = {sleep_path, sixty, nullptr};
    // posix_spawn returns the error number itself, 0 for success. A failed ASSERT leaves only this
    // helper: the slot stays empty and the calling test goes on.
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ), 0);
    std::lock_guard lock(state->recorder->process_mu);
    state->recorder->process.emplace();
    state->recorder->process->pid = child;
    state->recorder->process->started = std::chrono::steady_clock::now();
  }
  // Also settles who owns the child. True means the stop has reaped it, so the pid is dropped and
  // never signalled again, as the system may reuse it. False leaves the pid set, and the caller or
  // the destructor must end the process.
  bool recorder_stopped() {
    std::lock_guard lock(state->recorder->process_mu);
    if (state->recorder->process) return false;
    child = -1;  // reaped by the stop
    return true;
  }
  Json current() { return parse_json(call_command(registry, "clips_get_settings", Json::object())); }
  // Returns the raw answer: the stored record as JSON on success, a plain message on refusal or
  // failure. Parse it only where success is expected.
  std::string set(Json s) { return call_command(registry, "clips_set_settings", Json{{"s", std::move(s)}}); }

  InlineApp app;
  CommandRegistry registry;
  std::shared_ptr<ClipsState> state;
  std::vector<stdfs::path> scoped;
  pid_t child = -1;
};

// Each case changes one key of the record as it then stands, so changes pile up from case to case.
// A value equal to the stored one would test nothing. For example, fps 30 must empty the slot,
// while micVolume 2.5 must leave the child running.
TEST_F(ClipsCommandsTest, WhichChangesRestartTheRecorder) {
  // Noted before the loop because the clipsDir case would be refused without a pick.
  note_user_paths(PickPurpose::ClipsFolder, {(home.root() / "elsewhere").string()});
  struct Case {
    const char* key;
    Json value;
    bool restarts;
  };
  for (const Case& c : std::vector<Case>{
           {"sound", false, false},
           {"overlay", false, false},
           {"gameFolders", false, false},
           {"micVolume", 2.5, false},
           {"hotkey", "F9", false},
           {"postSecs", 3, true},
           {"bufferSecs", 120, true},
           {"fps", 30, true},
           {"quality", "small", true},
           {"monitor", 1, true},
           {"drawMouse", false, true},
           {"gameAudio", false, true},
           {"gameDevice", "spk.monitor", true},
           {"mic", false, true},
           {"micDevice", "mic", true},
           {"audioOffsetMs", 40, true},
           {"ffmpegPath", "/usr/bin/ffmpeg", true},
           // The recorder writes below the clips folder; a save looks in the new one.
           {"clipsDir", (home.root() / "elsewhere").string(), true},
       }) {
    SCOPED_TRACE(c.key);
    recorder_running();
    Json s = current();
    s[c.key] = c.value;
    const std::string answer = set(s);
    EXPECT_EQ(parse_json(answer)[c.key], c.value) << answer;
    EXPECT_EQ(recorder_stopped(), c.restarts);
    EXPECT_EQ(state->settings->get().clipsDir, s["clipsDir"].get<std::string>());
    // After a case without a restart the child still runs. It is ended and the slot emptied here,
    // so the next case starts with a process of its own.
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      child = -1;
      state->recorder->process.reset();
    }
  }
  // One entry after 18 saves: the 17 earlier cases send the unchanged folder back and must not
  // have it allowed again.
  EXPECT_EQ(scoped, std::vector<stdfs::path>{home.root() / "elsewhere"});
  // The test never creates this folder; the save has to.
  EXPECT_TRUE(stdfs::is_directory(home.root() / "elsewhere"));
  EXPECT_EQ(load_clips_settings(clips_settings_path())->clipsDir, (home.root() / "elsewhere").string());
}

TEST_F(ClipsCommandsTest, TheClipsFolderMovesOnlyToAFolderTheUserPicked) {
  // The refusals are compared word for word, so the language is fixed first.
  Settings g = current_settings();
  g.language = "en";
  store_settings(g);
  const std::string stored = state->settings->get().clipsDir;
  const std::string picked = (home.root() / "picked").string();
  note_user_paths(PickPurpose::ClipsFolder, {picked});
  // Picked, but for another purpose: the home folder as the place for the data, a file to send.
  const std::string for_data = home.root().string();
  const std::string to_send = (home.root() / "send").string();
  note_user_paths(PickPurpose::DataFolder, {for_data});
  note_user_paths(PickPurpose::Upload, {to_send});
  const auto refused = [](const std::string& dir) {
    return "The clips folder was not changed: " + dir + " was not chosen in the folder dialog";
  };
  const std::string fallback = default_clips_dir().string();
  // The rows depend on their order, since each starts from the folder the previous one left. The
  // stored folder is accepted in the fifth row only because it is the current one; in the last row
  // the default has replaced it, and without a pick the same path is refused.
  struct Case {
    std::string dir;
    bool taken;
    std::string after;  // the stored folder afterwards
  } cases[] = {
      {"/", false, stored},       {picked + "/sub", false, stored},
      {for_data, false, stored},  {to_send, false, stored},
      {stored, true, stored},     {picked, true, picked},
      {fallback, true, fallback}, {" ", true, fallback},  // blank: the default
      {stored, false, fallback},                          // once another folder is stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::vector<stdfs::path> scoped_before = scoped;
    Json s = current();
    s["clipsDir"] = c.dir;
    // Flips the rate in every pass, 60 to 30 and back, so a refused folder always travels with a
    // second change that must still be kept.
    s["fps"] = s["fps"] == 60 ? 30 : 60;
    const std::string answer = set(s);
    if (c.taken) {
      EXPECT_EQ(parse_json(answer)["clipsDir"], c.after) << answer;
    } else {
      EXPECT_EQ(answer, refused(c.dir));
    }
    EXPECT_EQ(state->settings->get().clipsDir, c.after);
    EXPECT_EQ(load_clips_settings(clips_settings_path())->clipsDir, c.after);
    // The other changes are kept either way.
    EXPECT_EQ(current()["fps"], s["fps"]);
    if (!c.taken) {
      EXPECT_EQ(scoped, scoped_before);
    }
  }
  // Four rows are accepted but only two folders are listed: sending the current folder, or a blank
  // when the default is already stored, moves nothing.
  EXPECT_EQ(scoped, (std::vector<stdfs::path>{picked, default_clips_dir()}));
}

// The page cannot take a typing key from every program on the display, nor its shifted character
// or backward focus: such a hotkey is refused and the stored one kept (and not registered again);
// the rest of the record is applied.
TEST_F(ClipsCommandsTest, ATypingKeyWithoutCtrlAltOrSuperIsRefusedAndTheStoredHotkeyKept) {
  const auto use = [](const std::string& language) {
    Settings g = current_settings();
    g.language = language;
    store_settings(g);
  };
  // The fake shell logs its calls as text. The prefix is 9 characters long, so "shortcut F9"
  // yields "F9".
  const auto registered = [this] {
    std::vector<std::string> out;
    for (const auto& c : app.calls)
      if (c.starts_with("shortcut ")) out.push_back(c.substr(9));
    return out;
  };
  const std::string en =
      " key: a key that types text or moves focus needs Ctrl, Alt or Super (Shift may join them)";
  struct Case {
    std::string hotkey, language, answer;
  } cases[] = {
      {"a", "en", "Cannot register the a" + en},
      {"enter", "cs",
       "Klávesu enter nejde zaregistrovat: klávesa, která píše text nebo přesouvá fokus, potřebuje Ctrl, Alt "
       "nebo Super (Shift se k nim může přidat)"},
      {"space", "en", "Cannot register the space" + en},
      {"Tab", "en", "Cannot register the Tab" + en},
      {"Shift+A", "en", "Cannot register the Shift+A" + en},
      {"Shift+1", "en", "Cannot register the Shift+1" + en},
      {"Shift+Space", "en", "Cannot register the Shift+Space" + en},
      {"Shift+Tab", "en", "Cannot register the Shift+Tab" + en},
      {"Shift+Enter", "en", "Cannot register the Shift+Enter" + en},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hotkey);
    use(c.language);
    Json s = current();
    s["hotkey"] = c.hotkey;
    s["fps"] = s["fps"] == 60 ? 30 : 60;
    EXPECT_EQ(set(s), c.answer);
    EXPECT_EQ(state->settings->get().hotkey, "F8");
    EXPECT_EQ(load_clips_settings(clips_settings_path())->hotkey, "F8");
    EXPECT_EQ(current()["fps"], s["fps"]);
    // The call log is not cleared between cases, so this covers every refusal so far.
    EXPECT_TRUE(registered().empty()) << "the stored hotkey stays registered as it was";
  }
  use("en");
  // Accepted either because Ctrl is held or because the key types no text: Shift+F8 passes where
  // Shift+A did not.
  for (const char* fine : {"Ctrl+A", "Ctrl+Shift+Space", "Shift+F8", "Pause", "F9"}) {
    Json s = current();
    s["hotkey"] = fine;
    EXPECT_EQ(parse_json(set(s))["hotkey"], fine);
    EXPECT_EQ(load_clips_settings(clips_settings_path())->hotkey, fine);
  }
  // Exactly one registration for each accepted hotkey, in the order they were set.
  EXPECT_EQ(registered(),
            (std::vector<std::string>{"Ctrl+A", "Ctrl+Shift+Space", "Shift+F8", "Pause", "F9"}));
}

TEST_F(ClipsCommandsTest, EnabledPausesUnlessAGameRuns) {
  Json s = current();
  s["enabled"] = false;
  recorder_running();
  // Set by hand so that the pause seen below must come from the command.
  state->recorder->paused = false;
  set(s);
  EXPECT_TRUE(recorder_stopped());
  EXPECT_TRUE(state->recorder->paused);
  // Stops the test here if nothing was sent, as back() on an empty list is undefined.
  ASSERT_FALSE(events.named("clips-status").empty());
  EXPECT_EQ(dump_compact(events.named("clips-status").back().payload), R"({"state":"paused","error":null})");

  s["enabled"] = true;
  set(s);  // no game: stays paused
  EXPECT_TRUE(state->recorder->paused);
  state->games_running = 1;
  // Switched off first, so that the next save turns it on again with a game running.
  s["enabled"] = false;
  set(s);
  s["enabled"] = true;
  set(s);
  EXPECT_FALSE(state->recorder->paused);  // the supervisor starts it on its next poll
}

// Sends only three fields, which is accepted. A bufferSecs of 5 comes back as 10, the unknown
// quality as "balanced" and the blank hotkey as F8, and a later read must give the same record.
TEST_F(ClipsCommandsTest, NormalisedRecordIsAnsweredAndKept) {
  Json s = Json::object();
  s["bufferSecs"] = 5;
  s["quality"] = "High";
  s["hotkey"] = " ";
  const Json answer = parse_json(set(s));
  EXPECT_EQ(answer["bufferSecs"], 10);
  EXPECT_EQ(answer["quality"], "balanced");
  EXPECT_EQ(answer["hotkey"], "F8");
  EXPECT_EQ(current(), answer);
}

TEST_F(ClipsCommandsTest, BadArgumentsAndFailedSavesChangeNothing) {
  const Json before = current();
  // rfind with position 0 can match only at the start, so a result of 0 means the answer begins
  // with this text.
  EXPECT_EQ(set(Json{{"bufferSecs", 60.5}}).rfind("invalid args `s` for command `clips_set_settings`: ", 0),
            0u);
  EXPECT_EQ(call_command(registry, "clips_set_settings", Json::object()).rfind("invalid args `s`", 0), 0u);
  // With a plain file in place of the folder, writing below it fails with ENOTDIR, which is 20 on
  // Linux.
  stdfs::remove_all(clips_settings_path().parent_path());
  test::write_text(clips_settings_path().parent_path(), "a file where the configuration folder belongs");
  recorder_running();
  Json s = before;
  s["fps"] = 30;
  EXPECT_EQ(set(s), "Not a directory (os error 20)");
  // A failed save must neither stop the recorder nor leave the new fps in memory.
  EXPECT_FALSE(recorder_stopped());
  EXPECT_EQ(current(), before);
}

TEST_F(ClipsCommandsTest, WithoutStateCommandsAnswerTheMissingStateError) {
  install_clips_state(nullptr);
  EXPECT_EQ(call_command(registry, "clips_get_settings", Json::object()).rfind("state not managed", 0), 0u);
}

TEST_F(ClipsCommandsTest, DetectFfmpegLooksAtTheGivenText) {
  // The blanks around the path are dropped, and the answer is a JSON string, hence the inner
  // quotes. A folder gives null.
  EXPECT_EQ(call_command(registry, "clips_detect_ffmpeg", Json{{"path", " /usr/bin/ffmpeg "}}),
            R"("/usr/bin/ffmpeg")");
  EXPECT_EQ(call_command(registry, "clips_detect_ffmpeg", Json{{"path", "/usr/bin"}}), "null");
}

// The user's choice in the ffmpeg file dialog holds after a restart (the picks of a run are gone);
// a program the page names without a pick is not remembered.
TEST_F(ClipsCommandsTest, AnFfmpegChosenInTheDialogIsStillTakenAfterARestart) {
  const stdfs::path opt = home.root() / "opt";
  stdfs::create_directories(opt);
  for (const char* name : {"ffmpeg-static", "other-tool"}) {
    test::write_text(opt / name, "#!/bin/sh\n");
    // Both files are made executable alike, so only the pick tells them apart.
    stdfs::permissions(opt / name, stdfs::perms::owner_all);
  }
  const auto detect = [&](const stdfs::path& p) {
    return call_command(registry, "clips_detect_ffmpeg", Json{{"path", p.string()}});
  };
  const auto set_ffmpeg = [&](const stdfs::path& p) {
    Json s = current();
    s["ffmpegPath"] = p.string();
    set(s);
  };
  set_ffmpeg(opt / "other-tool");
  note_user_paths(PickPurpose::Ffmpeg, {(opt / "ffmpeg-static").string()});
  set_ffmpeg(opt / "ffmpeg-static");
  // Stands for the restart: it drops the picks of this run, while the stored settings stay.
  forget_user_paths();
  EXPECT_EQ(detect(opt / "ffmpeg-static"), Json((opt / "ffmpeg-static").string()).dump());
  EXPECT_EQ(detect(opt / "other-tool"), "null");
  // The result is empty when the path is allowed and holds something when it is refused.
  EXPECT_FALSE(ffmpeg_path_refusal((opt / "ffmpeg-static").string()));
  EXPECT_TRUE(ffmpeg_path_refusal((opt / "other-tool").string()));
}

TEST_F(ClipsCommandsTest, ListingsThroughTheCommands) {
  // Must stay in scope while both listings are asked for.
  test::RecorderStandin gsr;
  EXPECT_EQ(call_command(registry, "clips_monitors", Json::object()),
            R"([{"index":0,"name":"DP-1","width":2560,"height":1440,"primary":true},)"
            R"({"index":1,"name":"HDMI-A-1","width":1920,"height":1080,"primary":false}])");
  const Json devices = parse_json(call_command(registry, "clips_devices", Json::object()));
  EXPECT_EQ(devices["inputs"].size(), 2u);
  EXPECT_TRUE(devices["defaultInput"].is_null());
}

}  // namespace
}  // namespace cv::clips

namespace cv::clips {
namespace {

// These wait for the recorder (its listing, or up to about 3 s for it to stop): the window's thread
// must never run them.
TEST(ClipsCommandsThreads, SlowCommandsNeverRunOnTheWindowsThread) {
  // No state or shell is installed: the commands are looked up, not run.
  CommandRegistry r;
  register_commands(r);
  for (const char* name : {"clips_set_settings", "clips_monitors", "clips_devices"}) {
    ASSERT_NE(r.find(name), nullptr) << name;
    EXPECT_EQ(r.find(name)->runs_on, RunsOn::Task) << name;
  }
}

}  // namespace
}  // namespace cv::clips
