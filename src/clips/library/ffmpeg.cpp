/*
 * Runs ffmpeg as a child process and reports how it ended. The core is one poll loop on the
 * calling thread that drains both pipes until each closes, so neither can fill up and stall the
 * child, while it checks the cancel flag and the deadline between waits. Standard output is cut
 * into lines for the job's handler, and standard error is kept for the message. The short-job
 * wrapper builds on that loop and turns each kind of bad ending into a thrown error.
 */
#include "clips/library/ffmpeg.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/text.hpp"

namespace cv::clips {

namespace {

// Keeps the tail of a stream, starting at a line boundary once anything was dropped.
void keep_tail(std::string& kept, const char* data, size_t n) {
  kept.append(data, n);
  if (kept.size() <= kFfmpegErrKeep) return;
  size_t cut = kept.size() - kFfmpegErrKeep;
  // The search starts at the cut, so a line it falls in goes entirely: at 100 bytes over the limit
  // with the next newline at 130, 131 bytes are erased. Without a newline the cut stays mid-line.
  const size_t nl = kept.find('\n', cut);
  cut = nl == std::string::npos ? cut : nl + 1;
  kept.erase(0, cut);
}

// `pending` carries an unfinished line from one read to the next: "a\r\nbc" delivers "a" and keeps
// "bc". Empty lines are delivered too. The views point into `pending`, so they hold only during
// the call.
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
  // Waited for on this thread, which the kernel's tie to the launcher needs.
  const auto child = ChildProcess::spawn(program, job.args, job.cwd.value_or(std::filesystem::path()),
                                         ChildProcess::Output::Pipe, ChildProcess::Lifetime::Tied);
  const Fd out(child->take_stdout()), err(child->take_stderr());
  // A failing line handler must not leave ffmpeg running unwaited.
  struct Reaper {
    ChildProcess& child;
    bool armed = true;
    ~Reaper() {
      if (!armed) return;
      child.kill();
      child.wait();
    }
  } reaper{*child};

  FfmpegEnd end;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + job.time_limit;
  std::string raw_err, pending_out;
  bool out_open = true, err_open = true;
  char buf[8192];
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t n = 0;
    if (err_open) fds[n++] = {err.get(), POLLIN, 0};
    if (out_open) fds[n++] = {out.get(), POLLIN, 0};
    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of spinning on zero waits.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The flag cannot wake poll, so with one set the wait is at most 100 ms, which bounds how late
    // a cancel is seen.
    const int wait_ms = int(std::clamp<long long>(left, 0, job.cancel ? 100 : 1000));
    const int ready = ::poll(fds, n, wait_ms);
    // The first cause to be seen stands, and cancel is looked at before the deadline. The kill
    // does not leave the loop: what is still in the pipes is read until they close.
    if (job.cancel && job.cancel->load() && !end.cancelled && !end.timed_out) {
      end.cancelled = true;
      child->kill();
    }
    if (Clock::now() >= deadline && !end.cancelled && !end.timed_out) {
      end.timed_out = true;
      child->kill();
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up is read as well, since data may still be waiting before the end of the stream
      // shows as a read of 0.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      const bool is_err = fds[i].fd == err.get();
      if (got <= 0) {
        (is_err ? err_open : out_open) = false;
        continue;
      }
      // Standard output without a handler is read and dropped.
      if (is_err) {
        keep_tail(raw_err, buf, size_t(got));
      } else if (job.on_line) {
        pending_out.append(buf, size_t(got));
        deliver_lines(pending_out, job.on_line, false);
      }
    }
  }
  if (job.on_line) deliver_lines(pending_out, job.on_line, true);

  // The handler has had its last call, so the explicit waits below take over from the guard.
  reaper.armed = false;
  // Both streams closed, yet a program that passed them on may run on: past the limit it goes.
  std::optional<ExitStatus> status;
  if (!end.timed_out && !end.cancelled) {
    status = child->wait_for(std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                      std::chrono::milliseconds(0)));
    if (!status) {
      end.timed_out = true;
      child->kill();
    }
  }
  if (!status) status = child->wait();
  if (!status->waited) throw os_error(ECHILD);
  // A cancel set after the loop's last look still counts, even when ffmpeg exited with 0.
  if (job.cancel && job.cancel->load() && !end.timed_out) end.cancelled = true;
  end.exited = status->code.has_value();
  end.code = status->code.value_or(-1);
  // The tail may begin inside a multi-byte character, so it is made valid only here, once
  // complete.
  end.err = text::to_valid_utf8(raw_err);
  return end;
}

void run_ffmpeg(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::atomic<bool>* cancel, std::chrono::milliseconds time_limit) {
  FfmpegJob job(time_limit);
  job.args = {"-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.cancel = cancel;
  const FfmpegEnd end = spawn_ffmpeg(program, job);
  // Killed runs fail ok() too, so cancel and timeout are told apart first; otherwise they would be
  // reported with whatever standard error held.
  if (end.cancelled) throw Error("canceled");
  if (end.timed_out) throw Error(ffmpeg_timeout_text(time_limit));
  if (!end.ok()) throw Error(ffmpeg_error_text(end.err));
}

std::string ffmpeg_timeout_text(std::chrono::milliseconds limit) {
  // Rounded up: a limit of 1500 ms reads as 2 s, and one below a second never as 0 s unless it is
  // zero.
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
  // With five non-blank lines this starts at index 2 and joins the last three.
  const size_t from = kept.size() > 3 ? kept.size() - 3 : 0;
  for (size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += '\n';
    out.append(kept[i]);
  }
  return out;
}

}  // namespace cv::clips
