#pragma once
// Applying a new clip settings record: saved first, then stored, then only what a changed key
// concerns is touched (the clips folder's scope, the recorder, the hotkey).
#include <optional>
#include <string>

#include "clips/mod/state.hpp"

namespace cv::clips {

// `s` must be normalised. Throws PlainError with the file error when saving fails (nothing is
// stored or applied then). Returns the hotkey's message when the new hotkey cannot be
// registered; everything else has taken effect by then. Blocking (the recorder may take seconds
// to stop).
std::optional<std::string> apply_clips_settings(ClipsState& state, const ClipsSettings& s);

}  // namespace cv::clips
