/*
 * Follows the chain that turns a Microsoft token into a Minecraft account: Xbox user token, XSTS
 * token, Minecraft login, then the profile. Each step takes its input from the reply before it,
 * and the launcher login is tried in between when the Minecraft token names no Java profile. Most
 * tests serve a working chain, replace one reply, and check the error text and that later steps
 * were not called. The last ones check the skin choice and the reading of the token on their own.
 */
#include "auth/xbox.hpp"

#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

class XboxChainTest : public AccountsTest {
 protected:
  // Runs the whole chain and keeps only the error text; the account of a successful sign-in is
  // dropped and a marker returned instead.
  std::string chain_error(const Json& ms_reply = {{"access_token", "ms-at"}}) {
    try {
      auth::xbox_sign_in(ms_reply);
    } catch (const Error& e) {
      return e.text();
    }
    return "<no error>";
  }
  void serve_xsts(const Json& reply) { server.serve("POST", "/xsts/authorize", json_reply(reply)); }
  void serve_login(const Json& reply, int status = 200) {
    server.serve("POST", "/authentication/login_with_xbox", json_reply(reply, status));
  }
  TestClock clock;
};

TEST_F(XboxChainTest, SendsTheServicesTheirExactRequests) {
  // The inactive skin stands first, so taking simply the first entry would fail the skin checks
  // below.
  serve_chain(java_token(),
              Json::array({{{"state", "INACTIVE"}, {"url", "old"}},
                           {{"state", "ACTIVE"}, {"url", "http://tex/a.png"}, {"variant", "SLIM"}}}));
  const auth::Account a = auth::xbox_sign_in({{"access_token", "ms-at"}, {"refresh_token", "ms-rt"}});
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].path, "/user/authenticate");
  // Bodies are compared as text, so the order of the keys matters. The Microsoft token goes in
  // behind the prefix "d=".
  EXPECT_EQ(reqs[0].body,
            R"({"Properties":{"AuthMethod":"RPS","RpsTicket":"d=ms-at","SiteName":"user.auth.xboxlive.com"},)"
            R"("RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},)"
                          R"("RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})");
  // Joins the user hash and the XSTS token, both taken from the second reply, with a semicolon.
  EXPECT_EQ(reqs[2].body, R"({"identityToken":"XBL3.0 x=uhs-1;xsts-token"})");
  EXPECT_EQ(reqs[3].header("authorization"), "Bearer " + java_token());

  EXPECT_EQ(a.id, "msa-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.kind, "msa");
  EXPECT_EQ(a.username, "Steve");
  EXPECT_EQ(a.uuid, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.accessToken, java_token());
  EXPECT_EQ(a.refreshToken, "ms-rt");
  // One day of 86400 seconds less a margin of 300 gives 86100.
  EXPECT_EQ(a.expiresAt, clock.now() + 86100);
  EXPECT_EQ(a.xuid, "xid-1");
  EXPECT_EQ(a.skinUrl, "http://tex/a.png");
  EXPECT_EQ(a.skinVariant, "SLIM");
}

TEST_F(XboxChainTest, XstsErrorCodes) {
  server.serve("POST", "/user/authenticate", json_reply({{"Token", "xbl"}}));
  // Code 0 counts as an error as well: the presence of a valid XErr decides, and a code without a
  // text of its own gets the general message.
  struct Case {
    uint64_t code;
    const char* cs;
    const char* en;
  } cases[] = {
      {2148916233u,
       "Tento Microsoft účet nemá Xbox profil. Přihlas se jednou na minecraft.net a zkus to znovu.",
       "This Microsoft account has no Xbox profile. Sign in once at minecraft.net and try again."},
      {2148916235u, "Xbox Live není ve tvé zemi dostupný.", "Xbox Live isn't available in your country."},
      {2148916236u, "Účet potřebuje ověření dospělosti na xbox.com.",
       "The account needs adult verification on xbox.com."},
      {2148916237u, "Účet potřebuje ověření dospělosti na xbox.com.",
       "The account needs adult verification on xbox.com."},
      {2148916238u, "Dětský účet — rodič ho musí přidat do Microsoft Family.",
       "Child account — a parent has to add it to a Microsoft Family."},
      {2148916234u, "Xbox (XSTS) přihlášení selhalo.", "Xbox (XSTS) sign-in failed."},
      {0u, "Xbox (XSTS) přihlášení selhalo.", "Xbox (XSTS) sign-in failed."},
  };
  for (const auto& c : cases) {
    // A Token beside the code does not save the sign-in.
    serve_xsts({{"XErr", c.code}, {"Token", "xsts"}});
    // The previous round left the language at English, so it has to be set back before the Czech
    // text is compared.
    change_settings([](Settings& s) { s.language = "cs"; });
    EXPECT_EQ(chain_error(), c.cs) << c.code;
    english();
    EXPECT_EQ(chain_error(), c.en) << c.code;
  }
  EXPECT_EQ(server.count("/authentication/login_with_xbox"), 0u);
}

