/*
 * Tests the log line format, the launcher.log file and the capture hook, and also how damaged
 * files are set aside, since that reports through the log. The fixture fixes the time zone and the
 * clock, so whole lines can be compared as text, and collects each line through a capture. Tests
 * that touch the file first point XDG_CONFIG_HOME at a temporary folder and then call
 * reset_file_for_tests, so that the next line opens the file there.
 */
#include "logger/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/fs.hpp"
#include "support/test_support.hpp"

namespace cv::log {
namespace {

using namespace std::chrono;
using cv::test::ScopedEnv;
using cv::test::TempDir;

// 2026-01-02 03:04:05.678999 UTC
system_clock::time_point fixed_time() {
  // The 678999 microseconds are chosen to tell cutting from rounding: the lines must show .678,
  // while rounding would give .679.
  return sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + microseconds{678999};
}

// Holds the fixed clock and the lines received by the capture. Both are global to the logger, so
// TearDown undoes them after each test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    clock_ = std::make_unique<ScopedClock>(ClockSource{.wall = fixed_time});
    // Lines may arrive from other threads, as in the concurrent test, so the list is filled under
    // the mutex.
    set_capture([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    // The capture refers to this fixture, so it is taken away before the members it writes to are
    // destroyed.
    set_capture(nullptr);
    clock_.reset();
    reset_file_for_tests();
  }
  // Returns a copy made under the lock, so callers can look at it while other threads still log.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<ScopedClock> clock_;
};

// The level is padded to five characters and followed by one space: INFO gets one space of
// padding, an empty level gets five, and the longer WARNING is neither padded nor cut. A line
// break inside a message stays as it is.
TEST_F(LogTest, LineFormat) {
  struct Case {
    const char* level;
    const char* target;
    const char* message;
    const char* line;
  } cases[] = {
      {"INFO", "launch", "started", "[03:04:05.678 INFO  launch] started"},
      {"WARN", "net", "slow", "[03:04:05.678 WARN  net] slow"},
      {"ERROR", "corvane_client_lib", "a: b", "[03:04:05.678 ERROR corvane_client_lib] a: b"},
      {"DEBUG", "x", "", "[03:04:05.678 DEBUG x] "},
      {"WARNING", "ui", "long level", "[03:04:05.678 WARNING ui] long level"},
      {"", "ui", "empty", "[03:04:05.678       ui] empty"},
      // Filled by characters, not by display width or bytes.
      {"\u65e5\u672c", "ui", "wide", "[03:04:05.678 \u65e5\u672c    ui] wide"},
      {"\u00c9T\u00c9", "ui", "accents", "[03:04:05.678 \u00c9T\u00c9   ui] accents"},
      {"INFO", "m", "two\nlines", "[03:04:05.678 INFO  m] two\nlines"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_line(fixed_time(), c.level, c.target, c.message), c.line);
}

// The time chosen lies just before a full second, so rounding would show 01:00:00.000. It also
// crosses midnight between UTC and local time.
TEST_F(LogTest, MillisecondsAreTruncatedAndHoursUseLocalTime) {
  ScopedEnv tz("TZ", "Europe/Prague");
  ::tzset();
  // 23:59:59.9999 UTC is 00:59:59.999 in Prague in winter.
  auto t = sys_days{year{2026} / 1 / 1} + hours{23} + minutes{59} + seconds{59} + microseconds{999900};
  EXPECT_EQ(format_line(t, "INFO", "t", "m"), "[00:59:59.999 INFO  t] m");
}

// Prefixes are removed only at the start, those of corvane_client_lib before those of
// corvane_client. That order explains the pair of mixed cases: lib then client leaves x, client
// then lib leaves corvane_client_lib::x. A name without "::" after it is no prefix and stays.
TEST_F(LogTest, TargetPrefixRule) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"corvane_client_lib::launch", "launch"},
      {"corvane_client_lib::net", "net"},
      {"corvane_client_lib", "corvane_client_lib"},
      {"corvane_client::shell", "shell"},
      {"corvane_client_lib::corvane_client_lib::x", "x"},
      {"corvane_client_lib::corvane_client::x", "x"},
      {"corvane_client::corvane_client_lib::x", "corvane_client_lib::x"},
      {"minecraft::corvane_client_lib::x", "minecraft::corvane_client_lib::x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_target_prefix(c.in), c.out) << c.in;
}

TEST_F(LogTest, FileIsEmptiedAtTheFirstLineAndGetsWholeLines) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  // Drops whatever file the logger had open, so the next line opens one under the new config
  // folder.
  reset_file_for_tests();
  auto path = dir / "CorvaneClient/launcher.log";
  EXPECT_EQ(log_file_path(), path);
  EXPECT_EQ(log_path_text(), path.string());
  EXPECT_FALSE(std::filesystem::exists(path));  // asking for the path creates nothing
  // The file mode checked below depends on the mask, so it is set to a known value: 0666 without
  // the bits of 022 is 0644.
  mode_t old_mask = ::umask(022);

