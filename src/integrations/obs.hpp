#pragma once
// OBS Studio over its WebSocket protocol (version 5): one connection per use, identified with
// the password when OBS asks for one, the requests sent, one response collected per request.
#include <chrono>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/services.hpp"

namespace cv::integrations {

using cv::ObsRequest;

// Runs the requests over one connection to the `obsUrl` setting; the `d` of each response in the
// order they arrived. Every wait is bounded (4 s to open, 5 s for the Hello and each message), and
// so is the whole exchange (15 s): a listener that keeps talking without answering cannot hold a
// launch. Throws cv::Error with the user-facing text of the failure.
std::vector<Json> obs_request(const std::vector<ObsRequest>& requests);

// The scene names, in the reverse of OBS's own order.
std::vector<std::string> obs_test();

// Base64(SHA-256(Base64(SHA-256(password + salt)) + challenge)).
std::string obs_authentication(const std::string& password, const std::string& salt,
                               const std::string& challenge);

// Time limits (test seam); returns the previous ones.
struct ObsLimits {
  std::chrono::milliseconds open{4000};
  std::chrono::milliseconds message{5000};
  std::chrono::milliseconds exchange{15000};
};
ObsLimits set_obs_limits(ObsLimits limits);

}  // namespace cv::integrations
