/*
 * Drives launch_game from its first checks to the reported end of the game. A typical test writes
 * an instance record, launches, waits with wait_exit, and then reads the recorded events, the
 * launcher's log and the arguments file in the game directory. ScopedServices swaps in callbacks,
 * which also serve as hooks to hold a launch, change files or throw at a known step. Integrations
 * records calls into other subsystems in order, while LaunchBesideDownloads keeps a fake download
 * open to see whether other jobs wait for it. Launches and exits run on several threads, so tests
 * wait on futures, gates or events before they compare.
 */
#include "launch/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>

#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/local.hpp"
#include "instances/files_lock.hpp"
#include "launch/registry.hpp"
#include "launch_fixture.hpp"
#include "platform/clock.hpp"
#include "support/content_fakes.hpp"
#include "support/log_lines.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;
using test::LaunchTest;
using test::read_text;
using test::write_text;

// Empty labels are kept, so a comparison also covers the events that clear the progress entry.
std::vector<std::string> progress_labels(const std::vector<test::RecordingEvents::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.name == "progress") out.push_back(e.payload["label"].get<std::string>());
  return out;
}

TEST_F(LaunchTest, LaunchesFromAPreparedDataFolderAndReportsTheEnd) {
  test::LogLines log;
  write_instance("plain");
  launch_game("plain", std::nullopt);

  // Registered, announced and answered only after the start.
  EXPECT_EQ(named("game-start").front().payload, "plain");
  EXPECT_EQ(progress_labels(events.events()), (std::vector<std::string>{"Preparing to launch", "", ""}));
  EXPECT_GT(stored("plain")["lastPlayed"].get<int64_t>(), 0);

  // The end is reported from another thread, so everything about the finished game is checked only
  // after this wait.
  auto exit = wait_exit("plain");
  // The play time is 0 because the fixture's clock stands still unless a test advances it.
  EXPECT_EQ(dump_compact(exit), R"({"instance":"plain","code":0,"seconds":0,"crash":null})");
  EXPECT_TRUE(log_has("plain", "[main/INFO]: Setting user: Tester"));
  EXPECT_TRUE(log_has("plain", "plain line on standard error"));
  EXPECT_TRUE(running_instance_ids().empty());

  // The game got one argument per piece, with the placeholders filled.
  auto args = read_text(game_dir("plain") / "launch-args.txt");
  // The file holds one argument per line, so a value that was split or joined with its neighbour
  // would show up here.
  EXPECT_EQ(args, "--username\nTester\n--version\nstandin-1\n--gameDir\n" + game_dir("plain").string() +
                      "\n--assetsDir\n" + (data() / "meta" / "assets").string() +
                      "\n--accessToken\n0\n--width\n1280\n--height\n720");
  // Game directory files were prepared.
  EXPECT_TRUE(stdfs::exists(game_dir("plain") / "options.txt"));

  auto info = log.messages("INFO", "launch");
  // Must hold before the fixed positions below are read; the last line is taken from the back, so
  // further lines may come between.
  ASSERT_GE(info.size(), 4u);
  EXPECT_EQ(info[0], "launch plain (server: None)");
  EXPECT_EQ(info[1], "java: " + test::system_java() +
                         " | main class: cv.standin.Game | game dir: " + game_dir("plain").string());
  // rfind with position 0 is a test for the start of the text; the pid after it differs from run
  // to run.
  EXPECT_EQ(info[2].rfind("game started, pid ", 0), 0u);
  EXPECT_EQ(info.back(), "game plain exited: code Some(0), 0s, killed by launcher: false");
  auto debug = log.messages("DEBUG", "launch");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("command: -Xmx256M -Xms256M -XX:+UnlockExperimentalVMOptions"), std::string::npos);
  // The command in the log carries asterisks in place of the token value that the game itself
  // received above.
  EXPECT_NE(debug[0].find("--accessToken ***"), std::string::npos);
}

