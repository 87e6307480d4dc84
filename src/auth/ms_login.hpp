#pragma once
// Microsoft sign-in by device code (OAuth 2.0 device authorization grant, consumers tenant).
#include <cstdint>
#include <string>

#include "core/json.hpp"

namespace cv::auth {

struct DeviceCodeStart {
  std::string userCode;
  std::string verificationUri;
  std::string deviceCode;
  uint64_t interval = 5;
  uint64_t expiresIn = 900;
};

OrderedJson to_json(const DeviceCodeStart& d);
// Reads a device-code reply, with the defaults for missing or mistyped members.
DeviceCodeStart device_code_from_reply(const Json& reply);

// The msClientId setting, trimmed, else the built-in id; throws a clear message when neither
// is set (no other product's registration is borrowed).
std::string ms_client_id();

DeviceCodeStart ms_login_start();
// Waits for the user to confirm the code, then signs in, stores the account and answers its
// summary. Waits and the deadline go through the auth clock.
OrderedJson ms_login_poll(const std::string& device_code, uint64_t interval);
void ms_login_cancel();

}  // namespace cv::auth
