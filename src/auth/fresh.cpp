/*
 * Turns an account id into an account ready for use. Accounts that need no renewal are returned as
 * stored; for the others the refresh token is exchanged at Microsoft, the reply goes through the
 * Xbox sign-in, and the result is saved before it is returned.
 */
#include "auth/fresh.hpp"

#include "auth/detail.hpp"
#include "auth/ms_login.hpp"
#include "auth/xbox.hpp"
#include "net/endpoints.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"

namespace cv::auth {

Account fresh_account(const std::optional<std::string>& id) {
  const AccountStore store = load_accounts();
  // A given id that is not in the store fails below; it does not fall back to the active account.
  const std::string wanted = id ? *id : store.active;
  const Account* found = nullptr;
  for (const auto& a : store.accounts) {
    if (a.id == wanted) {
      found = &a;
      break;
    }
  }
  if (!found) throw Error(tr("Nejdřív přidej účet (vlevo dole)", "Add an account first (bottom left)"));
  const Account account = *found;
  // Must precede the expiry test: offline accounts keep expiresAt at 0 and have no refresh token,
  // so they would otherwise be sent to Microsoft.
  if (account.kind != "msa") return account;
  if (unix_now() < account.expiresAt && token_has_java_profile(account.accessToken)) return account;

  const auto r = detail::post_form(net::endpoint("MS_LOGIN") + "/consumers/oauth2/v2.0/token",
                                   {{"grant_type", "refresh_token"},
                                    {"client_id", ms_client_id()},
                                    {"refresh_token", account.refreshToken},
                                    {"scope", "XboxLive.signin offline_access"}});
  const Json reply = detail::reply_json(r);
  if (string_member(reply, "error"))
    throw Error(tr("Přihlášení vypršelo — přihlas se znovu k účtu " + account.username,
                   "Your sign-in expired — sign in to " + account.username + " again"));
  Account renewed = xbox_sign_in(reply);
  // Microsoft may rotate the refresh token or not; a reply without one keeps the old grant usable.
  if (renewed.refreshToken.empty()) renewed.refreshToken = account.refreshToken;
  store_account(renewed);
  return renewed;
}

}  // namespace cv::auth
