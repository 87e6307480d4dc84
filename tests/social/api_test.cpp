/*
 * Drives the page-facing social commands, the cached cosmetics reads and the token redaction
 * against the fake service. A typical test signs in with a token the fake issued, arms replies or
 * failures on the fake, then calls a command by name through the registry or goes straight to
 * social_request and cached_social_get. It then compares the returned text with what the fake
 * recorded. Failures have to be armed before the call they should hit, and the cache tests depend
 * on the sandbox's clock moving when they tell it to.
 */
#include "social/api.hpp"

#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "social/commands.hpp"
#include "social/fixture.hpp"

namespace cv::test {
namespace {

using namespace cv::social;

// GoogleTest builds a new fixture for each test, so the registry is filled afresh. The base
// constructor has already pointed the endpoints at the fake when the commands are registered.
class SocialApiTest : public SocialTest {
 protected:
  SocialApiTest() { register_commands(registry); }
  std::string call(const std::string& name, const Json& args) { return call_command(registry, name, args); }
  CommandRegistry registry;
};

TEST_F(SocialApiTest, SignedOutCallsSendNothing) {
  EXPECT_EQ(call("social_get", {{"path", "/friends"}}), "You're not signed in to friends");
  // Zero requests shows that the refusal is decided locally from the missing session, not by an
  // answer from the service.
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

TEST_F(SocialApiTest, ServiceErrorsReadInTheUsersLanguage) {
  // The service's text is the lookup key and has to match exactly. In these rows "en" gives
  // English while "cs" and "EN" both give Czech, so the language code is compared with case. A
  // text with no entry, such as "something new", passes through unchanged.
  const struct {
    std::string language, service, shown;
  } cases[] = {
      {"en", "that's you", "That's you :)"},
      {"cs", "that's you", "To jsi ty :)"},
      {"EN", "that's you", "To jsi ty :)"},
      {"en", "That's you", "That's you"},  // another case is not the same text
      {"en", "the name must be 3–16 letters, digits or _", "The name must be 3–16 letters, digits or _"},
      {"cs", "that name is already taken",
       "Tohle jméno už má někdo jiný — přihlas se heslem, nebo si udělej offline účet s jiným jménem"},
      {"en", "something new", "something new"},
  };
  sign_in_at_fake();
  for (const auto& c : cases) {
    use_language(c.language);
    // An armed failure serves one request, so it is set again for each row.
    fake.fail_next("POST /friends/request", 400, c.service);
    EXPECT_EQ(call("social_post", {{"path", "/friends/request"}, {"body", {{"name", "Steve"}}}}), c.shown)
        << c.language << " " << c.service;
  }
}

TEST_F(SocialApiTest, RepliesThatAreNotJson) {
  sign_in_at_fake();
  fake.set_variants({.me_fails_with_html = true});
  EXPECT_EQ(call("social_get", {{"path", "/me"}}), "error");
  // A 204 with an empty body and no content type is a success that reads as JSON null, not a parse
  // error.
  fake.server.serve("DELETE", "/social/thing", {.status = 204, .body = "", .content_type = ""});
  EXPECT_EQ(social_request("DELETE", "/thing"), Json(nullptr));
  // An unreadable reply says nothing about the token, so the session has to survive it.
  EXPECT_TRUE(social_signed_in_uuid());
}

TEST_F(SocialApiTest, ARefusedTokenSignsOutOnce) {
  const std::string token = sign_in_at_fake();
  // The token stops working at the service while the client still believes it is signed in; the
  // next call finds out.
  fake.expire_token(token);
  EXPECT_EQ(call("social_get", {{"path", "/friends"}}), "Your session expired, sign in again");
  EXPECT_EQ(social_signed_in_uuid(), std::nullopt);
  auto seen = events.named("social-event");
  // One refused call gives exactly one event, so the page is told about the sign-out a single
  // time.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].payload, (OrderedJson{{"type", "signed-out"}}));
}

TEST_F(SocialApiTest, PageRoutesReachTheServiceWithTheirBodies) {
  const std::string token = sign_in_at_fake("Alex", "u-alex");
  fake.add_user("Steve", "u-steve");
  fake.set_reply(
      "/friends",
      Json{{"friends", Json::array({Json{{"uuid", "u-steve"}, {"name", "Steve"}, {"online", true}}})},
           {"incoming", Json::array()},
           {"outgoing", Json::array()}});
  fake.set_reply("/party",
                 Json{{"party", Json{{"id", "p1"}, {"leader", "u-alex"}}}, {"invites", Json::array()}});
  // Rows with social_get carry a null body that the loop leaves out of the arguments. reply_has is
  // a piece of the compact reply text, so it has no blanks after colons.
  const struct {
    std::string command, path;
    Json body;
    std::string reply_has;
  } cases[] = {
      {"social_get", "/me", nullptr, R"("name":"Alex")"},
      {"social_put", "/me", Json{{"profile", Json{{"bio", "hi"}}}}, R"("profile":{"bio":"hi"})"},
      {"social_get", "/users/Steve", nullptr, R"("uuid":"u-steve")"},
      {"social_get", "/friends", nullptr, R"("online":true)"},
      {"social_post", "/friends/request", Json{{"name", "Steve"}}, R"("ok":true)"},
      {"social_post", "/friends/respond", Json{{"accept", true}, {"uuid", "u-steve"}}, R"("ok":true)"},
      {"social_post", "/friends/remove", Json{{"uuid", "u-steve"}}, R"("ok":true)"},
      {"social_get", "/messages/u-steve?before=5", nullptr, R"({"messages":[]})"},
      {"social_post", "/messages",
       Json{{"body", "hey"}, {"kind", "text"}, {"meta", nullptr}, {"to", "u-steve"}}, R"("body":"hey")"},
      {"social_get", "/party", nullptr, R"("leader":"u-alex")"},
      {"social_post", "/party/invite", Json{{"uuid", "u-steve"}}, R"("ok":true)"},
      {"social_post", "/party/accept", Json{{"id", "p1"}}, R"("ok":true)"},
      {"social_post", "/party/decline", Json{{"id", "p1"}}, R"("ok":true)"},
      {"social_post", "/party/leave", Json::object(), R"("ok":true)"},
      {"social_post", "/party/kick", Json{{"uuid", "u-steve"}}, R"("ok":true)"},
      {"social_post", "/password", Json{{"newPassword", "secret2"}, {"oldPassword", "secret1"}},
       R"("ok":true)"},
  };
  for (const auto& c : cases) {
    Json args{{"path", c.path}};
    if (c.command != "social_get") args["body"] = c.body;
    const std::string answer = call(c.command, args);
    // A substring is enough here because replies may carry further fields.
    EXPECT_NE(answer.find(c.reply_has), std::string::npos) << c.path << ": " << answer;
  }
  for (const auto& r : fake.server.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer " + token) << r.path;
    if (r.method != "GET") {
      EXPECT_EQ(r.header("Content-Type"), "application/json") << r.path;
    }
  }
  // The null "meta" must arrive as written; dropping null fields on the way would fail this
  // comparison.
  EXPECT_EQ(fake.bodies("POST /messages").at(0),
            (Json{{"body", "hey"}, {"kind", "text"}, {"meta", nullptr}, {"to", "u-steve"}}));
  // "/messages/u-steve?before=5" is split on arrival: the path is matched without the query, and
  // "before=5" is kept apart.
  EXPECT_EQ(fake.requests("GET /messages/u-steve").at(0).query, "before=5");
  EXPECT_EQ(fake.bodies("POST /party/leave").at(0), Json::object());
}

TEST_F(SocialApiTest, PathsThatLeaveTheServiceAreRefused) {
  sign_in_at_fake();
  // The list covers a missing leading slash, plain and percent-encoded dot segments, encoded
  // slashes, a raw blank, a fragment, backslashes and the empty path.
  for (const std::string path : {"friends", "/../admin", "/users/%2e%2e/admin", "/users/a%2F..%2F..%2Fx/..",
                                 "/users/a b", "/me#x", "/users/a\\..\\b", ""}) {
    EXPECT_NE(error_text([&] { social_request("GET", path); }), "<no error>") << path;
  }
  EXPECT_EQ(fake.server.total_requests(), 0u);
  // Dots and escapes are not refused as such: "a.b%20c" goes out and reaches the service as "a.b
  // c". The error is the service's answer for an unknown player.
  EXPECT_EQ(error_text([] { social_request("GET", "/users/a.b%20c"); }),
            "That player doesn't use Corvane Client yet");
  EXPECT_EQ(fake.requests("GET /users/a.b c").size(), 1u);
}

TEST_F(SocialApiTest, ProfileChangeDropsTheCachedCapesOnlyForMe) {
  sign_in_at_fake();
  fake.set_reply("/capes", Json{{"u-alex", "red"}});
  EXPECT_EQ(cached_social_get("/capes"), (Json{{"u-alex", "red"}}));
  // The service now says blue while the cache holds red, so the colour read below tells whether
  // the cache was dropped.
  fake.set_reply("/capes", Json{{"u-alex", "blue"}});

  // The trailing slash makes this a different path from "/me", so the cached capes stay. The
  // refused PUT further down leaves them too; the successful one drops them.
  call("social_put", {{"path", "/me/"}, {"body", Json{{"profile", Json::object()}}}});
  EXPECT_EQ(cached_social_get("/capes")["u-alex"], "red");
  fake.fail_next("PUT /me", 500, "boom");
  call("social_put", {{"path", "/me"}, {"body", Json{{"profile", Json::object()}}}});
  EXPECT_EQ(cached_social_get("/capes")["u-alex"], "red");
  call("social_put", {{"path", "/me"}, {"body", Json{{"profile", Json::object()}}}});
  EXPECT_EQ(cached_social_get("/capes")["u-alex"], "blue");
  drop_social_cache("/capes");
}

TEST_F(SocialApiTest, CosmeticsAreCachedForAMinuteAndKeptThroughFailures) {
  drop_social_cache("/pets");
  EXPECT_EQ(cached_social_get("/pets"), Json::object());  // signed out: no call
  EXPECT_EQ(fake.server.total_requests(), 0u);

  sign_in_at_fake();
  fake.set_reply("/pets", Json{{"u-alex", "fox"}});
  EXPECT_EQ(cached_social_get("/pets")["u-alex"], "fox");
  clock.advance(std::chrono::seconds(59));
  EXPECT_EQ(cached_social_get("/pets")["u-alex"], "fox");
  EXPECT_EQ(fake.requests("GET /pets").size(), 1u);

  // Far past the minute, the read goes out again and fails, so the old copy is returned. The count
  // of two requests proves that a refresh was tried.
  clock.advance(std::chrono::hours(3));
  fake.fail_next("GET /pets", 500, "boom");
  EXPECT_EQ(cached_social_get("/pets")["u-alex"], "fox");  // stale but kept
  EXPECT_EQ(fake.requests("GET /pets").size(), 2u);
  drop_social_cache("/pets");
  // With the copy dropped there is nothing to fall back on, and the same failure gives an empty
  // object.
  fake.fail_next("GET /pets", 500, "boom");
  EXPECT_EQ(cached_social_get("/pets"), Json::object());
}

TEST_F(SocialApiTest, CachedCosmeticsGoWithTheSession) {
  sign_in_at_fake("Alex", "u-alex");
  fake.set_reply("/capes", Json{{"u-alex", "red"}});
  EXPECT_EQ(cached_social_get("/capes")["u-alex"], "red");

  clear_social_session();
  // The clock stands still in this test, so a copy that outlived the session would still be fresh
  // and answer "red" here.
  EXPECT_EQ(cached_social_get("/capes"), Json::object());
  sign_in_at_fake("Steve", "u-steve");
  fake.set_reply("/capes", Json{{"u-steve", "blue"}});
  EXPECT_EQ(cached_social_get("/capes"), (Json{{"u-steve", "blue"}}));

  // Nor is the earlier session's reply the fallback of a failed read.
  sign_in_at_fake("Alex", "u-alex");
  fake.fail_next("GET /capes", 500, "boom");
  EXPECT_EQ(cached_social_get("/capes"), Json::object());
}

TEST_F(SocialApiTest, TheTokenNeverReachesTheLogOrAnError) {
  // Capturing starts before the sign-in, so lines logged while the session is installed are
  // searched as well.
  LogLines logs;
  const std::string token = sign_in_at_fake();
  fake.server.stop();  // every call now fails in transport
  const std::string failed = call("social_get", {{"path", "/friends"}});
  // "null" is the text of an empty success, so this makes sure an error text is what gets
  // searched.
  EXPECT_NE(failed, "null");
  EXPECT_EQ(failed.find(token), std::string::npos);
  EXPECT_EQ(logs.all().find(token), std::string::npos);
  // Both occurrences are masked, not just the one in the token parameter.
  EXPECT_EQ(redact_secret("GET /x?token=abc&y=abc", "abc"), "GET /x?token=***&y=***");
}

}  // namespace
}  // namespace cv::test
