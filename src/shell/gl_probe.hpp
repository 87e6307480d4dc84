#pragma once
// Whether this machine draws GL in software only (no GPU driver, e.g. Mesa's llvmpipe under a
// virtual X server). There the web view's GL compositor costs far more than the paint it saves.
#include <string>
#include <vector>

namespace cv::shell {

// From the extension lists of the GL devices EGL enumerates: true when there is at least one and
// every one is a software renderer. An empty list (no enumeration) says nothing: false.
bool only_software_gl(const std::vector<std::string>& device_extensions);

// Asks the system's EGL once per process (loaded at run time; without it the answer is false).
bool gl_is_software();

}  // namespace cv::shell
