/*
 * Tests how a usable account is obtained before it is needed: returned as stored when its token is
 * still good, otherwise renewed through the sign-in services and saved. A local server plays those
 * services and a test clock fixes the present, so expiry can be set to the second. Each test seeds
 * the store, sets the server's replies, asks for an account and then checks the returned account,
 * the stored file and the requests made.
 */
#include "auth/fresh.hpp"

#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

class FreshAccountTest : public AccountsTest {
 protected:
  std::string fresh_error(const std::optional<std::string>& id = std::nullopt) {
    try {
      auth::fresh_account(id);
    } catch (const Error& e) {
      return e.text();
    }
    return "<no error>";
  }
  // A reply with an "error" key is sent with status 400, as an OAuth token endpoint does, so tests
  // choose refusal or success by the body alone.
  void serve_refresh(const Json& reply) {
    server.serve("POST", "/consumers/oauth2/v2.0/token",
                 json_reply(reply, reply.contains("error") ? 400 : 200));
  }
  TestClock clock;
};

TEST_F(FreshAccountTest, NoAccountToUse) {
  EXPECT_EQ(fresh_error(), "Nejdřív přidej účet (vlevo dole)");
  seed({msa("A", 0)}, "msa-gone");
  english();
  EXPECT_EQ(fresh_error(), "Add an account first (bottom left)");
  // An empty id and an unknown id fail just like a missing active account; none of them falls back
  // to the stored A.
  EXPECT_EQ(fresh_error(std::string()), "Add an account first (bottom left)");
  EXPECT_EQ(fresh_error(std::string("msa-B")), "Add an account first (bottom left)");
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(FreshAccountTest, UsableAccountsComeBackWithoutARequest) {
  auth::Account offline;
  offline.id = "offline-x";
  offline.kind = "offline";
  offline.accessToken = "0";
  // One second of life left is enough; the next test shows that zero is not. The offline account
  // is returned although its token "0" is no real token.
  seed({msa("A", clock.now() + 1), offline}, "offline-x");
  EXPECT_EQ(auth::fresh_account().id, "offline-x");
  EXPECT_EQ(auth::fresh_account(std::string("msa-A")).accessToken, java_token("A"));
  EXPECT_EQ(server.total_requests(), 0u);
}

TEST_F(FreshAccountTest, ExpiredOrProfilelessTokensAreRefreshed) {
  struct Case {
    const char* what;
    int64_t expires_offset;
    std::string token;
  } cases[] = {
      {"expires this second", 0, java_token("A")},
      {"expired", -10, java_token("A")},
      {"no Java profile", 3600, make_jwt({{"profiles", Json::object()}})},
  };
  for (const auto& c : cases) {
    seed({msa("A", clock.now() + c.expires_offset, c.token)}, "msa-A");
    // Cleared in each round so that the count below covers one case and requests()[0] after the
    // loop belongs to the last round.
    server.clear_requests();
    serve_refresh({{"access_token", "new-ms"}, {"refresh_token", "new-rt"}});
    serve_chain(java_token("new"));
    const auto a = auth::fresh_account();
    EXPECT_EQ(a.accessToken, java_token("new")) << c.what;
    EXPECT_EQ(server.count("/consumers/oauth2/v2.0/token"), 1u) << c.what;
    const auto stored = auth::load_accounts().accounts;
    // Two entries because the renewed account is stored under its own profile id, next to the
    // seeded one and not over it.
    ASSERT_EQ(stored.size(), 2u) << c.what;  // the profile id differs from the seeded one
    EXPECT_EQ(stored.back().refreshToken, "new-rt");
  }
  EXPECT_EQ(form_fields(server.requests()[0].body),
            (std::vector<std::pair<std::string, std::string>>{{"grant_type", "refresh_token"},
                                                              {"client_id", "test-client-id"},
                                                              {"refresh_token", "refresh-A"},
                                                              {"scope", "XboxLive.signin offline_access"}}));
  EXPECT_EQ(social.cleared.load(), 0);  // a refresh never hands over the social session
}

TEST_F(FreshAccountTest, RefreshOfANonActiveAccountMakesItActiveAndLast) {
  // Here the seeded id matches the profile that the server reports, so the renewed account
  // replaces its old entry and the count stays at two.
  const std::string profile_id = "0123456789abcdef0123456789abcdef";
  auth::Account b = msa(profile_id, clock.now() - 1);
  seed({b, msa("C", clock.now() + 999)}, "msa-C");
  serve_refresh({{"access_token", "new-ms"}});  // no refresh_token in the reply
  serve_chain(java_token("new"), Json::array({{{"state", "ACTIVE"}, {"url", "http://t/s.png"}}}));
  const auto a = auth::fresh_account(b.id);
  const auto store = auth::load_accounts();
  EXPECT_EQ(store.active, b.id);
  ASSERT_EQ(store.accounts.size(), 2u);
  EXPECT_EQ(store.accounts[1].id, b.id);
  // Losing the old grant because the reply has none would force a new sign-in at the next expiry.
  EXPECT_EQ(store.accounts[1].refreshToken, "refresh-" + profile_id);  // the old grant is kept
  EXPECT_EQ(store.accounts[1].username, "Steve");
  EXPECT_EQ(store.accounts[1].skinUrl, "http://t/s.png");
  // The served skin names no variant, and CLASSIC is what gets stored for it.
  EXPECT_EQ(store.accounts[1].skinVariant, "CLASSIC");
  EXPECT_EQ(store.accounts[1].expiresAt, clock.now() + 86100);
  EXPECT_EQ(a.refreshToken, "refresh-" + profile_id);
}

TEST_F(FreshAccountTest, RefusedOrFailedRefreshLeavesTheStoreAlone) {
  seed({msa("A", 0)}, "msa-A");
  // Compared byte for byte after all three kinds of failure, so a write by any one of them would
  // show.
  const std::string before = test::read_text(auth::accounts_path());
  serve_refresh({{"error", "invalid_grant"}, {"error_description", "AADSTS70000"}});
  EXPECT_EQ(fresh_error(), "Přihlášení vypršelo — přihlas se znovu k účtu PlayerA");
  english();
  EXPECT_EQ(fresh_error(), "Your sign-in expired — sign in to PlayerA again");

  // Now the token step succeeds and the following Xbox step fails, so the new token must not be
  // saved halfway through.
  serve_refresh({{"access_token", "ms"}});
  server.serve("POST", "/user/authenticate", json_reply(Json::object()));
  EXPECT_EQ(fresh_error(), "Xbox Live sign-in failed");

  FakeResponse html;
  // A body that is not JSON must end as a readable error, not be taken for a refused grant.
  html.body = "<html>";
  server.serve("POST", "/consumers/oauth2/v2.0/token", html);
  EXPECT_NE(fresh_error().find("error decoding response body"), std::string::npos);
  EXPECT_EQ(test::read_text(auth::accounts_path()), before);
}

}  // namespace
}  // namespace cv::test
