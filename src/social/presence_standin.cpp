#include "social/presence.hpp"

namespace cv::social {

// Until the websocket task exists, a sign-in runs without a live connection.
void start_presence(const SocialSession&, uint64_t) {}

}  // namespace cv::social
