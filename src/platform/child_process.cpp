#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"
#include "platform/fd.hpp"

extern char** environ;

namespace cv {
namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& cwd, Output output) {
  Pipe out = open_pipe(), err = open_pipe();
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (output == Output::Pipe) {
    posix_spawn_file_actions_adddup2(&actions.fa, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.fa, err.write.get(), 2);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, cwd.c_str());

  // The child starts with default signal handling and nothing blocked, whatever the launcher's
  // threads have set up for themselves.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string prog = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, prog.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  if (rc != 0) throw os_error(rc);

  std::shared_ptr<ChildProcess> p(new ChildProcess());
  p->pid_ = pid;
  // The child cannot be reaped before wait(), so its pid is still its own here.
  p->pidfd_ = pidfd_open(pid);
  if (p->pidfd_ >= 0) ::fcntl(p->pidfd_, F_SETFD, FD_CLOEXEC);
  if (output == Output::Pipe) {
    p->out_ = out.read.release();
    p->err_ = err.read.release();
  }
  return p;
}

std::shared_ptr<ChildProcess> ChildProcess::attach(pid_t pid) {
  if (pid <= 0) return nullptr;
  const int fd = pidfd_open(pid);
  if (fd < 0) return nullptr;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::shared_ptr<ChildProcess> p(new ChildProcess());
  p->pid_ = pid;
  p->pidfd_ = fd;
  p->child_ = false;
  // A process that has ended but is not reaped yet still has its pid; it runs no more.
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, 0) != 0) return nullptr;
  return p;
}

ChildProcess::~ChildProcess() {
  close_fd(pidfd_);
  close_fd(out_);
  close_fd(err_);
}

int ChildProcess::take_stdout() {
  int fd = out_;
  out_ = -1;
  return fd;
}

int ChildProcess::take_stderr() {
  int fd = err_;
  err_ = -1;
  return fd;
}

bool ChildProcess::signal(int sig) {
  std::lock_guard lock(mu_);
  if (reaped_) return false;
  if (pidfd_ >= 0) return pidfd_send_signal(pidfd_, sig) == 0;
  return ::kill(pid_, sig) == 0;
}

namespace {
ExitStatus from_wait_status(int status) {
  ExitStatus result;
  result.waited = true;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}
}  // namespace

std::optional<ExitStatus> ChildProcess::try_wait() {
  std::lock_guard lock(mu_);
  if (reaped_) return status_;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::nullopt;
  // The pid stays ours until this reaping, so the lock orders it against signal().
  reaped_ = true;
  if (r == pid_) status_ = from_wait_status(status);
  return status_;
}

std::string describe_exit(const ExitStatus& status) {
  if (status.code) return "exit status: " + std::to_string(*status.code);
  if (status.signal) {
    const char* abbrev = ::sigabbrev_np(*status.signal);
    return "signal: " + std::to_string(*status.signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "unknown status";
}

ExitStatus ChildProcess::wait() {
  ExitStatus result;
  if (!child_) {
    // A process descriptor becomes readable when its process has ended.
    pollfd pfd{pidfd_, POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    reaped_ = true;
    return result;
  }
  // Wait without reaping first, so that a kill racing the end still finds the zombie's pid.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) break;
  }
  std::lock_guard lock(mu_);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (r != pid_) return result;
  return from_wait_status(status);
}

}  // namespace cv