TEST_F(LaunchTest, KilledGameEndsBySignalWithoutAnalysis) {
  test::LogLines log;
  // The crash switch is set along with the wait switch, and still the exit must carry no analysis
  // once the launcher has ended the game.
  write_instance("waits", {{"jvmArgs", "-Dstandin.wait=true -Dstandin.crash=true"}});
  launch_game("waits", "world:Home");
  // Waiting for the game's own output makes sure that the kill below hits a running game and not
  // one still starting.
  ASSERT_TRUE(test::eventually([&] { return log_has("waits", "waiting to be killed"); }));
  EXPECT_EQ(running_instance_ids(), (std::vector<std::string>{"waits"}));

  // One game per instance, whatever the page asks.
  const size_t progress_before = named("progress").size();
  EXPECT_EQ(test::error_text([] { launch_game("waits", std::nullopt); }), "This instance is already running");
  EXPECT_EQ(named("progress").size(), progress_before);

  kill_game("waits");
  auto exit = wait_exit("waits");
  // A process ended by a signal has no exit code, which is null in the event and None in the log.
  EXPECT_TRUE(exit["code"].is_null());
  EXPECT_TRUE(exit["crash"].is_null());
  EXPECT_EQ(log.messages("INFO", "launch").back(),
            "game waits exited: code None, 0s, killed by launcher: true");
  // The mark of the kill must be used up by now; one left behind could make the next run's crash
  // pass for a kill.
  EXPECT_FALSE(take_killed("waits"));
  auto args = read_text(game_dir("waits") / "launch-args.txt");
  // The "world:" prefix of the launch target chose single player, and only the name after it
  // reaches the game.
  EXPECT_NE(args.find("--quickPlaySingleplayer\nHome"), std::string::npos);
}

TEST_F(LaunchTest, ACrashIsAnalysedWithTheReportTheGameWrote) {
  // The game dates its report by the real clock.
  ScopedClock real_time{{}};
  // Code 1 without a kill by the launcher brings a crash object, where code 0 and the killed game
  // above gave null.
  write_instance("crashes", {{"jvmArgs", "-Dstandin.crash=true -Dstandin.exit=1"}});
  launch_game("crashes", std::nullopt);
  auto exit = wait_exit("crashes");
  EXPECT_EQ(exit["code"], 1);
  ASSERT_TRUE(exit["crash"].is_object());
  EXPECT_EQ(exit["crash"]["title"], "Mod conflict (Mixin)");
  EXPECT_EQ(exit["crash"]["suspect"], "sodium");
  EXPECT_EQ(exit["crash"]["crashFile"],
            (game_dir("crashes") / "crash-reports" / "crash-2025-05-04_18.22.41-client.txt").string());
  // The last lines of the game reached the ring before its end was reported.
  EXPECT_TRUE(log_has("crashes", "[Render thread/ERROR]: Reported exception thrown!"));
}

TEST_F(LaunchTest, AJvmThatRefusesItsArgumentsIsReportedAsJavaNotStarting) {
  // The JVM stops at an unknown -XX option before it loads a main class, so the analysis has only
  // the JVM's own output to go by.
  write_instance("bad-args", {{"jvmArgs", "-XX:+CorvaneNoSuchOption"}});
  launch_game("bad-args", std::nullopt);
  auto exit = wait_exit("bad-args");
  EXPECT_EQ(exit["code"], 1);
  ASSERT_TRUE(exit["crash"].is_object());
  EXPECT_EQ(exit["crash"]["kind"], "java");
  EXPECT_EQ(exit["crash"]["title"], "Java could not start");
  // Checked with ASSERT because the next line reads the first element.
  ASSERT_FALSE(exit["crash"]["excerpt"].empty());
  EXPECT_EQ(exit["crash"]["excerpt"][0], "Unrecognized VM option 'CorvaneNoSuchOption'");
}