  write_log_line("INFO", "corvane_client_lib::launch", "one");
  // Lines from the page get the target ui and their level in capitals, accented letters included.
  log_frontend("warning", "from the page");
  // The literal is split because b is a hexadecimal digit and would be read as part of the escape
  // \xa9.
  log_frontend(
      "d\xc3\xa9"
      "bug",
      "accented");
  EXPECT_EQ(cv::test::read_text(path),
            "[03:04:05.678 INFO  launch] one\n"
            "[03:04:05.678 WARNING ui] from the page\n"
            "[03:04:05.678 D\xc3\x89"
            "BUG ui] accented\n");
  ::umask(old_mask);
  // The capture receives the same lines as the file.
  EXPECT_EQ(lines().size(), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 before the mask: the log holds no secrets

  // A later reopen (a new process) empties what an earlier run wrote.
  reset_file_for_tests();
  write_log_line("INFO", "t", "fresh");
  EXPECT_EQ(cv::test::read_text(path), "[03:04:05.678 INFO  t] fresh\n");

  // While another launcher holds the file (this descriptor plays it), a new process appends.
  int running = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(running, 0);
  reset_file_for_tests();
  // The reset has to come first: flock belongs to the open file and not to the process, so a lock
  // still held through the logger's own descriptor would make this non-blocking attempt fail.
  ASSERT_EQ(::flock(running, LOCK_EX | LOCK_NB), 0);
  write_log_line("INFO", "t", "second start");
  EXPECT_EQ(cv::test::read_text(path),
            "[03:04:05.678 INFO  t] fresh\n"
            "[03:04:05.678 INFO  t] second start\n");
  ::close(running);
}

TEST_F(LogTest, ConcurrentWritersLeaveOnlyWholeLines) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  reset_file_for_tests();
  // Eight threads with 250 lines each make the 2000 lines counted at the end.
  constexpr int kThreads = 8, kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        write_log_line("INFO", "t",
                       "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(size_t(50 + (i * 37) % 400), 'x'));
    });
  for (auto& th : threads) th.join();

  std::istringstream in(cv::test::read_text(dir / "CorvaneClient/launcher.log"));
  std::regex whole(R"(\[03:04:05\.678 INFO  t\] thread \d+ line \d+ x+)");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 80);
    ++count;
  }
  // The pattern alone would miss lines that were lost, so the number is checked too.
  EXPECT_EQ(count, kThreads * kLines);
}

// A test's capture lives on its stack: once it is taken away, no thread may still be inside it.
TEST_F(LogTest, TakingACaptureAwayWaitsForTheLineItIsReceiving) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  reset_file_for_tests();
  std::atomic<bool> entered{false}, release{false}, replaced{false};
  // Stays inside the capture until release is set, which holds the writer in the middle of
  // delivering its line.
  set_capture([&](const std::string&) {
    entered = true;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
  });
  std::thread writer([] { write_log_line("INFO", "t", "from a task"); });
  while (!entered) std::this_thread::sleep_for(milliseconds(1));
  // Started only once the writer is known to be inside the capture, so set_capture(nullptr) has
  // something to wait for.
  std::thread remover([&] {
    set_capture(nullptr);
    replaced = true;
  });
  // Gives the remover time to return too early if it doesn't wait; replaced must still be false
  // afterwards.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(replaced);
  // Must come before the joins, since both threads are waiting for it, directly or through the
  // capture.
  release = true;
  remover.join();
  writer.join();
  EXPECT_TRUE(replaced);
}

