// Stand-ins for the recorder supervisor and the hotkey (see gsr/control.hpp): a recorder in the
// slot is asked to end (SIGINT, then SIGKILL after about 3 s), the status is kept and announced,
// and every hotkey is accepted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "clips/gsr/control.hpp"
#include "core/events.hpp"

namespace cv::clips {

void stop_recorder(Recorder& recorder) {
  std::lock_guard lock(recorder.process_mu);
  std::optional<RecorderProcess> p = std::move(recorder.process);
  recorder.process.reset();
  if (!p || p->pid <= 0) return;
  ::kill(p->pid, SIGINT);
  for (int i = 0; i < 30; ++i) {
    int status = 0;
    const pid_t r = ::waitpid(p->pid, &status, WNOHANG);
    if (r == p->pid || (r < 0 && errno != EINTR)) return;
    ::usleep(100'000);
  }
  ::kill(p->pid, SIGKILL);
  int status = 0;
  while (::waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void set_clips_status(Recorder& recorder, const std::string& state, const std::optional<std::string>& error) {
  {
    std::lock_guard lock(recorder.status_mu);
    recorder.status = RecorderStatus{state, error};
  }
  OrderedJson payload = OrderedJson::object();
  payload["state"] = state;
  payload["error"] = error ? OrderedJson(*error) : OrderedJson(nullptr);
  emit_event("clips-status", payload);
}

std::optional<std::string> register_clips_hotkey(const std::string&) { return std::nullopt; }

}  // namespace cv::clips
