#include "launch/record.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/services.hpp"
#include "launch/commands.hpp"
#include "launch/pipeline.hpp"
#include "launch/process.hpp"
#include "launch/registry.hpp"
#include "launch_fixture.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

// A game that an earlier launcher run left running: a real process whose note is in place, while
// this run's running-games table knows nothing of it.
class OrphanTest : public test::LaunchTest {
 protected:
  ~OrphanTest() override {
    for (auto& p : children_) {
      p->kill();
      p->wait();
    }
  }
  std::shared_ptr<GameProcess> start_sleeper() {
    auto p = GameProcess::spawn("/bin/sleep", {"600"}, data());
    children_.push_back(p);
    return p;
  }
  stdfs::path note(const std::string& id) const { return data() / "instances" / id / kGameRecordFile; }
  Json read_note(const std::string& id) const { return parse_json(read_text(note(id))); }
  bool has(const std::string& id) const {
    auto ids = running_instance_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

 private:
  std::vector<std::shared_ptr<GameProcess>> children_;
};

TEST_F(OrphanTest, ALaunchedGameIsNotedBesideItsInstanceUntilItEnds) {
  write_instance("noted", {{"jvmArgs", "-Dstandin.wait=true"}});
  launch_game("noted", std::nullopt);
  ASSERT_TRUE(test::eventually([&] { return log_has("noted", "waiting to be killed"); }));

  const Json n = read_note("noted");
  EXPECT_EQ(n["instance"], "noted");
  const auto pid = n["pid"].get<pid_t>();
  EXPECT_NE(read_text(stdfs::path("/proc") / std::to_string(pid) / "cmdline").find("cv.standin.Game"),
            std::string::npos);
  EXPECT_EQ(n["startTicks"], process_identity(pid)->start_ticks);
  EXPECT_EQ(n["bootId"], process_identity(pid)->boot_id);
  EXPECT_EQ(n["startedAt"], clock.now());

  kill_game("noted");
  wait_exit("noted");
  EXPECT_FALSE(stdfs::exists(note("noted")));
}

TEST_F(OrphanTest, AGameOfAnEarlierRunCountsAsRunningAndCanBeKilled) {
  write_instance("orphan");
  auto game = start_sleeper();
  write_game_record("orphan", game->pid());
  clock.advance(std::chrono::seconds(90));
  ASSERT_FALSE(has("orphan"));

  // A second game on the same game directory is refused, and the first one is listed.
  EXPECT_EQ(test::error_text([] { launch_game("orphan", std::nullopt); }),
            "This instance is already running");
  EXPECT_TRUE(has("orphan"));
  EXPECT_TRUE(is_busy("orphan"));
  EXPECT_FALSE(claim_launch("orphan"));
  ASSERT_EQ(named("game-start").size(), 1u);  // the page learns of it as of a launched game
  EXPECT_EQ(named("game-start")[0].payload, "orphan");

  // Killed through its process descriptor; its end is reported like any game's, with its whole
  // play time.
  kill_game("orphan");
  auto exit = wait_exit("orphan");
  EXPECT_EQ(dump_compact(exit), R"({"instance":"orphan","code":null,"seconds":90,"crash":null})");
  EXPECT_FALSE(game->wait().code);  // ended by the signal
  EXPECT_FALSE(has("orphan"));
  EXPECT_FALSE(stdfs::exists(note("orphan")));
  EXPECT_EQ(stored("orphan")["playtimeSecs"], 90);
}

// What the start's sweep asks before it finishes an instance's restore: a game an earlier run left
// running counts as in use before start-up adopts it, and the look adopts nothing.
TEST_F(OrphanTest, AGameOfAnEarlierRunCountsAsInUseBeforeItIsAdopted) {
  ScopedServices keep([](Services&) {});
  register_services();
  write_instance("orphan");
  write_instance("idle");
  auto game = start_sleeper();
  write_game_record("orphan", game->pid());
  const auto in_use = services().instances.game_in_use;
  EXPECT_TRUE(in_use("orphan"));
  EXPECT_FALSE(in_use("idle"));
  EXPECT_FALSE(has("orphan"));
  EXPECT_TRUE(named("game-start").empty());
}

TEST_F(OrphanTest, ANoteThatNamesNoRunningGameIsRemovedAndIgnored) {
  auto alive = start_sleeper();
  auto ended = GameProcess::spawn("/bin/true", {}, data());
  write_game_record("ended", ended->pid());
  ended->wait();

  const auto live_note = [&](const std::string& id, const std::function<void(Json&)>& change) {
    write_game_record(id, alive->pid());
    Json n = read_note(id);
    change(n);
    write_text(note(id), n.dump());
  };
  live_note("reused", [](Json& n) { n["startTicks"] = n["startTicks"].get<uint64_t>() + 1; });
  live_note("rebooted", [](Json& n) { n["bootId"] = "00000000-0000-0000-0000-000000000000"; });
  live_note("copied", [](Json& n) { n["instance"] = "source"; });
  write_text(note("garbled"), "{\"pid\": ");

  for (const std::string id : {"ended", "reused", "rebooted", "copied", "garbled"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(stdfs::exists(note(id)));
    EXPECT_TRUE(claim_launch(id));
    release_launch(id);
    EXPECT_FALSE(stdfs::exists(note(id)));
    EXPECT_FALSE(has(id));
  }
}

TEST_F(OrphanTest, StartUpAdoptsEveryGameStillRunning) {
  auto alive = start_sleeper();
  write_instance("playing");
  write_instance("idle");
  write_game_record("playing", alive->pid());
  write_text(note("idle"), R"({"instance":"idle","pid":1,"startTicks":0,"bootId":"","startedAt":0})");
  stdfs::create_directories(data() / "instances" / "not-an-instance-yet");

  adopt_running_games();
  EXPECT_EQ(running_instance_ids(), (std::vector<std::string>{"playing"}));
  EXPECT_FALSE(stdfs::exists(note("idle")));
  EXPECT_TRUE(stdfs::exists(note("playing")));
  // Adopted once: a second look finds it in the table.
  adopt_running_games();
  EXPECT_EQ(running_instance_ids(), (std::vector<std::string>{"playing"}));
}

TEST(ProcessIdentity, StartTimeIsTheTwentySecondFieldAfterTheName) {
  const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 99 100";
  struct Case {
    std::string stat;
    std::optional<uint64_t> ticks;
  };
  for (const auto& c : std::vector<Case>{
           {"17 (java)" + tail, 4242},
           {"17 (a) b (c) S 9)" + tail, 4242},  // a name may hold ") " itself
           {"17 (java) S 1 2 3", std::nullopt},
           {"17 (java) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x42", std::nullopt},
           {"no name at all", std::nullopt},
       }) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(start_ticks_from_stat(c.stat), c.ticks);
  }

  test::TempDir proc;
  write_text(proc / "17/stat", "17 (java)" + tail + "\n");
  write_text(proc / "sys/kernel/random/boot_id", "b0075\n");
  auto id = process_identity(17, proc.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(id->start_ticks, 4242u);
  EXPECT_EQ(id->boot_id, "b0075");
  EXPECT_FALSE(process_identity(18, proc.path()));
}

}  // namespace
}  // namespace cv::launch