TEST_F(LaunchTest, TwoLaunchesOfOneInstanceStartOneGame) {
  write_instance("twice");
  std::promise<void> entered, release;
  // A shared future can be copied, which the callback holding it needs, as std::function takes
  // only copyable callables.
  auto go = release.get_future().share();
  ScopedServices hold([&](Services& s) {
    // The first launch waits inside its in-game mod step.
    s.app.resource_dir = [&, go] {
      // A second set_value on the same promise would throw, so this also relies on the second
      // launch being refused before it gets to this step.
      entered.set_value();
      go.wait();
      return std::optional<stdfs::path>();
    };
  });
  auto first = std::async(std::launch::async, [] { launch_game("twice", std::nullopt); });
  // From here on the first launch is known to be inside its step, so the second one cannot win the
  // race and start the game itself.
  entered.get_future().wait();
  EXPECT_EQ(test::error_text([] { launch_game("twice", std::nullopt); }), "This instance is already running");
  EXPECT_TRUE(is_busy("twice"));
  // Has to come before first.get(), which would otherwise wait for a launch that waits for this
  // promise.
  release.set_value();
  first.get();
  wait_exit("twice");
  EXPECT_EQ(named("game-start").size(), 1u);
}

// Play first has what an earlier restore left half done finished, while no other job holds the
// instance's files and before the launch is claimed; when it cannot be, the launch is refused with
// the reason, and nothing is claimed or started.
TEST_F(LaunchTest, AnUnfinishedRestoreIsFinishedBeforeTheGameStartsOrRefusesIt) {
  write_instance("restored");
  std::vector<std::string> asked;
  std::vector<std::future<bool>> other_jobs;  // each gets the files once the launch lets go
  bool fails = true;
  ScopedServices unfinished([&](Services& s) {
    // Runs inside the launch, so the expectations here see the state at exactly that step; fails
    // decides whether the launch may go on.
    s.backups.finish_restores = [&](const std::string& id) {
      asked.push_back(id);
      EXPECT_FALSE(is_busy(id));
      // The future is stored outside the callback because the destructor of one made by std::async
      // waits for its task. Dropped here, it would wait for the files that this very launch holds,
      // and neither could go on.
      other_jobs.push_back(
          std::async(std::launch::async, [id] { return instances::lock_instance_files(id).owns_lock(); }));
      // The job has to be still waiting after 100 ms; one that got the lock at once would be
      // ready.
      EXPECT_EQ(other_jobs.back().wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
          << "the instance's files are not held";
      // The text of this exception is what the launch is expected to fail with below.
      if (fails) throw Error("the restore could not be finished");
    };
  });
  EXPECT_EQ(test::error_text([] { launch_game("restored", std::nullopt); }),
            "the restore could not be finished");
  EXPECT_FALSE(is_busy("restored"));
  EXPECT_TRUE(named("game-start").empty());
  fails = false;
  launch_game("restored", std::nullopt);
  wait_exit("restored");
  // Each of the two launches asks once, the refused one and the one that starts the game.
  EXPECT_EQ(asked, (std::vector<std::string>{"restored", "restored"}));
  EXPECT_EQ(named("game-start").size(), 1u);
  // Each job gets the lock once its launch has let go, so get() returns here and gives true.
  for (auto& job : other_jobs) EXPECT_TRUE(job.get());
}

TEST_F(LaunchTest, DiskSpaceThresholds) {
  // No instance: each launch that passes the disk check fails right after it.
  struct Case {
    uint64_t free;
    std::string error;
    bool low_disk;
  };
  // The cases enclose two limits: 900 MiB is refused, exactly 1 GiB passes with a warning event, 3
  // GiB still warns and 5 GiB no longer does.
  const uint64_t gib = 1ull << 30;
  for (const Case& c :
       {Case{900ull << 20,
             "Only 900 MB left on the launcher's data drive. Free up space, or move your data in "
             "Settings → Move data.",
             false},
        Case{3 * gib, "Instance missing doesn't exist", true},
        Case{5 * gib, "Instance missing doesn't exist", false},
        Case{gib, "Instance missing doesn't exist", true}}) {
    // The probe refers to the loop's own case, so the old one is put back before the next round.
    auto old = set_free_space_probe([&](const stdfs::path& p) {
      EXPECT_EQ(p, data());
      return std::optional<uint64_t>(c.free);
    });
    // Events of earlier rounds stay in the list, so only the difference tells what this launch
    // sent.
    const size_t before = named("low-disk").size();
    EXPECT_EQ(test::error_text([] { launch_game("missing", std::nullopt); }), c.error) << c.free;
    EXPECT_EQ(named("low-disk").size() - before, c.low_disk ? 1u : 0u) << c.free;
    if (c.low_disk) {
      // The payload is the bare number of free bytes, not a rounded size as in the error text.
      EXPECT_EQ(named("low-disk").back().payload, c.free);
    }
    set_free_space_probe(old);
  }
  // Unknown free space: the launch goes on.
  auto old = set_free_space_probe([](const stdfs::path&) { return std::optional<uint64_t>(); });
  EXPECT_EQ(test::error_text([] { launch_game("missing", std::nullopt); }), "Instance missing doesn't exist");
  set_free_space_probe(old);
  // Every failed launch cleared its progress entry.
  EXPECT_EQ(named("progress").size(), 5u);
}

TEST_F(LaunchTest, EmptyInstalledIdIsInstalledAndStoredKeepingTheUsersEdits) {
  test::LogLines log;
  write_version("9.9", Json{{"minecraftArguments", "--username ${auth_player_name}"}});
  // With no installed id in the record, the launch has to prepare version 9.9 first and store the
  // id it gets.
  write_instance("fresh", {{"mcVersion", "9.9"}, {"installedId", ""}});
  ScopedServices edit([&](Services& s) {
    // While the launch runs, the user renames the instance.
    s.app.resource_dir = [&] {
      // Rewrites the record on disk after the launch has read it. A launch that saved its early
      // copy would bring back the old name, so it has to change its own fields in a record read
      // afresh.
      Json r = stored("fresh");
      r["name"] = "Renamed meanwhile";
      write_text(data() / "instances" / "fresh" / "instance.json", r.dump());
      return std::optional<stdfs::path>();
    };
  });
  launch_game("fresh", std::nullopt);
  wait_exit("fresh");
  auto r = stored("fresh");
  EXPECT_EQ(r["installedId"], "9.9");
  EXPECT_EQ(r["name"], "Renamed meanwhile");
  EXPECT_GT(r["lastPlayed"].get<int64_t>(), 0);
  // The first label is that of the version step, which an instance with an installed id does not
  // show.
  EXPECT_EQ(progress_labels(events.events()).front(), "Preparing version");
}

TEST_F(LaunchTest, ALostLastPlayedSaveIsOnlyAWarning) {
  test::LogLines log;
  // The game waits to be killed, so it is sure to be running still when the warning is checked.
  write_instance("unsaved", {{"jvmArgs", "-Dstandin.wait=true"}});
  ScopedServices break_record([&](Services& s) {
    // The record turns into a folder after it was read: it can be neither read nor written.
    s.app.resource_dir = [&] {
      const auto file = data() / "instances" / "unsaved" / "instance.json";
      stdfs::remove(file);
      stdfs::create_directories(file / "x");
      return std::optional<stdfs::path>();
    };
  });
  launch_game("unsaved", std::nullopt);
  auto warn = log.messages("WARN", "launch");
  ASSERT_EQ(warn.size(), 1u);
  // Only the start is compared, since the rest of the line is the reason for the failure.
  EXPECT_EQ(warn[0].rfind("launch unsaved: cannot save the last-played time: ", 0), 0u);
  // Still running and watched.
  EXPECT_EQ(running_instance_ids(), (std::vector<std::string>{"unsaved"}));
  // The exit must be reported even though the instance's record can no longer be read.
  kill_game("unsaved");
  EXPECT_TRUE(wait_exit("unsaved")["code"].is_null());
}

TEST_F(LaunchTest, JavaMajorOfTheVersionPicksTheManagedRuntime) {
  // Runtimes already unpacked under <data>/java: scripts that record their arguments.
  for (const char* major : {"8", "17", "21"}) {
    const auto java = data() / "java" / major / "bin" / "java";
    // The script writes its arguments, one per line, to java-<major>.txt in its working directory.
    // The file's name thus tells which runtime was started, and its content what it was given.
    write_text(java, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$PWD/java-") + major +
                         ".txt\"\necho ready\n");
    ::chmod(java.c_str(), 0755);
  }
  struct Case {
    Json java_version;
    std::string runtime;
    bool zgc;
  };
  int n = 0;
  // A wanted 16 gets 17 and a wanted 5 gets 8, the next runtime upwards; a version that names none
  // gets 8. Only the runtime 21 is given the ZGC options.
  for (const Case& c : {Case{{{"majorVersion", 16}}, "17", false}, Case{{{"majorVersion", 21}}, "21", true},
                        Case{nullptr, "8", false}, Case{{{"majorVersion", 5}}, "8", false}}) {
    // The first name is complete before n is raised in the second, so both carry the same number,
    // such as java-0 and java-case-0.
    const std::string v = "java-" + std::to_string(n), id = "java-case-" + std::to_string(n++);
    Json extra = {{"minecraftArguments", "--username ${auth_player_name}"}};
    // For the null case the key is left out altogether, as in a version file that says nothing
    // about Java.
    if (!c.java_version.is_null()) extra["javaVersion"] = c.java_version;
    write_version(v, extra);
    // A javaPath that names nothing is passed over.
    write_instance(id, {{"mcVersion", v}, {"installedId", v}, {"javaPath", (data() / "no-java").string()}});
    launch_game(id, std::nullopt);
    wait_exit(id);
    auto args = read_text(game_dir(id) / ("java-" + c.runtime + ".txt"));
    EXPECT_EQ(args.find("-XX:+UseZGC") != std::string::npos, c.zgc) << c.runtime;
    EXPECT_EQ(args.find("-XX:+ZGenerational") != std::string::npos, c.zgc) << c.runtime;
  }
}

// A javaPath that names nothing is passed over in the test above; one that exists but cannot serve
// stops the launch with its path in the message.
TEST_F(LaunchTest, AJavaPathThatIsNoJavaExecutableIsRefused) {
  const auto dir = data() / "typed";
  write_text(dir / "plain" / "java", "text");  // not executable
  write_text(dir / "script.sh", "#!/bin/sh\necho ready\n");
  ::chmod((dir / "script.sh").c_str(), 0755);
  std::filesystem::create_directories(dir / "folder" / "java");
  // Each path fails in its own way: a file named java without the execute permission, an
  // executable with another name, a folder named java, and the folder around it.
  for (const auto& path :
       {dir / "plain" / "java", dir / "script.sh", dir / "folder" / "java", dir / "folder"}) {
    SCOPED_TRACE(path.string());
    // The same record is overwritten each round, so after the loop it names the last path, the one
    // that the Czech message below expects.
    write_instance("typed", {{"javaPath", path.string()}});
    EXPECT_EQ(test::error_text([] { launch_game("typed", std::nullopt); }),
              "The Java path " + path.string() + " is not a Java executable");
  }
  // The message follows the language in the settings at the time of the launch, so no new instance
  // is needed.
  auto s = current_settings();
  s.language = "cs";
  store_settings(s);
  EXPECT_EQ(test::error_text([] { launch_game("typed", std::nullopt); }),
            "Cesta k Javě " + (dir / "folder").string() + " nevede na spustitelnou Javu");
  EXPECT_TRUE(running_instance_ids().empty());
  EXPECT_TRUE(named("game-start").empty());
}

TEST_F(LaunchTest, ServerTextThatIsNotAnAddressIsRefused) {
  // The instance itself is in order, so the address is the only reason left for the refusal.
  write_instance("server");
  // A text starting with dashes would look like an option of its own among the game's arguments.
  EXPECT_EQ(test::error_text([] { launch_game("server", std::string("--demo")); }),
            "The server address \"--demo\" isn't valid (expected host or host:port).");
  EXPECT_TRUE(named("game-start").empty());
}

// Every call the launch and the exit watcher make into the other subsystems, in order.
class Integrations : public LaunchTest {
 protected:
  // Turns on each integration that the spies below listen to. The spaces around the scene name are
  // there on purpose: the OBS request must carry the trimmed "Game".
  Integrations() {
    auto s = current_settings();
    s.discordRpc = true;
    s.obsEnabled = true;
    s.obsAutoRecord = true;
    s.obsScene = "  Game  ";
    s.backupOnExit = true;
    s.onLaunch = "close";
    store_settings(s);
  }
  // Called from the launch and from the exit watcher, which run on different threads, hence the
  // lock.
  void record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the caller can compare it while further calls come in.
  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    return calls;
  }
  // The callbacks record the call and do no real work. With nobody signed in and no recording
  // active, nothing keeps the launcher open, so "close" really leads to its exit.
  ScopedServices spies{[this](Services& s) {
    s.app.has_main_window = [] { return true; };
    s.app.hide_main = [this] { record("hide main"); };
    s.app.show_main = [this] { record("show main"); };
    s.app.exit_after_launch = [this] { record("exit"); };
    s.social.signed_in_uuid = [] { return std::optional<std::string>(); };
    s.clips.recording_active = [] { return false; };
    // Throws after recording, so each test with Discord on also shows that its failure stops
    // neither the launch nor the steps after the game's end.
    s.integrations.set_discord_activity = [this](const std::optional<DiscordActivity>& a) {
      record(a ? "discord " + a->details + " / " + a->state : "discord cleared");
      throw Error("Discord isn't running");
    };
    // The requests of one call become one entry, so the tests see which are sent together and in
    // what order.
    s.integrations.obs_request = [this](const std::vector<ObsRequest>& requests) {
      std::string text = "obs";
      for (const auto& r : requests) text += " " + r.type + dump_compact(r.data);
      record(text);
      return std::vector<Json>();
    };
    s.clips.set_game = [this](const std::string& game) { record("clips game " + game); };
    s.clips.on_game_exit = [this] { record("clips exit"); };
    s.social.set_presence = [this](const Json& p) { record("presence " + dump_compact(p)); };
    s.backups.backup_all_worlds = [this](const std::string& id) { record("backup " + id); };
  }};
  std::mutex mu;
  std::vector<std::string> calls;
};

