// The stand-in screen recorder itself: what the supervisor and the save tests lean on.
#include "support/recorder_standin.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace cv::test {
namespace {

namespace stdfs = std::filesystem;

// The stand-in with `args`, both output streams on a pipe the test reads, SIGINT and SIGUSR1 at
// their defaults as the launcher starts it.
struct Recording {
  // Uses EXPECT throughout, as gtest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  explicit Recording(const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the two pipe ends themselves out of the child; the copies that dup2
    // makes at 1 and 2 survive the exec.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so the defaults are set explicitly whatever the
    // test process does with these two.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGUSR1);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> all{(RecorderStandin::bin_dir() / "gpu-screen-recorder").string()};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, which must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // Reads until end of file, which comes when the last write end is closed; that is why this
    // process closes its own first.
    reader = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mu);
        out.append(buf, size_t(n));
      }
      ::close(fd);
    });
  }
  // The child has to be gone before the join, as the reader ends only when the child's side of the
  // pipe closes.
  ~Recording() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    reader.join();
  }
  std::string output() {
    std::lock_guard lock(mu);
    return out;
  }
  // The exit status once it has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Marks the child as reaped, so the destructor skips the kill; a signal sent to pid -1 would
    // reach every process the user may signal.
    pid = -1;
    return status;
  }

  pid_t pid = -1;
  std::thread reader;
  std::mutex mu;
  std::string out;
};

std::vector<std::string> replay_args(const stdfs::path& out) {
  return {"-w",      "DP-1",
          "-f",      "60",
          "-c",      "mp4",
          "-q",      "very_high",
          "-r",      "60",
          "-cursor", "yes",
          "-a",      "default_output|default_input",
          "-a",      "default_output",
          "-a",      "default_input",
          "-o",      out.string()};
}

TEST(RecorderStandin, SavesARealClipOnSigusr1AndEndsOnSigint) {
  RecorderStandin gsr;
  TempDir dir;
  Recording r(replay_args(dir.path()));
  // Its handlers are in place once it says it records.
  ASSERT_TRUE(eventually([&] { return r.output().find("started replay") != std::string::npos; }));
  ::kill(r.pid, SIGUSR1);
  const std::string prefix = dir.path().string() + "/Replay_";
  ASSERT_TRUE(eventually([&] { return r.output().find(prefix) != std::string::npos; }));
  // Output may arrive in pieces, so the whole line is awaited before the path is cut out of it.
  ASSERT_TRUE(
      eventually([&] { return r.output().find(".mp4\n", r.output().find(prefix)) != std::string::npos; }));
  const std::string out = r.output();
  const size_t at = out.find(prefix);
  const stdfs::path clip = out.substr(at, out.find('\n', at) - at);
  EXPECT_EQ(clip.parent_path(), dir.path());
  // An MP4 file begins with a four-byte size followed by the box type "ftyp".
  EXPECT_EQ(read_text(clip).substr(4, 4), "ftyp");
  ::kill(r.pid, SIGINT);
  const int status = r.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(gsr.runs().at(0), replay_args(dir.path()));
}

TEST(RecorderStandin, RefusesABadCommandLineAndFailsWhenAsked) {
  RecorderStandin gsr;
  TempDir dir;
  auto bad = replay_args(dir.path());
  // Flags and values alternate from index 0, so 6 is "-q" and 7 its value.
  bad[7] = "best";  // -q
  // Status 2 stands for a refused command line, 1 for the failure asked for below.
  EXPECT_EQ(WEXITSTATUS(Recording(bad).wait()), 2);
  gsr.set("FAIL", "1");
  EXPECT_EQ(WEXITSTATUS(Recording(replay_args(dir.path())).wait()), 1);
}

}  // namespace
}  // namespace cv::test
