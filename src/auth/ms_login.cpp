/*
 * Signs in a Microsoft account by device code in two steps: the start fetches the codes, and the
 * poll repeats a token request until the user confirms or refuses, the attempt is cancelled or
 * time runs out. The start must come first, as it supplies the device code and clears the cancel
 * flag the commands share. A granted token goes through the Xbox sign-in into the account store,
 * and the social session follows.
 */
#include "auth/ms_login.hpp"

#include <atomic>

#include "auth/account.hpp"
#include "auth/detail.hpp"
#include "auth/xbox.hpp"
#include "core/json_members.hpp"
#include "net/endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

namespace {

constexpr const char* kScope = "XboxLive.signin offline_access";
constexpr const char* kDeviceLoginPage = "https://www.microsoft.com/link";

// One flag for the whole process: a cancel stops every poll in progress and stays set until the
// next ms_login_start. Atomic because the cancel and the poll can run on different threads.
std::atomic<bool> sign_in_cancelled{false};

std::string code_expired() { return tr("Kód vypršel, zkus to znovu", "The code expired, try again"); }

}  // namespace

OrderedJson to_json(const DeviceCodeStart& d) {
  OrderedJson v = OrderedJson::object();
  v["userCode"] = d.userCode;
  v["verificationUri"] = d.verificationUri;
  v["deviceCode"] = d.deviceCode;
  v["interval"] = d.interval;
  v["expiresIn"] = d.expiresIn;
  return v;
}

DeviceCodeStart device_code_from_reply(const Json& reply) {
  DeviceCodeStart d;
  d.userCode = detail::text_or(reply, "user_code");
  d.verificationUri = detail::text_or(reply, "verification_uri", kDeviceLoginPage);
  d.deviceCode = detail::text_or(reply, "device_code");
  d.interval = unsigned_of(reply, "interval").value_or(5);
  d.expiresIn = unsigned_of(reply, "expires_in").value_or(900);
  return d;
}

std::string ms_client_id() {
  // Trimmed before the test, so a setting made only of spaces counts as unset.
  std::string id(text::trim(current_settings().msClientId));
  if (id.empty()) id = std::string(text::trim(builtin_ms_client_id()));
  if (id.empty())
    throw Error(
        tr("Přihlášení přes Microsoft není nastavené: chybí Microsoft client id. Zadej vlastní v "
           "nastavení msClientId, nebo použij offline účet.",
           "Microsoft sign-in is not set up: no Microsoft client id is configured. Enter your own in "
           "the msClientId setting, or use an offline account."));
  return id;
}

DeviceCodeStart ms_login_start() {
  sign_in_cancelled.store(false);
  const std::string client_id = ms_client_id();
  const auto r = detail::post_form(net::endpoint("MS_LOGIN") + "/consumers/oauth2/v2.0/devicecode",
                                   {{"client_id", client_id}, {"scope", kScope}});
  const Json reply = detail::reply_json(r);
  if (auto desc = string_member(reply, "error_description")) throw Error("Microsoft: " + *desc);
  return device_code_from_reply(reply);
}

OrderedJson ms_login_poll(const std::string& device_code, uint64_t interval) {
  // Checked before the first wait so a missing client id fails at once, not after a sleep.
  (void)ms_client_id();
  // Zero becomes one second so the loop cannot run without a pause, and the cap keeps the cast in
  // range: 7200 becomes 3600.
  std::chrono::seconds wait(interval == 0 ? 1 : int64_t(std::min<uint64_t>(interval, 3600)));
  // Uses the monotonic clock, so changing the system time neither shortens nor extends the wait.
  const auto deadline = monotonic_now() + std::chrono::seconds(900);
  Json token_reply;
  for (;;) {
    sleep_for(wait);
    // Looked at only after the sleep, so a cancel takes effect up to one interval late. It comes
    // before the deadline test, so a cancelled attempt is reported as cancelled even when time is
    // also up.
    if (sign_in_cancelled.load()) throw Error(tr("Přihlášení zrušeno", "Sign-in cancelled"));
    if (monotonic_now() > deadline) throw Error(code_expired());
    const auto r = detail::post_form(net::endpoint("MS_LOGIN") + "/consumers/oauth2/v2.0/token",
                                     {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                      {"client_id", ms_client_id()},
                                      {"device_code", device_code}});
    Json reply = detail::reply_json(r);
    if (auto error = string_member(reply, "error")) {
      if (*error == "authorization_pending") continue;
      if (*error == "slow_down") {
        // The longer wait holds for all later rounds: starting from 5 seconds, two such replies
        // give 15.
        wait += std::chrono::seconds(5);
        continue;
      }
      if (*error == "expired_token") throw Error(code_expired());
      if (*error == "authorization_declined")
        throw Error(tr("Přihlášení bylo odmítnuto", "Sign-in was declined"));
      throw Error("Microsoft: " + string_member(reply, "error_description").value_or(*error));
    }
    token_reply = std::move(reply);
    break;
  }

  const Account account = xbox_sign_in(token_reply);
  store_account(account);
  OrderedJson summary;
  // Read back from the store so that the active flag matches what was saved. The summary stays
  // null if the account has been removed in the meantime.
  for (auto& s : list_account_summaries()) {
    if (s["id"] == account.id) {
      summary = std::move(s);
      break;
    }
  }
  after_account_change();
  return summary;
}

void ms_login_cancel() { sign_in_cancelled.store(true); }

}  // namespace cv::auth