TEST_F(Integrations, LaunchTellsThemAndTheWatcherWindsThemDown) {
  write_instance("told", {{"name", "My Pack"}, {"recordingMode", true}});
  launch_game("told", "mc.example.org:25570");
  wait_exit("told");
  // The first five entries belong to the launch and the other six to the exit watcher. Discord is
  // told only that the game is on a server, while the presence carries the address, and the backup
  // comes after the recording has stopped.
  EXPECT_EQ(
      recorded(),
      (std::vector<std::string>{
          "exit",
          "discord Recording · My Pack / Minecraft standin-1 · on a server",
          R"(obs SetCurrentProgramScene{"sceneName":"Game"} StartRecord{})",
          "clips game My Pack",
          R"(presence {"instance":"My Pack","loader":"vanilla","mc":"standin-1","server":"mc.example.org:25570","state":"playing"})",
          "discord cleared",
          R"(obs StopRecord{})",
          "backup told",
          "clips exit",
          R"(presence {"state":"online"})",
          "show main",
      }));
}

TEST_F(Integrations, ADeletedInstanceStillWindsDiscordAndObsDown) {
  auto s = current_settings();
  s.onLaunch = "hide";
  s.streamerMode = true;
  store_settings(s);
  write_instance(
      "deleted",
      {{"jvmArgs", "-Dstandin.wait=true -Dstandin.exit=3"}, {"loader", "forge"}, {"noCorvaneMod", true}});
  launch_game("deleted", "mc.example.org");
  ASSERT_TRUE(test::eventually([&] { return log_has("deleted", "waiting to be killed"); }));
  // The record goes while the game runs, so the watcher has no instance to read when the game
  // ends.
  stdfs::remove_all(data() / "instances" / "deleted" / "instance.json");
  {
    // Drops the calls of the launch, so the comparison below holds those of the exit alone; the
    // lock is needed because other threads may record.
    std::lock_guard lock(mu);
    calls.clear();
  }
  kill_game("deleted");
  EXPECT_TRUE(wait_exit("deleted")["code"].is_null());
  // No backup appears, although the setting is on: with the record gone, that step is left out and
  // the others still run.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"discord cleared", R"(obs StopRecord{})", "clips exit",
                                                  R"(presence {"state":"online"})", "show main"}));
}