TEST_F(XboxChainTest, XErrThatIsNoCodeIsIgnored) {
  serve_chain(java_token());
  // A negative number, a text and a fraction are not unsigned integers, so they are passed over
  // and the Token beside them is used.
  for (const Json& xerr : {Json(-5), Json("2148916233"), Json(1.5)}) {
    serve_xsts(
        {{"XErr", xerr}, {"Token", "xsts"}, {"DisplayClaims", {{"xui", {{{"uhs", "h"}, {"xid", "x"}}}}}}});
    EXPECT_EQ(chain_error(), "<no error>") << xerr;
  }
}

TEST_F(XboxChainTest, MissingTokensStopTheChain) {
  serve_chain(java_token());
  // Without an access token there is nothing to send, so the chain ends before its first request.
  EXPECT_EQ(chain_error({{"refresh_token", "r"}}), "chybí MS token");
  EXPECT_EQ(server.total_requests(), 0u);

  // An XErr in the first reply gets no special text; the missing Token alone decides here.
  server.serve("POST", "/user/authenticate", json_reply({{"XErr", 1}}, 200));
  EXPECT_EQ(chain_error(), "Xbox Live přihlášení selhalo");
  server.serve("POST", "/user/authenticate", json_reply({{"Token", "xbl"}}, 401));  // status not looked at
  serve_xsts(Json::object());
  EXPECT_EQ(chain_error(), "XSTS selhalo");
  serve_xsts({{"Token", "xsts"}});  // no DisplayClaims: empty hash and xid
  serve_login({{"expires_in", 3600}});
  EXPECT_EQ(chain_error(),
            "Mojang teď vydává vadné přihlášení (servery by hlásily Invalid session). Zkus to za pár "
            "minut znovu.");
  // The login reply held no access token, so the launcher login was tried and is the last request.
  // Without claims nothing stands between "x=" and the semicolon.
  EXPECT_EQ(server.requests().back().body, R"({"platform":"PC_LAUNCHER","xtoken":"XBL3.0 x=;xsts"})");
}

TEST_F(XboxChainTest, MinecraftLoginFailures) {
  serve_chain(java_token());
  const std::string appid =
      "Microsoft hasn't approved Corvane Client for Minecraft yet (AppID review). Use an offline account "
      "until then.";
  english();
  // 403 means a missing approval whatever the body says; 400 does so only if errorMessage speaks
  // of an invalid app registration, in upper or lower case. Otherwise errorMessage goes before
  // error, and a body that is not JSON leaves the detail empty, with the blank before it still
  // there.
  struct Case {
    int status;
    std::string body;
    std::string message;
  } cases[] = {
      {403, "{}", appid},
      {403, "<html>forbidden</html>", appid},
      {400, R"({"errorMessage":"Invalid app REGISTRATION, see docs"})", appid},
      {500, R"({"error":"boom"})", "Minecraft sign-in failed (500 Internal Server Error) boom"},
      {400, R"({"errorMessage":"bad","error":"ignored"})", "Minecraft sign-in failed (400 Bad Request) bad"},
      {502, "gateway", "Minecraft sign-in failed (502 Bad Gateway) "},
  };
  for (const auto& c : cases) {
    FakeResponse r;
    r.status = c.status;
    r.body = c.body;
    server.serve("POST", "/authentication/login_with_xbox", r);
    EXPECT_EQ(chain_error(), c.message) << c.status << " " << c.body;
  }
  // A refused login ends the chain: neither the profile nor the launcher login is asked.
  EXPECT_EQ(server.count("/minecraft/profile"), 0u);
  EXPECT_EQ(server.count("/launcher/login"), 0u);
}

TEST_F(XboxChainTest, TokenWithoutJavaProfileTriesTheLauncherLoginOnce) {
  // The token's "mc" entry is null, which counts as having no Java profile and sets off the second
  // login.
  serve_chain(make_jwt({{"profiles", {{"mc", nullptr}}}}));
  server.serve("POST", "/launcher/login",
               json_reply({{"access_token", java_token("second")}, {"expires_in", 100}}));
  LogLines log;
  const auto a = auth::xbox_sign_in({{"access_token", "ms-at"}});
  EXPECT_EQ(a.accessToken, java_token("second"));
  // The margin is taken off even from a shorter lifetime: 100 - 300 puts the expiry 200 seconds
  // before the present.
  EXPECT_EQ(a.expiresAt, clock.now() + 100 - 300);
  EXPECT_EQ(server.count("/launcher/login"), 1u);
  int warns = 0;
  for (const auto& l : log.lines()) {
    if (l.find("WARN") != std::string::npos && l.find("auth") != std::string::npos &&
        l.find("auth: login_with_xbox returned a token without a Java profile, trying launcher/login") !=
            std::string::npos)
      ++warns;
  }
  EXPECT_EQ(warns, 1);

  // The second token has no profile either, and there is no third attempt, so the sign-in fails.
  server.serve("POST", "/launcher/login", json_reply({{"access_token", "no-dots"}}));
  EXPECT_EQ(chain_error().rfind("Mojang teď vydává", 0), 0u);
}

