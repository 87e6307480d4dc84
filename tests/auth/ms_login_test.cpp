/*
 * Runs the device-code sign-in against a fake HTTP server and a test clock, from asking for a code
 * to the stored account. A start call fetches the code; a poll call then waits, asks for the token
 * and, once it has one, walks the Xbox chain and saves the account. The tests script the token
 * replies, then check the recorded waits and requests, the account store and the social counters.
 * A cancel outlasts the call that made it until the next start, so it can reach from one test into
 * another.
 */
#include "auth/ms_login.hpp"

#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

class MsLoginTest : public AccountsTest {
 protected:
  // Turns the outcome of a poll into text, with a marker for success, so that an unexpected
  // success shows up as a plain text mismatch.
  std::string poll_error(uint64_t interval = 5) {
    try {
      auth::ms_login_poll("dev-code", interval);
    } catch (const Error& e) {
      return e.text();
    }
    return "<no error>";
  }
  // Token replies handed out in order; the last one repeats.
  void script_token(std::vector<Json> replies) {
    // The route handler outlives this call and is copyable, so the replies and the position sit
    // behind shared pointers that its copies have in common.
    auto queue = std::make_shared<std::vector<Json>>(std::move(replies));
    auto next = std::make_shared<size_t>(0);
    server.route("POST", "/consumers/oauth2/v2.0/token", [queue, next](const FakeRequest&) {
      // Clamps to the last reply: with 3 replies the fifth request has *next == 4 and gets index
      // 2. The list must not be empty, because size() - 1 would wrap around.
      const Json& r = (*queue)[std::min(*next, queue->size() - 1)];
      ++*next;
      return json_reply(r, r.contains("error") ? 400 : 200);
    });
  }
  TestClock clock;
};

TEST_F(MsLoginTest, StartSendsTheClientIdAndReadsTheDeviceCode) {
  // The blanks around the id must be gone from the form that is sent.
  change_settings([](Settings& s) { s.msClientId = "  my-client  "; });
  server.serve("POST", "/consumers/oauth2/v2.0/devicecode",
               json_reply({{"user_code", "ABCD-EFGH"},
                           {"device_code", "dc"},
                           {"verification_uri", "https://example.test/link"},
                           {"interval", 3},
                           {"expires_in", 600}}));
  const auto d = auth::ms_login_start();
  EXPECT_EQ(dump_compact(auth::to_json(d)),
            R"({"userCode":"ABCD-EFGH","verificationUri":"https://example.test/link","deviceCode":"dc",)"
            R"("interval":3,"expiresIn":600})");
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("content-type"), "application/x-www-form-urlencoded");
  // Compared as a list of pairs, so the order of the fields counts as well as their values.
  EXPECT_EQ(form_fields(reqs[0].body),
            (std::vector<std::pair<std::string, std::string>>{{"client_id", "my-client"},
                                                              {"scope", "XboxLive.signin offline_access"}}));
}

TEST_F(MsLoginTest, DeviceCodeReplyDefaults) {
  // A negative interval, a text lifetime and a numeric user code each fall back to the default, as
  // does the absent verification_uri.
  const auto d = auth::device_code_from_reply({{"interval", -3}, {"expires_in", "soon"}, {"user_code", 7}});
  EXPECT_EQ(d.userCode, "");
  EXPECT_EQ(d.verificationUri, "https://www.microsoft.com/link");
  EXPECT_EQ(d.interval, 5u);
  EXPECT_EQ(d.expiresIn, 900u);
}

TEST_F(MsLoginTest, StartFailures) {
  server.serve(
      "POST", "/consumers/oauth2/v2.0/devicecode",
      json_reply({{"error", "unauthorized_client"}, {"error_description", "AADSTS70000: nope"}}, 400));
  // The inner catch checks the text and throws again, so that EXPECT_THROW still notices a call
  // that did not fail at all.
  EXPECT_THROW(
      {
        try {
          auth::ms_login_start();
        } catch (const Error& e) {
          EXPECT_EQ(e.text(), "Microsoft: AADSTS70000: nope");
          throw;
        }
      },
      Error);
  FakeResponse html;
  html.body = "<html>";
  server.serve("POST", "/consumers/oauth2/v2.0/devicecode", html);
  EXPECT_THROW(auth::ms_login_start(), Error);
}