TEST_F(Integrations, CloseHidesWhileAClipBufferOrSocialSessionNeedsTheLauncher) {
  // Replaces a single callback on top of the fixture's spies: a signed-in user needs the launcher
  // to stay, so "close" hides the window instead of ending it.
  ScopedServices busy(
      [](Services& s) { s.social.signed_in_uuid = [] { return std::optional<std::string>("u"); }; });
  auto s = current_settings();
  s.discordRpc = false;
  s.obsEnabled = false;
  store_settings(s);
  write_instance("closing");
  launch_game("closing", "world:Home");
  wait_exit("closing");
  auto calls = recorded();
  EXPECT_EQ(calls.front(), "hide main");
  // Searched for anywhere in the list, as its place does not matter here. A world as the launch
  // target leaves the server null.
  EXPECT_NE(
      std::find(
          calls.begin(), calls.end(),
          R"(presence {"instance":"Game closing","loader":"vanilla","mc":"standin-1","server":null,"state":"playing"})"),
      calls.end());
}

TEST_F(LaunchTest, FabricInstancesGetTheCompatibilityCheckAndLightMode) {
  stdfs::create_directories(game_dir("fab") / "mods");
  write_text(game_dir("fab") / "mods" / "DistantHorizons.jar", "jar");
  write_instance("fab", {{"loader", "fabric"}, {"lightMode", true}});
  int checks = 0;
  ScopedServices content([&](Services& s) {
    // The first call reports a fixed mod and the second one throws, which gives the two launches
    // below different outcomes.
    s.content.fix_mod_compat = [&](const std::string& id) {
      ++checks;
      if (checks > 1) throw Error("Modrinth is down");
      return FixResult{{"sodium 0.5 → 0.6 (" + id + ")"}, {}};
    };
    // Ties the mod id to the name of its jar; light mode then switches that jar off by adding
    // .disabled to its name.
    s.content.scan_fabric_mods = [](const std::string&) {
      return FabricModIndex{{"distanthorizons", {{"distanthorizons", "DistantHorizons.jar"}}}};
    };
  });
  launch_game("fab", std::nullopt);
  wait_exit("fab");
  EXPECT_EQ(dump_compact(named("compat-fixed").at(0).payload),
            R"js({"instance":"fab","fixed":["sodium 0.5 → 0.6 (fab)"]})js");
  EXPECT_EQ(progress_labels(events.events()).front(), "Checking mod compatibility");
  EXPECT_TRUE(stdfs::exists(game_dir("fab") / "mods" / "DistantHorizons.jar.disabled"));

  // A failing check does not stop the next launch.
  launch_game("fab", std::nullopt);
  // The count stays at one because the failed check has nothing to announce, while the counter
  // below shows that it was made.
  EXPECT_EQ(named("compat-fixed").size(), 1u);
  EXPECT_EQ(checks, 2);
  // Counts the exits because both runs carry the same instance id, and keeps the test from ending
  // before the second game has.
  EXPECT_TRUE(test::eventually([&] { return named("game-exit").size() == 2; }));
}

