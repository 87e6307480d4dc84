#pragma once
// The clip settings commands and the capture and audio listings.
namespace cv {
class CommandRegistry;
}

namespace cv::clips {

// clips_get_settings, clips_set_settings, clips_detect_ffmpeg, clips_monitors, clips_devices, and
// the library's and the clip feed's commands.
void register_commands(CommandRegistry& registry);

}  // namespace cv::clips
