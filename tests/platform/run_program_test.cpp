// Running a helper program and keeping what it printed: output, exit status, the cap, the bounded
// wait, and a program that cannot be run.
#include "platform/run_program.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "support/test_support.hpp"

namespace cv {
namespace {

using namespace std::chrono_literals;

TEST(RunProgramTest, KeepsStandardOutputAndTheExitStatus) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int code;
  } cases[] = {
      {"printed and ended well", {"-c", "printf 'one\\ntwo\\n'"}, "one\ntwo\n", 0},
      {"a failing exit code", {"-c", "echo half; exit 3"}, "half\n", 3},
      // Arguments reach the program as they are: no shell reads them a second time.
      {"arguments are not split",
       {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", "*"},
       "a b|$HOME|*|",
       0},
      // A program that fills its error stream is not blocked by it, and none of it is kept.
      {"a flood on standard error", {"-c", "head -c 1000000 /dev/zero >&2; echo done"}, "done\n", 0},
  };
  for (const auto& c : cases) {
    const auto run = run_program("sh", c.args);
    ASSERT_TRUE(run) << c.what;
    EXPECT_EQ(run->out, c.out) << c.what;
    EXPECT_EQ(run->status.code, c.code) << c.what;
    EXPECT_FALSE(run->truncated) << c.what;
    EXPECT_FALSE(run->timed_out) << c.what;
  }
}

TEST(RunProgramTest, OutputOverTheCapIsCutWhileTheProgramRunsToItsEnd) {
  const auto run = run_program("sh", {"-c", "head -c 300000 /dev/zero; echo end >&2"}, {.output_cap = 1000});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, std::string(1000, '\0'));
  EXPECT_TRUE(run->truncated);
  EXPECT_EQ(run->status.code, 0);  // read to the end, so never stopped by a full pipe
}

TEST(RunProgramTest, AProgramThatOutstaysTheWaitIsKilled) {
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"silent", {"-c", "echo started; exec sleep 60"}},
      // Its streams closed, yet it runs on: the wait is bounded all the same.
      {"streams closed", {"-c", "echo started; exec sleep 60 >/dev/null 2>&1"}},
  };
  for (const auto& c : cases) {
    const auto run = run_program("sh", c.args, {.timeout = 200ms});
    ASSERT_TRUE(run) << c.what;
    EXPECT_TRUE(run->timed_out) << c.what;
    EXPECT_EQ(run->out, "started\n") << c.what;
    EXPECT_EQ(run->status.signal, SIGKILL) << c.what;
  }
}

TEST(RunProgramTest, TheProgramEndsWithTheLauncher) {
  EXPECT_TRUE(test::ends_with_its_starter([](const std::filesystem::path& program) {
    run_program(program, {}, {.timeout = std::chrono::minutes(10)});
  }));
}

TEST(RunProgramTest, NothingWhenTheProgramCannotBeRun) {
  EXPECT_FALSE(run_program("no-such-program-anywhere", {}));
  EXPECT_FALSE(run_program("/nonexistent/folder/tool", {}));
  EXPECT_FALSE(run_program("/dev/null", {}));  // not executable
}

}  // namespace
}  // namespace cv