// A content download holds nothing of the instance: Play, and a change from the page while the
// launch fetches the API mod, go ahead at once, and the download then ends whole.
class LaunchBesideDownloads : public LaunchTest {
 protected:
  LaunchBesideDownloads() {
    // Both projects exist only in the fake provider; the Fabric API version is tied to game
    // version 1.21.10, which the instance in the toggle test uses.
    fake.add_project({{"id", "mod-a"}, {"slug", "mod-a"}, {"title", "Mod A"}});
    fake.add_version(
        {.id = "mod-a-1", .project_id = "mod-a", .files = {{.name = "mod-a-1.jar", .bytes = "a"}}});
    fake.add_project({{"id", "P7dR8mSH"}, {"slug", "fabric-api"}, {"title", "Fabric API"}});
    fake.add_version({.id = "api-1",
                      .project_id = "P7dR8mSH",
                      .game_versions = {"1.21.10"},
                      .files = {{.name = "fabric-api-0.1.jar", .bytes = "api"}}});
  }
  // Holds the file of `path` under the fake's CDN until the gate opens.
  void hold(const std::string& path, const std::string& bytes) {
    // The handler blocks in the gate, so the client's download stays open until the test calls
    // gate.open().
    fake.server.route("GET", "/cdn/data/" + path, [this, bytes](const test::FakeRequest&) {
      gate.pass();
      return test::FakeResponse{.body = bytes, .content_type = "application/java-archive"};
    });
  }
  // True once `job` ended, false as soon as it waits for the instance's files instead.
  bool at_once(std::future<std::string>& job) {
    // A wait of zero seconds only asks for the state and never blocks.
    const auto ended = [&] { return job.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // Stops at whichever comes first, the log line about waiting or the end of the job. The answer
    // rests on the job alone, so running out of time gives false as well.
    test::eventually([&] {
      return log.all().find("waiting for another job that changes the files of") != std::string::npos ||
             ended();
    });
    return ended();
  }

  test::ContentProviders fake;
  test::Gate gate;
  const test::LogLines log;
};

TEST_F(LaunchBesideDownloads, PlayDuringAHeldContentDownloadStartsTheGameWithoutWaitingForIt) {
  write_instance("plain");
  hold("mod-a/versions/mod-a-1/mod-a-1.jar", "a");
  // Runs on its own thread because it will hang in the held download; error_text turns a thrown
  // error into text that can be compared later.
  auto install = std::async(std::launch::async, [] {
    return test::error_text([] {
      content::install_content_item("plain", "modrinth", "mod-a", content::ContentKind::Mod, "mod-a-1");
    });
  });
  // Play may start only once the download is really under way, or the test would show nothing.
  ASSERT_TRUE(gate.reached());
  auto play = std::async(std::launch::async,
                         [] { return test::error_text([] { launch_game("plain", std::nullopt); }); });
  // The gate is still closed here, so a launch that needed the download to finish could not have
  // ended.
  EXPECT_TRUE(at_once(play)) << "Play waited for the download";
  EXPECT_EQ(named("game-start").size(), 1u);
  // Opened before install.get(), which would otherwise wait for a download that nobody lets go on.
  gate.open();
  EXPECT_EQ(play.get(), "<no error>");
  EXPECT_EQ(install.get(), "<no error>");
  wait_exit("plain");
  EXPECT_EQ(read_text(game_dir("plain") / "mods" / "mod-a-1.jar"), "a");
}

TEST_F(LaunchBesideDownloads, AToggleDuringTheLaunchsHeldApiModDownloadAppliesAtOnce) {
  write_instance("fab", {{"loader", "fabric"}, {"mcVersion", "1.21.10"}});
  write_text(game_dir("fab") / "mods" / "other.jar", "other");
  hold("P7dR8mSH/versions/api-1/fabric-api-0.1.jar", "api");
  // Sends the launch's install step through the content code itself, so that the API mod is really
  // fetched from the fake provider and hangs in the gate.
  ScopedServices real_installs([](Services& s) {
    s.content.install_modrinth_projects = [](const std::string& id, const std::vector<std::string>& slugs,
                                             const std::string& kind) {
      // The service passes the kind as text, which is parsed into the type that the installer
      // takes.
      return content::install_modrinth_projects(id, slugs, content::parse_kind(kind));
    };
  });
  auto play = std::async(std::launch::async,
                         [] { return test::error_text([] { launch_game("fab", std::nullopt); }); });
  // Now the launch is in the middle of its own download, the moment at which the toggle has to get
  // the instance's files.
  ASSERT_TRUE(gate.reached());
  auto toggle = std::async(std::launch::async, [] {
    return test::error_text([] { content::set_content_enabled("fab", "mod", "other.jar", false); });
  });
  EXPECT_TRUE(at_once(toggle)) << "the toggle waited for the launch's download";
  // Checked before the gate opens: the file was renamed while the download was still held, not
  // merely afterwards.
  EXPECT_TRUE(stdfs::exists(game_dir("fab") / "mods" / "other.jar.disabled"));
  gate.open();
  EXPECT_EQ(toggle.get(), "<no error>");
  EXPECT_EQ(play.get(), "<no error>");
  wait_exit("fab");
  EXPECT_EQ(named("game-start").size(), 1u);
  // The change in the same mods folder must not harm the download, which ends with its full
  // content in place.
  EXPECT_EQ(read_text(game_dir("fab") / "mods" / "fabric-api-0.1.jar"), "api");
}

}  // namespace
}  // namespace cv::launch