TEST_F(MsLoginTest, WithoutAnyClientIdTheSignInFailsAtOnce) {
  ASSERT_EQ(builtin_ms_client_id(), "") << "tests expect a build without a built-in client id";
  // Blanks alone count as no id, because the setting is trimmed before it is tested.
  change_settings([](Settings& s) { s.msClientId = "   "; });
  english();
  // The unary plus turns both lambdas into plain function pointers; without it they have different
  // types and cannot share one list.
  for (auto call : {+[] { auth::ms_login_start(); }, +[] { auth::ms_login_poll("dc", 5); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(e.text().find("no Microsoft client id is configured"), std::string::npos) << e.text();
    }
  }
  // The id is checked before the first wait of the poll, so neither a request nor a sleep may be
  // recorded.
  EXPECT_EQ(server.total_requests(), 0u);
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(MsLoginTest, PollWaitsBeforeEveryRequestAndSlowsDown) {
  serve_chain(java_token());
  script_token({{{"error", "authorization_pending"}},
                {{"error", "slow_down"}},
                {{"error", "slow_down"}},
                {{"access_token", "ms-at"}, {"refresh_token", "ms-rt"}}});
  // 99 means "not sampled yet": the hook runs on each sleep but keeps only the count seen at the
  // first one.
  size_t requests_at_first_sleep = 99;
  clock.on_sleep = [&] {
    if (requests_at_first_sleep == 99) requests_at_first_sleep = server.count("/consumers/oauth2/v2.0/token");
  };
  const OrderedJson summary = auth::ms_login_poll("dev-code", 0);
  EXPECT_EQ(requests_at_first_sleep, 0u);
  // Interval 0 is raised to 1. The pending reply keeps it at 1, and each slow_down adds 5: 1 + 5 =
  // 6, then 6 + 5 = 11.
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{1, 1, 6, 11}));
  // The first request is a token poll, since the Xbox chain starts only after an access token has
  // arrived.
  const auto token_req = server.requests()[0];
  EXPECT_EQ(form_fields(token_req.body), (std::vector<std::pair<std::string, std::string>>{
                                             {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                             {"client_id", "test-client-id"},
                                             {"device_code", "dev-code"}}));
  EXPECT_EQ(dump_compact(summary),
            R"({"id":"msa-0123456789abcdef0123456789abcdef","kind":"msa","username":"Steve",)"
            R"("uuid":"0123456789abcdef0123456789abcdef","skinUrl":"","skinVariant":"","active":true})");
  const auto store = auth::load_accounts();
  ASSERT_EQ(store.accounts.size(), 1u);
  EXPECT_EQ(store.active, "msa-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(store.accounts[0].refreshToken, "ms-rt");
  EXPECT_EQ(social.cleared.load(), 1);
}

TEST_F(MsLoginTest, TwoSlowDownsRaiseFiveSecondsToFifteen) {
  serve_chain(java_token());
  script_token({{{"error", "slow_down"}}, {{"error", "slow_down"}}, {{"access_token", "a"}}});
  auth::ms_login_poll("dev-code", 5);
  EXPECT_EQ(clock.sleeps(), (std::vector<int64_t>{5, 10, 15}));
}

TEST_F(MsLoginTest, SignInOfTheActiveAccountStillHandsOverTheSocialSession) {
  serve_chain(java_token());
  script_token({{{"access_token", "a"}}});
  auth::ms_login_poll("dc", 1);
  auth::ms_login_poll("dc", 1);
  // Both sign-ins yield the same account id, so the second replaces the entry instead of adding
  // one.
  EXPECT_EQ(auth::load_accounts().accounts.size(), 1u);
  EXPECT_EQ(social.cleared.load(), 2);
}

TEST_F(MsLoginTest, CancelDuringTheFirstWaitSendsNothing) {
  // The cancel lands inside the wait, so the poll has to look for it after sleeping and before it
  // sends the token request.
  clock.on_sleep = [] { auth::ms_login_cancel(); };
  EXPECT_EQ(poll_error(), "Přihlášení zrušeno");
  EXPECT_EQ(server.total_requests(), 0u);
  // The cancel is the process's until the next sign-in starts: start one, so that the polls of
  // later tests in this process are not taken for cancelled.
  clock.on_sleep = nullptr;
  server.serve("POST", "/consumers/oauth2/v2.0/devicecode", json_reply({{"device_code", "dc"}}));
  auth::ms_login_start();
}

TEST_F(MsLoginTest, StartClearsAnEarlierCancel) {
  auth::ms_login_cancel();
  server.serve("POST", "/consumers/oauth2/v2.0/devicecode", json_reply({{"device_code", "dc"}}));
  auth::ms_login_start();
  serve_chain(java_token());
  script_token({{{"access_token", "a"}}});
  EXPECT_NO_THROW(auth::ms_login_poll("dc", 1));
}

// The poll is given only the code and the interval, so its 900-second limit cannot depend on the
// lifetime the start reply named.
TEST_F(MsLoginTest, PendingForeverExpiresAfterNineHundredSecondsWhateverExpiresIn) {
  script_token({{{"error", "authorization_pending"}}});
  english();
  EXPECT_EQ(poll_error(60), "The code expired, try again");
  EXPECT_EQ(server.count("/consumers/oauth2/v2.0/token"), 15u);  // at 60 s .. 900 s; 960 s is past
  EXPECT_TRUE(auth::load_accounts().accounts.empty());
}

TEST_F(MsLoginTest, MicrosoftErrorsEndThePoll) {
  struct Case {
    Json reply;
    const char* message;
  } cases[] = {
      {{{"error", "expired_token"}}, "Kód vypršel, zkus to znovu"},
      {{{"error", "authorization_declined"}}, "Přihlášení bylo odmítnuto"},
      {{{"error", "invalid_grant"}}, "Microsoft: invalid_grant"},
      {{{"error", "bad_verification_code"}, {"error_description", "AADSTS70019: gone"}},
       "Microsoft: AADSTS70019: gone"},
  };
  for (const auto& c : cases) {
    // Each round installs a new queue that starts at its first reply, so no case sees what an
    // earlier one left over.
    script_token({c.reply});
    EXPECT_EQ(poll_error(), c.message) << c.reply;
  }
  FakeResponse html;
  // An unreadable token reply ends the poll with an error; it is not treated as still pending.
  html.body = "not json";
  server.serve("POST", "/consumers/oauth2/v2.0/token", html);
  EXPECT_NE(poll_error().find("error decoding response body"), std::string::npos);
  EXPECT_EQ(server.count("/user/authenticate"), 0u);
  EXPECT_TRUE(auth::load_accounts().accounts.empty());
  EXPECT_EQ(social.cleared.load(), 0);
}

TEST_F(MsLoginTest, NoTokenReachesTheLog) {
  // Has to exist before the sign-in runs, or the lines written during it would be missed.
  LogLines log;
  serve_chain(java_token("secret"));
  script_token({{{"access_token", "ms-secret-at"}, {"refresh_token", "ms-secret-rt"}}});
  auth::ms_login_poll("dc", 1);
  const std::string all = log.all();
  // "ms-secret" is the common start of the access and the refresh token, so one search covers
  // both.
  for (const std::string& secret :
       {std::string("ms-secret"), java_token("secret"), std::string("xsts-token")})
    EXPECT_EQ(all.find(secret), std::string::npos) << all;
}

}  // namespace
}  // namespace cv::test
