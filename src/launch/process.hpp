#pragma once
// The game's child process is the platform's child process.
#include "platform/child_process.hpp"

namespace cv::launch {

using ExitStatus = cv::ExitStatus;
using GameProcess = cv::ChildProcess;

}  // namespace cv::launch
