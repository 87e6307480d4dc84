#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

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

pid_t spawn_own(const std::string& prog, std::vector<char*>& argv, const std::filesystem::path& cwd, int out,
                int err) {
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions.fa, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions.fa, err, 2);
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

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, prog.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  if (rc != 0) throw os_error(rc);
  return pid;
}

// What a tied child does between fork and exec, all prepared before the fork: the child of a
// threaded process may only make async-signal-safe calls, so nothing there allocates or locks.
struct TiedExec {
  const char* program;
  char* const* argv;
  const char* cwd;  // nullptr: the launcher's
  int null_in;
  int out, err;  // -1: the launcher's own stream
  pid_t parent;
  int report;  // close-on-exec: carries the errno of a failed step, or closes at the exec
};

bool move_fd(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

[[noreturn]] void run_tied_child(const TiedExec& x) {
  // No handler of the launcher runs here, and no signal the launcher ignores stays ignored in
  // the program; the mask blocked at the fork is lifted only just before the exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  int err = 0;
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    err = errno;
  } else if (::getppid() != x.parent) {
    err = ESRCH;  // the launcher ended before the line above, so no signal would come
  } else if (!move_fd(x.null_in, 0) || (x.out >= 0 && !move_fd(x.out, 1)) ||
             (x.err >= 0 && !move_fd(x.err, 2))) {
    err = errno;
  } else if (x.cwd && ::chdir(x.cwd) != 0) {
    err = errno;
  } else {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(x.program, x.argv, environ);
    err = errno;
  }
  while (::write(x.report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// fork and exec rather than posix_spawn, which cannot set the death signal in the child.
pid_t spawn_tied(TiedExec x) {
  const Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) throw os_error(errno);
  Pipe report = open_pipe();
  x.null_in = null_in.get();
  x.report = report.write.get();
  x.parent = ::getpid();
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) run_tied_child(x);
  const int fork_err = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) throw os_error(fork_err);
  report.write = Fd();
  int err = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (got != sizeof err) return pid;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  throw os_error(err);
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& cwd, Output output,
                                                  Lifetime lifetime) {
  Pipe out = open_pipe(), err = open_pipe();
  const std::string prog = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (lifetime == Lifetime::Tied) {
    const bool piped = output == Output::Pipe;
    pid = spawn_tied({prog.c_str(), argv.data(), cwd.empty() ? nullptr : cwd.c_str(), -1,
                      piped ? out.write.get() : -1, piped ? err.write.get() : -1, 0, -1});
  } else {
    pid = spawn_own(prog, argv, cwd, output == Output::Pipe ? out.write.get() : -1,
                    output == Output::Pipe ? err.write.get() : -1);
  }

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

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + limit;
  const auto left_ms = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, INT_MAX));
  };
  if (pidfd_ >= 0) {
    // A process descriptor becomes readable when its process has ended.
    pollfd pfd{pidfd_, POLLIN, 0};
    while (::poll(&pfd, 1, left_ms()) < 0 && errno == EINTR) {
    }
    return try_wait();
  }
  for (;;) {
    if (auto status = try_wait()) return status;
    if (left_ms() == 0) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5, left_ms())));
  }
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
