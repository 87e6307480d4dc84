#pragma once
// Capture targets and audio devices, as the screen recorder lists them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv::clips {

struct CaptureTarget {
  uint32_t index = 0;
  std::string name;  // given back to the recorder with "-w"
  int32_t width = 0;
  int32_t height = 0;
  bool primary = false;
};

struct AudioDevices {
  std::vector<std::string> outputs;  // names ending ".monitor": what an output plays
  std::vector<std::string> inputs;   // microphones and other inputs
};

// The recorder on PATH (empty entries skipped).
std::optional<std::filesystem::path> find_recorder();

// Lines of the shape "name|WIDTHxHEIGHT"; others are skipped.
std::vector<CaptureTarget> parse_capture_options(std::string_view listing);
// Lines of the shape "name|description"; the recorder's "default_" entries are left out.
AudioDevices parse_audio_devices(std::string_view listing);

// Run the recorder once with its listing option and wait; empty when it is missing or fails.
std::vector<CaptureTarget> list_capture_options();
AudioDevices list_audio_devices();

OrderedJson capture_targets_to_json(const std::vector<CaptureTarget>& targets);
OrderedJson audio_devices_to_json(const AudioDevices& devices);

}  // namespace cv::clips