TEST_F(LogTest, UnusableConfigFolderStillLogsToStandardError) {
  TempDir dir;
  // An ordinary file where the config folder should be means that no folder can be created below
  // it.
  cv::test::write_text(dir / "file", "");
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "file").string());
  reset_file_for_tests();
  ::testing::internal::CaptureStderr();
  write_log_line("ERROR", "x", "still here");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[03:04:05.678 ERROR x] still here\n");
  // The path is still reported in full, although no file can exist there.
  EXPECT_EQ(log_path_text(), (dir / "file/CorvaneClient/launcher.log").string());
}

TEST_F(LogTest, RelativeConfigHomeFallsBackToHome) {
  TempDir dir;
  // The XDG rules count a relative path here as invalid, so it is ignored and .config under HOME
  // is used.
  ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(log_file_path(), dir / ".config/CorvaneClient/launcher.log");
}

// A damaged file is renamed, not deleted, and each move logs one warning that says where the copy
// is.
TEST_F(LogTest, SetAsideCorruptMovesTheFileAndWarns) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  reset_file_for_tests();
  cv::test::write_text(dir / "x.json", "{broken");
  cv::fs::set_aside_corrupt(dir / "x.json", "expected value at line 1 column 2");
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json"));
  EXPECT_EQ(cv::test::read_text(dir / "x.json.corrupt"), "{broken");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find("WARN  platform] "), std::string::npos) << lines()[0];
  EXPECT_NE(lines()[0].find("x.json.corrupt"), std::string::npos);

  cv::fs::set_aside_corrupt(dir / "absent.json", "none");  // nothing there: nothing to do
  EXPECT_EQ(lines().size(), 1u);

  // Later damage gets names of its own; no kept copy is ever replaced.
  for (const char* text : {"second", "third"}) {
    // The plain name .corrupt is already taken by the first copy, so these two become .corrupt.1
    // and .corrupt.2.
    cv::test::write_text(dir / "x.json", text);
    cv::fs::set_aside_corrupt(dir / "x.json", "bad");
  }
  EXPECT_EQ(cv::test::read_text(dir / "x.json.corrupt"), "{broken");
  EXPECT_EQ(cv::test::read_text(dir / "x.json.corrupt.1"), "second");
  EXPECT_EQ(cv::test::read_text(dir / "x.json.corrupt.2"), "third");
  // Three moves made three lines; the absent file added none.
  ASSERT_EQ(lines().size(), 3u);
  EXPECT_NE(lines()[2].find("kept as " + (dir / "x.json.corrupt.2").string()), std::string::npos)
      << lines()[2];
}

TEST_F(LogTest, SetAsideCopiesOfSecretsArePrivate) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  reset_file_for_tests();
  // Uses lstat, so a link would be reported by its own mode and not by that of its target.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
  };
  for (bool secret : {false, true}) {
    const auto file = dir / (secret ? "accounts.json" : "index.json");
    cv::test::write_text(file, "{");
    ::chmod(file.c_str(), 0644);
    cv::fs::set_aside_corrupt(file, "bad", secret);
    // Both files start as 0644. Only the secret one is narrowed to its owner, the other keeps its
    // mode.
    EXPECT_EQ(mode(file.string() + ".corrupt"), secret ? 0600u : 0644u);
  }
  // A link standing at the file is moved as it is; its target is neither followed nor changed.
  const auto outside = dir / "outside";
  cv::test::write_text(outside, "elsewhere");
  ::chmod(outside.c_str(), 0644);
  std::filesystem::create_symlink(outside, dir / "settings.json");
  // Passed as secret on purpose: changing the mode through the link would turn outside into 0600,
  // and the last check would notice.
  cv::fs::set_aside_corrupt(dir / "settings.json", "bad", true);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.json.corrupt"));
  EXPECT_EQ(mode(outside), 0644u);
}

}  // namespace
}  // namespace cv::log
