#pragma once
// The scripts the shell injects into its own pages.
#include <string>

namespace cv::shell {

// Name of the isolated script world that alone can reach the native message handler.
inline constexpr const char* kBridgeWorld = "cv-bridge";
inline constexpr const char* kMessageHandler = "cv";

// Page world: window.__CV__ (invoke, listen, window, dialog, opener, process, updater, event,
// convertFileSrc, app) and the opener's link routing.
std::string page_client_script(const std::string& app_json);
// Bridge world: carries calls to the native side and answers and events back.
std::string bridge_script();

}  // namespace cv::shell
