/*
 * Runs a program in a given folder, collects its standard output and error separately, and waits
 * for it to end. Both pipes are drained together through poll, since a child blocked on one full
 * pipe while the other was being read would never finish. The program is started by path, without
 * a PATH search, so argv must not be empty.
 */
#include "loaders/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"
#include "platform/fd.hpp"

extern char** environ;

namespace cv::loaders {
ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  Pipe out = open_pipe(), err = open_pipe();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err.write.get(), 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw Error("start " + argv[0], os_error(rc));
  // The parent's write ends must close, or the reads below would never see end of file.
  out.write = Fd();
  err.write = Fd();

  ProcessResult result;
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream is left out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw os_error(errno);
  }
  result.exited = WIFEXITED(status);
  // A child ended by a signal has no exit code and reports -1.
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace cv::loaders
