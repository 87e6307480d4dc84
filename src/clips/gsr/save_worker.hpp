#pragma once
// The save thread's body: after `postSecs` it signals the recorder (SIGUSR1), finds the replay file
// it wrote, moves it into the clips folder under the clip's name and announces it (`clips-saved`,
// the desktop notification, the sound). A failure is logged and shown as a notification and a
// `clips-toast`.
#include <memory>
#include <string>

#include "clips/mod/state.hpp"

namespace cv::clips {

void save_replay_worker(std::shared_ptr<Recorder> recorder, ClipsSettings settings, std::string label);

}  // namespace cv::clips
