#pragma once
// What accounts and skins need from the social service. That module installs its operations
// here at start-up; until then each hook keeps the default noted beside it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace cv::auth {

struct Account;

struct SocialHooks {
  // Forgets the in-memory social session. Default: nothing.
  std::function<void()> clear_social_session;
  // Records a social event and sends it to the page. Default: the page event "social-event".
  std::function<void(const OrderedJson&)> emit_social_event;
  // Signs the active account in to the social service; throws on failure. Default: none (skipped).
  std::function<void()> social_sign_in;
  // Mirrors an offline account's skin; never throws. Default: nothing.
  std::function<void(const Account&)> upload_skin_to_social;
  // Maps an offline skin address to its local file. Default: local_skin_for_url below.
  std::function<std::optional<std::filesystem::path>(const std::string&)> local_skin_for_url;
};

void set_social_hooks(SocialHooks hooks);
// A copy with the defaults filled in for every empty member (social_sign_in may stay empty).
SocialHooks social_hooks();

// The address prefix of offline skins: the product site's origin followed by "/u/skins/".
std::string offline_skin_prefix();
// `<dataDir>/skins/<file>` for an offline skin address whose file name is ASCII letters, digits
// and dots, not starting with a dot, when that path is a regular file; otherwise nothing.
std::optional<std::filesystem::path> local_skin_for_url(const std::string& url);

}  // namespace cv::auth
