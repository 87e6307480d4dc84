/*
 * Runs a child process until it exits or a deadline passes, collecting its standard output.
 * resolve_program finds the executable, a poll loop drains both pipes until they close, and a
 * second loop waits for the exit. One deadline covers both loops; once it has passed, the child is
 * killed and then waited for, so the result still carries a status.
 */
#include "platform/run_program.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace cv {
namespace {

std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program) {
  // A name with a slash bypasses PATH and is not checked here.
  if (program.string().find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty entry would stand for the working directory, so it is skipped.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProgramRun> run_program(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments, RunLimits limits) {
  const auto resolved = resolve_program(program);
  if (!resolved) return std::nullopt;
  std::shared_ptr<ChildProcess> child;
  try {
    // Tied: nothing reads the program's output once the launcher is gone.
    child = ChildProcess::spawn(*resolved, arguments, {}, ChildProcess::Output::Pipe,
                                ChildProcess::Lifetime::Tied);
  } catch (...) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  const auto left_ms = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped because a negative timeout would make poll wait without end.
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  };

  ProgramRun run;
  std::array<pollfd, 2> fds = {pollfd{child->take_stdout(), POLLIN, 0},
                               pollfd{child->take_stderr(), POLLIN, 0}};
  int open = 2;
  std::array<char, 8192> buf;
  while (open > 0) {
    const int ready = ::poll(fds.data(), fds.size(), left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      run.timed_out = true;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      // Any event leads to a read, a hang-up too: the read fetches what is still in the pipe, and
      // a later one returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the closed pipe can keep its slot.
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i != 0) continue;
      // Reading goes on past the cap to keep the pipe empty. With a cap of 10 and 8 bytes kept, a
      // read of 5 adds 2 and sets `truncated`.
      const size_t room = limits.output_cap - std::min(limits.output_cap, run.out.size());
      run.out.append(buf.data(), std::min(room, static_cast<size_t>(n)));
      if (static_cast<size_t>(n) > room) run.truncated = true;
    }
  }
  for (auto& p : fds)
    if (p.fd >= 0) ::close(p.fd);

  // Both streams closed: the program is ending, or left them to a child of its own and runs on.
  while (!run.timed_out) {
    if (auto status = child->try_wait()) {
      run.status = *status;
      return run;
    }
    if (left_ms() == 0) {
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  child->kill();
  run.status = child->wait();
  return run;
}

}  // namespace cv