TEST_F(XboxChainTest, ExpiryFallsBackToOneDay) {
  serve_chain(java_token());
  // Only 86400 is a usable lifetime here. An absent value, a text, a floating-point number and one
  // above the int64_t range fall back to a day, which gives the same result.
  for (const Json& expires : {Json(86400), Json(), Json("3600"), Json(1e3), Json(18446744073709551615u)}) {
    Json reply = {{"access_token", java_token()}};
    if (!expires.is_null()) reply["expires_in"] = expires;
    serve_login(reply);
    EXPECT_EQ(auth::xbox_sign_in({{"access_token", "m"}}).expiresAt, clock.now() + 86100) << expires;
  }
  // The largest int64_t: added to the clock's time without a bound it would overflow, so the
  // result must still lie in the future.
  serve_login({{"access_token", java_token()}, {"expires_in", 9223372036854775807}});
  EXPECT_GT(auth::xbox_sign_in({{"access_token", "m"}}).expiresAt, clock.now());  // no overflow
}

TEST_F(XboxChainTest, ExpiryCountsFromTheTokenNotFromTheProfileRead) {
  serve_chain(java_token());
  // Taken before the sign-in. An expiry counted from after the slow profile read would come out
  // 120 seconds later.
  const int64_t token_time = clock.now();
  server.route("GET", "/minecraft/profile", [](const FakeRequest&) {
    sleep_for(std::chrono::seconds(120));  // a slow profile service
    return json_reply({{"id", "P"}, {"name", "Steve"}});
  });
  EXPECT_EQ(auth::xbox_sign_in({{"access_token", "m"}}).expiresAt, token_time + 86100);
}

TEST_F(XboxChainTest, ProfileFailures) {
  serve_chain(java_token());
  english();
  // 404 means the account does not own the game, another error status is named in the message, and
  // an unreadable body is a decoding error.
  server.serve("GET", "/minecraft/profile", json_reply({{"error", "NOT_FOUND"}}, 404));
  EXPECT_EQ(chain_error(), "This account doesn't own Minecraft Java Edition.");
  server.serve("GET", "/minecraft/profile", json_reply(Json::object(), 500));
  EXPECT_EQ(chain_error(), "Couldn't load the profile (500 Internal Server Error)");
  FakeResponse html;
  html.body = "<html>";
  server.serve("GET", "/minecraft/profile", html);
  EXPECT_NE(chain_error().find("error decoding response body"), std::string::npos);
}

TEST(ActiveSkin, FirstActiveSkinWins) {
  // The state must be exactly "ACTIVE". A skin without a variant is CLASSIC, and one without an
  // address still counts, giving an empty address with its variant. Entries that are no objects
  // are skipped, and a missing or unusable list gives two empty strings.
  struct Case {
    Json profile;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {{{"skins", {{{"state", "INACTIVE"}, {"url", "a"}}}}}, {"", ""}},
      {{{"skins", {{{"state", "ACTIVE"}, {"url", "a"}}}}}, {"a", "CLASSIC"}},
      {{{"skins", {"junk", {{"state", "active"}, {"url", "x"}}, {{"state", "ACTIVE"}, {"variant", "SLIM"}}}}},
       {"", "SLIM"}},
      {{{"skins", "none"}}, {"", ""}},
      {Json(), {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::active_skin(c.profile), c.want) << c.profile;
}

TEST(TokenHasJavaProfile, ReadsTheJwtPayload) {
  const std::string payload = hash::base64url_encode(R"({"profiles":{"mc":"x"}})");
  // The answer is true only if profiles.mc is a text, so null and 5 are refused. The header "h"
  // and the signature "s" are not valid parts of a token, which shows that only the middle part is
  // read. A "+" is outside the base64url alphabet, so the altered payload must be refused.
  struct Case {
    std::string token;
    bool want;
  } cases[] = {
      {java_token(), true},
      {"h." + payload, true},           // no second dot: payload to the end
      {"h." + payload + "==.s", true},  // trailing "=" dropped
      {make_jwt({{"profiles", {{"mc", nullptr}}}}), false},
      {make_jwt({{"profiles", {{"mc", 5}}}}), false},
      {make_jwt({{"profiles", "mc"}}), false},
      {make_jwt(Json::array()), false},
      {"onlyonepart", false},
      {"h.!!!.s", false},
      {"h." + hash::base64url_encode("not json") + ".s", false},
      {"h." + payload.substr(0, payload.size() - 1) + "+.s", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::token_has_java_profile(c.token), c.want) << c.token;
}

}  // namespace
}  // namespace cv::test
