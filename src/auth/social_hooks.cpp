/*
 * Keeps the operations that the social service installs for accounts and skins, and hands them out
 * with defaults for missing ones. Installing and copying share one mutex, while the hooks
 * themselves run in the caller, outside the lock. An offline skin address is resolved by prefix,
 * file name and a look at the disk, in that order.
 */
#include "auth/social_hooks.hpp"

#include <mutex>
#include <system_error>

#include "core/events.hpp"
#include "net/endpoints.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {
std::mutex g_mu;
SocialHooks g_hooks;

bool is_skin_file_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (!ok) return false;
  }
  // Dots alone cannot climb out: ".." is refused by the leading-dot rule, "a.." is a plain name.
  return true;
}
}  // namespace

void set_social_hooks(SocialHooks hooks) {
  std::lock_guard lock(g_mu);
  g_hooks = std::move(hooks);
}

SocialHooks social_hooks() {
  // Defaults go into the copy, so g_hooks keeps just what was installed. social_sign_in gets none:
  // a caller must test it first, because calling an empty std::function throws.
  SocialHooks h;
  {
    std::lock_guard lock(g_mu);
    h = g_hooks;
  }
  if (!h.clear_social_session) h.clear_social_session = [] {};
  if (!h.emit_social_event) h.emit_social_event = [](const OrderedJson& e) { emit_event("social-event", e); };
  if (!h.upload_skin_to_social) h.upload_skin_to_social = [](const Account&) {};
  if (!h.local_skin_for_url)
    h.local_skin_for_url = [](const std::string& url) { return local_skin_for_url(url); };
  return h;
}

std::string offline_skin_prefix() { return net::endpoint("SITE") + "/u/skins/"; }

std::optional<std::filesystem::path> local_skin_for_url(const std::string& url) {
  const std::string prefix = offline_skin_prefix();
  if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string_view file = std::string_view(url).substr(prefix.size());
  if (!is_skin_file_name(file)) return std::nullopt;
  auto path = data_dir() / "skins" / std::string(file);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

}  // namespace cv::auth
