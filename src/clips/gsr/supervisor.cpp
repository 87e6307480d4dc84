/*
 * Keeps a recorder process running through a polling loop that starts one when the process slot is
 * empty and otherwise checks whether it has ended. The slot, the status, the log ring and the
 * queue of printed paths sit in the shared Recorder under separate mutexes, since the loop, the
 * output readers and callers on other threads all use them. Stopping a recorder just empties the
 * slot, which the loop takes as a reason to start another. A caller that wants it to stay stopped
 * must therefore set `paused` or `exiting` before calling stop_recorder.
 */
#include "clips/gsr/supervisor.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <thread>

#include "clips/gsr/devices.hpp"
#include "core/events.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::clips {
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 500ms;
// A recorder must outlive this before it counts as recording. One that dies sooner never resets
// the restart count, so its pauses keep growing.
constexpr auto kRecordingAfter = 1500ms;

// Adds 5 s per failure in a row, up to a minute: 0 gives no pause, 1 gives 5 s, 3 gives 15 s, and
// 12 or more give 60 s.
std::chrono::milliseconds backoff(unsigned restarts) {
  return std::chrono::seconds(std::min<unsigned>(5 * restarts, 60));
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// The newest `n` log lines, newest first, joined with " | ".
std::string last_lines(Recorder& r, size_t n) {
  std::lock_guard lock(r.log_mu);
  std::string out;
  size_t taken = 0;
  for (auto it = r.log_lines.rbegin(); it != r.log_lines.rend() && taken < n; ++it, ++taken) {
    if (taken) out += " | ";
    out += *it;
  }
  return out;
}

// Without blocking: how the recorder ended, or nothing while it runs.
std::optional<ExitStatus> recorder_ended(RecorderProcess& p) {
  // With a child handle the handle does the waiting; otherwise the process is polled by its pid.
  if (p.child) return p.child->try_wait();
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(p.pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::nullopt;
  ExitStatus ended;
  // When waitpid fails, for instance because the pid is not a child of this process, `waited`
  // stays false but a status is still returned, so callers treat the recorder as ended.
  ended.waited = r == p.pid;
  if (ended.waited && WIFEXITED(status)) ended.code = WEXITSTATUS(status);
  if (ended.waited && WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
  return ended;
}

// One poll of the process slot: reaches "recording" or notices the recorder's end.
void check_running(Recorder& r, unsigned& restarts) {
  // The lock covers the end check and the emptying of the slot as one step. It is released before
  // the status is published, so no event goes out while the slot is locked.
  std::unique_lock lock(r.process_mu);
  if (!r.process) return;  // stopped meanwhile
  const auto status = recorder_ended(*r.process);
  if (!status) {
    const auto up = monotonic_now() - r.process->started;
    lock.unlock();
    // The state comparison makes the change to "recording" happen once per start instead of
    // sending an event at every poll.
    if (up > kRecordingAfter && clips_status_snapshot(r).state != "recording") {
      set_clips_status(r, "recording", std::nullopt);
      restarts = 0;
    }
    return;
  }
  r.process.reset();
  lock.unlock();
  // An end that comes while recording is paused or the launcher is leaving is expected, so it is
  // neither shown as an error nor counted as a restart.
  if (r.paused.load() || r.exiting.load()) return;
  const std::string why = describe_exit(*status);
  set_clips_status(r, "error",
                   fmt::format(fmt::runtime(tr("gpu-screen-recorder skončil ({}): {}",
                                               "gpu-screen-recorder exited ({}): {}")),
                               why, last_lines(r, 3)));
  log::info("corvane_client_lib::clips", "gsr: recorder ended ({})", why);
  ++restarts;
}

}  // namespace

stdfs::path replay_dir(const ClipsSettings& s) { return stdfs::path(s.clipsDir) / ".replay"; }

std::vector<std::string> recorder_arguments(const ClipsSettings& s, const std::vector<std::string>& targets) {
  const std::string target = s.monitor < targets.size() ? targets[s.monitor] : std::string("screen");
  // The setting maps to a recorder preset a step higher than its name: "small" becomes "high",
  // "high" becomes "ultra", and any other value becomes "very_high".
  const std::string quality = s.quality == "high" ? "ultra" : s.quality == "small" ? "high" : "very_high";
  const std::string game = s.gameDevice.empty() ? "default_output" : s.gameDevice;
  const std::string mic = s.micDevice.empty() ? "default_input" : s.micDevice;
  std::vector<std::string> args = {
      "-w", target,  "-f", std::to_string(s.fps),        "-c",      "mp4",
      "-q", quality, "-r", std::to_string(s.bufferSecs), "-cursor", s.drawMouse ? "yes" : "no"};
  if (s.gameAudio && s.mic) {
    // With both sources on, the first track mixes them and the next two hold each alone. With no
    // devices chosen the values are "default_output|default_input", "default_output" and
    // "default_input".
    args.insert(args.end(), {"-a", game + "|" + mic, "-a", game, "-a", mic});
  } else if (s.gameAudio) {
    args.insert(args.end(), {"-a", game});
  } else if (s.mic) {
    args.insert(args.end(), {"-a", mic});
  }
  args.insert(args.end(), {"-o", replay_dir(s).string()});
  return args;
}

Error recorder_missing_error() {
  return Error(tr("gpu-screen-recorder není nainstalovaný (Arch: yay -S gpu-screen-recorder)",
                  "gpu-screen-recorder isn't installed (Arch: yay -S gpu-screen-recorder)"));
}

// The pid must be positive because kill() treats 0 and negative numbers as process groups, which
// would signal far more than the recorder.
void signal_recorder(const RecorderProcess& p, int sig) {
  if (p.child) {
    p.child->signal(sig);
  } else if (p.pid > 0) {
    ::kill(p.pid, sig);
  }
}

// The status lock is released before the event is sent, so whoever handles the event can take a
// snapshot without blocking. The payload has an `error` key in every case, null when there is no
// error.
void set_clips_status(Recorder& r, const std::string& state, const std::optional<std::string>& error) {
  {
    std::lock_guard lock(r.status_mu);
    r.status.state = state;
    r.status.error = error;
  }
  OrderedJson payload = {{"state", state}, {"error", nullptr}};
  if (error) payload["error"] = text::to_valid_utf8(*error);
  emit_event("clips-status", payload);
}

RecorderStatus clips_status_snapshot(Recorder& r) {
  std::lock_guard lock(r.status_mu);
  return r.status;
}

double recorder_buffer_stats(Recorder& r) {
  std::lock_guard lock(r.process_mu);
  if (!r.process) return 0;
  const auto up = monotonic_now() - r.process->started;
  const double secs = up.count() < 0 ? 0.0 : std::chrono::duration<double>(up).count();
  // The settings lock is taken while the process lock is held. Code that holds the settings lock
  // must not then wait for the process lock, or the two could deadlock.
  std::shared_lock settings(r.settings->mutex());
  return std::min(secs, static_cast<double>(r.settings->value_locked().bufferSecs));
}

void push_recorder_log(Recorder& r, std::string_view text) {
  const std::time_t now = std::chrono::system_clock::to_time_t(wall_now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &tm);
  std::lock_guard lock(r.log_mu);
  r.log_lines.push_back(std::string(stamp) + " " + std::string(text));
  while (r.log_lines.size() > kRecorderLogLines) r.log_lines.pop_front();
}

std::vector<std::string> recorder_log_lines(Recorder& r) {
  std::lock_guard lock(r.log_mu);
  return {r.log_lines.begin(), r.log_lines.end()};
}

// `pending` carries an unfinished line from one read to the next. The shared pointer keeps the
// Recorder alive for as long as this detached thread runs.
void read_recorder_output(std::shared_ptr<Recorder> r, int fd, bool standard_output) {
  std::string pending;
  char buf[8192];
  auto take_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is not valid UTF-8 returns false, which ends the reading loop and closes the
    // pipe.
    if (!text::is_valid_utf8(line)) return false;
    if (!standard_output) {
      push_recorder_log(*r, line);
      return true;
    }
    const std::string trimmed(text::trim(line));
    if (text::ends_with(trimmed, ".mp4")) {
      std::lock_guard lock(r->paths_mu);
      r->reported_paths.push_back(trimmed);
    }
    push_recorder_log(*r, trimmed);
    return true;
  };
  bool go = true;
  while (go) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Output that ends without a newline still counts as a last line.
      if (!pending.empty()) take_line(std::move(pending));
      break;
    }
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // Handles each complete line and leaves the rest for the next read: "ab\ncd" yields "ab" and
    // keeps "cd".
    for (size_t nl; go && (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      go = take_line(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  ::close(fd);
}

void start_recorder(const std::shared_ptr<Recorder>& r) {
  const auto program = find_recorder();
  if (!program) throw recorder_missing_error();
  const ClipsSettings s = r->settings->get();
  const stdfs::path replay = replay_dir(s);
  with_context("replay folder", [&] { fs::create_dirs(replay); });
  std::vector<std::string> targets;
  for (const auto& t : list_capture_options()) targets.push_back(t.name);
  const std::vector<std::string> args = recorder_arguments(s, targets);

  std::string line = "start: " + quoted(program->string());
  for (const auto& a : args) line += " " + quoted(a);
  push_recorder_log(*r, line);
  // Set before the spawn, so a spawn that throws leaves "starting" in place until the supervisor's
  // handler replaces it with "error".
  set_clips_status(*r, "starting", std::nullopt);

  auto child = with_context("gpu-screen-recorder", [&] { return ChildProcess::spawn(*program, args, {}); });
  // Each descriptor passes to a reader thread, which closes it. Reading both pipes also keeps the
  // recorder from blocking on a full one.
  const int out = child->take_stdout();
  const int err = child->take_stderr();
  std::thread(read_recorder_output, r, out, true).detach();
  std::thread(read_recorder_output, r, err, false).detach();
  RecorderProcess p;
  p.started = monotonic_now();
  p.pid = child->pid();
  p.child = std::move(child);
  std::unique_lock lock(r->process_mu);
  r->process = std::move(p);
  if (!r->exiting.load()) return;
  // The launcher began to end while this one started, after its stop looked at the slot.
  lock.unlock();
  // stop_recorder takes the same mutex, hence the unlock just before.
  stop_recorder(*r);
}

void stop_recorder(Recorder& r) {
  std::lock_guard lock(r.process_mu);
  if (!r.process) return;
  RecorderProcess p = std::move(*r.process);
  // Moving the value out does not empty the slot, so it is reset explicitly. Other threads see no
  // recorder once the lock is released.
  r.process.reset();
  signal_recorder(p, SIGINT);
  for (int i = 0; i < 30; ++i) {
    if (recorder_ended(p)) return;
    sleep_for(100ms);
  }
  // A recorder that ignores SIGINT for 3 s is killed, which cannot fail to end it.
  signal_recorder(p, SIGKILL);
  if (p.child) {
    p.child->wait();
  } else {
    int status = 0;
    // Collects the exit status after the kill, so no zombie process remains; an interrupted wait
    // is repeated.
    while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void gsr_supervisor(std::shared_ptr<Recorder> r) {
  if (r->exiting.load()) return;
  unsigned restarts = 0;
  for (;;) {
    // Taken from the count at the top of the round, so a failure in this round lengthens the pause
    // of the next one. After two failures the next start comes about 10.5 s later: the 500 ms poll
    // plus 10 s.
    const auto pause = backoff(restarts);
    sleep_for(kPoll);
    // An ending launcher starts no recorder, even when recording is still wanted.
    if (r->exiting.load()) return;
    if (r->paused.load()) {
      // Pausing clears the count, so recording resumes without a leftover pause from earlier
      // failures.
      restarts = 0;
      if (r->exiting.load()) return;
      continue;
    }
    std::unique_lock lock(r->process_mu);
    if (!r->process) {
      // start_recorder and check_running lock the slot themselves, so the lock taken for this look
      // must be gone before either is called.
      lock.unlock();
      if (restarts > 0) {
        sleep_for(pause);
        // The pause can last a minute, so both flags are read again before anything is started.
        if (r->exiting.load()) return;
        if (r->paused.load()) continue;
      }
      try {
        start_recorder(r);
      } catch (...) {
        // A start that throws counts like a recorder that died, so a missing program is retried
        // with the same growing pause.
        ++restarts;
        set_clips_status(*r, "error", current_error().text());
      }
    } else {
      lock.unlock();
      check_running(*r, restarts);
    }
    if (r->exiting.load()) return;
  }
}

}  // namespace cv::clips
