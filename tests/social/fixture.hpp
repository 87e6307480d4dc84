/*
 * Shared base for the social tests: it resets the social state around each one, aims the endpoints
 * at the fake, and offers helpers to sign in and to build accounts. Signing in here installs a
 * session directly, without going through the sign-in code.
 */
#pragma once
// A sandbox whose social state starts signed out, with the fake service (and the vendor's session
// server) on 127.0.0.1, and accounts of the test's choosing.
#include <string>
#include <vector>

#include "auth/account.hpp"
#include "settings/settings.hpp"
#include "social/state.hpp"
#include "support/fake_social.hpp"
#include "support/log_lines.hpp"
#include "support/sandbox.hpp"

namespace cv::test {

class SocialTest : public Sandbox {
 protected:
  // Members are built before this body runs, so the fake already has its address.
  SocialTest() {
    social::reset_social_state_for_tests();
    point(FakeSocial::endpoints(), fake.url());
    point({"SITE", "BRAND"}, fake.url());
    use_language("en");
  }
  // Runs before the fake is destroyed, so the session ends while its server still stands.
  ~SocialTest() override { social::reset_social_state_for_tests(); }

  void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
  // Returns the new session's generation, which a presence task needs.
  static uint64_t sign_in_as(const std::string& name, const std::string& uuid = "u-1",
                             const std::string& token = "tok-1") {
    return social::install_social_session({token, uuid, name});
  }
  // Signs in with a token the fake accepts.
  std::string sign_in_at_fake(const std::string& name = "Alex", const std::string& uuid = "u-alex") {
    fake.add_user(name, uuid, "secret1");
    const std::string token = fake.issue_token(name);
    sign_in_as(name, uuid, token);
    return token;
  }

  static auth::Account offline(const std::string& name, const std::string& uuid) {
    auth::Account a;
    // The id doubles as the key in the sessions file: "u-alex" gives "offline-u-alex".
    a.id = "offline-" + uuid;
    a.kind = "offline";
    a.username = name;
    a.uuid = uuid;
    return a;
  }
  static auth::Account microsoft(const std::string& name, const std::string& uuid, const std::string& token) {
    auth::Account a;
    a.id = "msa-" + uuid;
    a.kind = "msa";
    a.username = name;
    a.uuid = uuid;
    a.accessToken = token;
    // Far in the future, so the token counts as unexpired.
    a.expiresAt = 4'000'000'000;
    return a;
  }
  static void store_accounts(const std::vector<auth::Account>& accounts, const std::string& active) {
    auth::save_accounts({active, accounts});
  }

  FakeSocial fake;
};

}  // namespace cv::test
