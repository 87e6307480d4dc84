#include "clips/library/ffmpeg.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace cv::clips {

namespace {

// Keeps the tail of a stream, starting at a line boundary once anything was dropped.
void keep_tail(std::string& kept, const char* data, size_t n) {
  kept.append(data, n);
  if (kept.size() <= kFfmpegErrKeep) return;
  size_t cut = kept.size() - kFfmpegErrKeep;
  const size_t nl = kept.find('\n', cut);
  cut = nl == std::string::npos ? cut : nl + 1;
  kept.erase(0, cut);
}

void deliver_lines(std::string& pending, const std::function<void(std::string_view)>& on_line, bool at_end) {
  size_t start = 0;
  for (;;) {
    const size_t nl = pending.find('\n', start);
    if (nl == std::string::npos) break;
    std::string_view line(pending.data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    start = nl + 1;
  }
  pending.erase(0, start);
  if (at_end && !pending.empty()) {
    on_line(pending);
    pending.clear();
  }
}

}  // namespace

FfmpegEnd spawn_ffmpeg(const std::filesystem::path& program, const FfmpegJob& job) {
  Pipe err = open_pipe();
  Pipe out = job.on_line ? open_pipe() : Pipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (job.on_line) {
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  const std::string cwd = job.cwd ? job.cwd->string() : std::string();
  if (job.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  err.write = Fd();
  out.write = Fd();
  if (rc != 0) throw os_error(rc);

  FfmpegEnd end;
  using Clock = std::chrono::steady_clock;
  const std::optional<Clock::time_point> deadline =
      job.time_limit ? std::optional(Clock::now() + *job.time_limit) : std::nullopt;
  std::string raw_err, pending_out;
  bool out_open = job.on_line != nullptr, err_open = true;
  char buf[8192];
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t n = 0;
    if (err_open) fds[n++] = {err.read.get(), POLLIN, 0};
    if (out_open) fds[n++] = {out.read.get(), POLLIN, 0};
    int wait_ms = job.cancel ? 100 : -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = int(std::clamp<long long>(left, 0, wait_ms < 0 ? 100 : wait_ms));
    }
    const int ready = ::poll(fds, n, wait_ms);
    // Not reaped yet: the pid is still ours to kill.
    if (job.cancel && job.cancel->load() && !end.cancelled && !end.timed_out) {
      end.cancelled = true;
      ::kill(pid, SIGKILL);
    }
    if (deadline && Clock::now() >= *deadline && !end.cancelled && !end.timed_out) {
      end.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      const bool is_err = fds[i].fd == err.read.get();
      if (got <= 0) {
        (is_err ? err_open : out_open) = false;
        continue;
      }
      if (is_err) {
        keep_tail(raw_err, buf, size_t(got));
      } else {
        pending_out.append(buf, size_t(got));
        deliver_lines(pending_out, job.on_line, false);
      }
    }
  }
  if (job.on_line) deliver_lines(pending_out, job.on_line, true);

  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) throw os_error(errno);
  if (job.cancel && job.cancel->load() && !end.timed_out) end.cancelled = true;
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.err = text::to_valid_utf8(raw_err);
  return end;
}

void run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::atomic<bool>* cancel, std::optional<std::chrono::milliseconds> time_limit) {
  FfmpegJob job;
  job.args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.cancel = cancel;
  job.time_limit = time_limit;
  const FfmpegEnd end = spawn_ffmpeg(program, job);
  if (end.cancelled) throw Error("canceled");
  if (end.timed_out) throw Error(ffmpeg_timeout_text(*time_limit));
  if (!end.ok()) throw Error(ffmpeg_error_text(end.err));
}

std::string ffmpeg_timeout_text(std::chrono::milliseconds limit) {
  const auto secs = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return "ffmpeg did not finish within " + std::to_string(secs) + " s";
}

std::string ffmpeg_error_text(std::string_view err) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start < err.size()) {
    size_t nl = err.find('\n', start);
    const bool last = nl == std::string_view::npos;
    std::string_view line = err.substr(start, last ? std::string_view::npos : nl - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::trim(line).empty()) kept.push_back(line);
    if (last) break;
    start = nl + 1;
  }
  std::string out;
  const size_t from = kept.size() > 3 ? kept.size() - 3 : 0;
  for (size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out.append(kept[i]);
  }
  return out;
}

}  // namespace cv::clips
