/*
 * Runs real child processes, the running-game bookkeeping, the per-game log ring and the
 * free-space lookup, with small system programs standing in for a game. An instance id goes
 * through a fixed order: claim_launch reserves it, register_game attaches the process,
 * release_launch drops the reservation, and unregister_game frees the id once the process was
 * waited for. This state is shared by the whole test program, so each test uses ids of its own and
 * leaves them free.
 */
#include "launch/registry.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "launch/output.hpp"
#include "launch/process.hpp"
#include "support/test_support.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

// The callback gets each line without its newline, so one is put back after every line.
std::string read_fd(int fd) {
  std::string all;
  read_lines(fd, [&](std::string_view l) { all.append(l).append("\n"); });
  return all;
}

TEST(GameProcessTest, StartsWithoutAShellInItsFolderWithTheEnvironment) {
  test::TempDir dir;
  test::ScopedEnv env("CV_PROCESS_TEST", "passed through");
  // Each part of the script proves one thing: pwd the working folder, echo the inherited
  // environment, cat the empty input, and exit 7 the code that wait must report.
  auto p = GameProcess::spawn("/bin/sh", {"-c", "pwd; echo \"$CV_PROCESS_TEST\"; cat; echo err >&2; exit 7"},
                              dir.path());
  int out = p->take_stdout(), err = p->take_stderr();
  // A stream's descriptor is handed over once; a second take gives -1.
  EXPECT_EQ(p->take_stdout(), -1);
  std::string err_text;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // unread pipe would block and never close the first.
  std::thread t([&] { err_text = read_fd(err); });
  // `cat` ends at once: standard input is /dev/null.
  EXPECT_EQ(read_fd(out), stdfs::canonical(dir.path()).string() + "\npassed through\n");
  // The thread writes err_text through a reference, so it must end before the text is compared.
  t.join();
  EXPECT_EQ(err_text, "err\n");
  auto status = p->wait();
  EXPECT_TRUE(status.waited);
  EXPECT_EQ(status.code, 7);
  EXPECT_FALSE(p->kill());  // reaped: nothing to signal
}

TEST(GameProcessTest, MissingProgramGivesTheSystemText) {
  test::TempDir dir;
  EXPECT_EQ(test::error_text([&] { GameProcess::spawn(dir / "no-java", {}, dir.path()); }),
            "No such file or directory (os error 2)");
}

TEST(RunningGames, KillMarksTheGameAndEndsItBySignal) {
  test::TempDir dir;
  EXPECT_TRUE(claim_launch("kill-test"));
  auto p = GameProcess::spawn("/bin/sleep", {"600"}, dir.path());
  register_game("kill-test", p);
  // Released only after registering, so the id is busy without a gap between the two states.
  release_launch("kill-test");
  auto ids = running_instance_ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "kill-test"), ids.end());
  EXPECT_TRUE(is_busy("kill-test"));

  kill_game("kill-test");
  auto status = p->wait();
  EXPECT_TRUE(status.waited);
  EXPECT_FALSE(status.code);  // ended by a signal
  unregister_game("kill-test");
  // The mark outlives unregister_game and is cleared by the first take, so the second gives false.
  EXPECT_TRUE(take_killed("kill-test"));
  EXPECT_FALSE(take_killed("kill-test"));
  EXPECT_FALSE(is_busy("kill-test"));

  // Not running: nothing is marked.
  kill_game("kill-test");
  EXPECT_FALSE(take_killed("kill-test"));
}

TEST(RunningGames, OneLaunchPerInstance) {
  test::TempDir dir;
  EXPECT_TRUE(claim_launch("claim-test"));
  EXPECT_FALSE(claim_launch("claim-test"));
  EXPECT_TRUE(is_busy("claim-test"));
  auto p = GameProcess::spawn("/bin/true", {}, dir.path());
  register_game("claim-test", p);
  release_launch("claim-test");
  // Registered: still refused until the exit is handled.
  EXPECT_FALSE(claim_launch("claim-test"));
  p->wait();
  unregister_game("claim-test");
  EXPECT_TRUE(claim_launch("claim-test"));
  release_launch("claim-test");
}

TEST(GameLogs, RingKeepsTheLastLinesUntilTheNextLaunch) {
  EXPECT_TRUE(instance_log_lines("never-launched").empty());
  test::RecordingEvents events;
  reset_game_log("ring-test");
  for (int i = 1; i <= 3001; ++i) push_game_log_line("ring-test", "line " + std::to_string(i));
  auto lines = instance_log_lines("ring-test");
  ASSERT_EQ(lines.size(), kLogRingLines);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 3001");
  auto sent = events.named("game-log");
  // Events are sent for all lines, including the one the ring has dropped.
  ASSERT_EQ(sent.size(), 3001u);
  EXPECT_EQ(dump_compact(sent.back().payload), R"({"instance":"ring-test","line":"line 3001"})");
  reset_game_log("ring-test");
  EXPECT_TRUE(instance_log_lines("ring-test").empty());
}

TEST(FreeSpace, NearestExistingParentOrNothing) {
  test::TempDir dir;
  auto here = free_space_bytes(dir.path());
  ASSERT_TRUE(here);
  auto below = free_space_bytes(dir / "not/yet/there");
  ASSERT_TRUE(below);
  // Other programs may write to the disk between the two readings, so they may differ by up to 64
  // MiB.
  EXPECT_NEAR(double(*below), double(*here), 64.0 * 1024 * 1024);
  EXPECT_FALSE(free_space_bytes("no-such-first-component-42/x"));

  // The setter returns the probe it replaces; it is put back below so that later tests measure the
  // real disk.
  auto old = set_free_space_probe([](const stdfs::path&) { return std::optional<uint64_t>(42); });
  EXPECT_EQ(free_space_bytes("/"), 42u);
  set_free_space_probe(old);
}

}  // namespace
}  // namespace cv::launch
