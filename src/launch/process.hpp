#pragma once
// The game's child process: started without a shell, standard input from /dev/null, both output
// streams on pipes, the launcher's environment passed through. Signals go through a process file
// descriptor, so a kill can never reach another process that took over the pid after the game
// ended.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cv::launch {

// How a process ended, as far as waiting could tell.
struct ExitStatus {
  bool waited = false;      // false: waiting failed, nothing is known
  std::optional<int> code;  // the exit code when it exited; none when a signal ended it
};

class GameProcess {
 public:
  // Starts `program` with `arguments` (not including the program itself) in `cwd`. Throws
  // cv::Error with the operating system's text when it cannot be started.
  static std::shared_ptr<GameProcess> spawn(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            const std::filesystem::path& cwd);
  // The running process `pid`, started by someone else (a game of an earlier launcher run), held
  // through a process descriptor from here on; nothing when no such process runs or the kernel
  // gives no descriptor. Its end can be waited for, but its exit code is never known.
  static std::shared_ptr<GameProcess> attach(pid_t pid);
  ~GameProcess();
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The read ends of the two pipes; each can be taken once (the reader owns and closes it).
  int take_stdout();
  int take_stderr();

  // SIGKILL, only while the process has not been reaped. Returns whether a signal was sent.
  bool kill();
  // Blocks until the process ends and reaps it (an attached one is only waited for). Call once.
  ExitStatus wait();

 private:
  GameProcess() = default;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1, err_ = -1;
  std::mutex mu_;  // orders a kill against the reaping, for kernels without process descriptors
  bool reaped_ = false;
  bool child_ = true;
};

}  // namespace cv::launch
