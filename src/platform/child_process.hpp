#pragma once
// A child process (the game, the screen recorder, a tool the launcher runs for its own work):
// started without a shell, standard input from /dev/null, both output streams on pipes, the
// launcher's environment passed through. Signals go through a process file descriptor, so a signal
// can never reach another process that took over the pid after the child ended.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv {

// How a process ended, as far as waiting could tell.
struct ExitStatus {
  bool waited = false;        // false: waiting failed, nothing is known
  std::optional<int> code;    // the exit code when it exited; none when a signal ended it
  std::optional<int> signal;  // the signal that ended it
};

// "exit status: 1", "signal: 9 (SIGKILL)", "unknown status".
std::string describe_exit(const ExitStatus& status);

class ChildProcess {
 public:
  // Where the child's standard output and error go: pipes read through take_stdout/take_stderr,
  // or the launcher's own streams.
  enum class Output { Pipe, Inherit };
  // Own: the child runs on when the launcher ends (a game, which a later run attaches to again).
  // Tied: the kernel kills it when the launcher ends, however it ends (the launcher leaves with
  // _exit or a crash, so nothing of ours could), for a tool whose output only the launcher reads.
  // The kernel ties it to the starting thread, not the process: that thread must also wait for it.
  enum class Lifetime { Own, Tied };
  // Starts `program` with `arguments` (not including the program itself) in `cwd`. Throws
  // cv::Error with the operating system's text when it cannot be started.
  static std::shared_ptr<ChildProcess> spawn(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& cwd, Output output = Output::Pipe,
                                             Lifetime lifetime = Lifetime::Own);
  // The running process `pid`, started by someone else (a game of an earlier launcher run), held
  // through a process descriptor from here on; nothing when no such process runs or the kernel
  // gives no descriptor. Its end can be waited for, but its exit code is never known.
  static std::shared_ptr<ChildProcess> attach(pid_t pid);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read ends of the two pipes; each can be taken once (the reader owns and closes it).
  int take_stdout();
  int take_stderr();

  // SIGKILL, only while the process has not been reaped. Returns whether a signal was sent.
  bool kill() { return signal(SIGKILL); }
  // Sends `sig`, only while the process has not been reaped. Returns whether it was sent.
  bool signal(int sig);
  // Blocks until the process ends and reaps it (an attached one is only waited for). Call once.
  ExitStatus wait();
  // Without blocking: the status once the process has ended (reaping it), none while it runs.
  // Only for a started child, not an attached process; not together with wait().
  std::optional<ExitStatus> try_wait();
  // Waits up to `limit` for the process to end; then as try_wait. Only for a started child.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit);

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1, err_ = -1;
  std::mutex mu_;  // orders a kill against the reaping, for kernels without process descriptors
  bool reaped_ = false;
  ExitStatus status_;  // what try_wait() reaped
  bool child_ = true;
};

}  // namespace cv
