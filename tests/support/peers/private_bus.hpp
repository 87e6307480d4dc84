#pragma once
// A private D-Bus session bus for the tests of one process: a real dbus-daemon started on first
// use, named by DBUS_SESSION_BUS_ADDRESS from then on, and stopped when the process ends.
#include <string>

namespace cv::test {

// Starts the daemon once and points DBUS_SESSION_BUS_ADDRESS at it; returns its address.
const std::string& private_session_bus();

}  // namespace cv::test
