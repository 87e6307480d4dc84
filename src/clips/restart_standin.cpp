// Stand-ins for the recorder supervisor and the hotkey (see gsr/control.hpp): the slot is emptied
// without a process to stop, the status is kept and announced, and every hotkey is accepted.
#include "clips/gsr/control.hpp"
#include "core/events.hpp"

namespace cv::clips {

void stop_recorder(Recorder& recorder) {
  std::lock_guard lock(recorder.process_mu);
  recorder.process.reset();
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
