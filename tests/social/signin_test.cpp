/*
 * Tests how the active account becomes a social session. A Microsoft account fetches a challenge,
 * joins at the session server and then logs in; an offline account uses the token cached under its
 * id in the sessions file, or a password when there is none. The tests arrange the accounts, that
 * file and the fake's variants, sign in, then check the session, the requests and what the file
 * holds afterwards. Most error checks compare the exact text, because the sign-in reports its
 * outcome through it.
 */
#include "social/signin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "social/fixture.hpp"
#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

using namespace cv::social;

// store() and write_store() touch the sessions file directly, so the tests neither arrange nor
// inspect it with the code they are checking.
class SocialSignInTest : public SocialTest {
 protected:
  Json store() { return read_json(social_sessions_path()); }
  void write_store(const Json& v) { write_text(social_sessions_path(), v.dump()); }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Keeps the permission bits alone, so the result compares directly with values such as 0600.
    return st.st_mode & 0777;
  }
};

TEST_F(SocialSignInTest, MicrosoftAccountJoinsAtTheSessionServer) {
  const std::string access = java_token();
  store_accounts({microsoft("Alex", "1234-abcd", access)}, "msa-1234-abcd");
  const Json reply = social_sign_in();
  EXPECT_EQ(reply["name"], "Alex");
  EXPECT_EQ(social_signed_in_uuid(), reply["uuid"].get<std::string>());

  Json joined;
  for (const auto& r : fake.server.requests())
    if (r.path == "/session/minecraft/join") joined = Json::parse(r.body);
  EXPECT_EQ(joined["accessToken"], access);
  // The session server gets the profile id without dashes: "1234-abcd" becomes "1234abcd".
  EXPECT_EQ(joined["selectedProfile"], "1234abcd");
  const Json login = fake.bodies("POST /login").at(0);
  // The same server id has to appear in the join and in the login, since it is what ties the two
  // together.
  EXPECT_EQ(login["serverId"], joined["serverId"]);
  EXPECT_EQ(login["name"], "Alex");
  // The login is what obtains a token, so it goes out without an Authorization header.
  EXPECT_FALSE(fake.requests("POST /login").at(0).header("Authorization"));
  // A Microsoft sign-in can be repeated without the user, and its token is not written to the
  // file.
  EXPECT_FALSE(std::filesystem::exists(social_sessions_path()));
  EXPECT_EQ(events.named("social-event").back().payload, (OrderedJson{{"type", "signed-in"}}));
}

TEST_F(SocialSignInTest, MicrosoftSignInFailures) {
  store_accounts({microsoft("Alex", "1234-abcd", java_token())}, "msa-1234-abcd");
  fake.set_variants({.challenge_without_server_id = true});
  EXPECT_EQ(error_text([] { social_sign_in(); }), "bad challenge");

  // Setting variants replaces the earlier set, so the challenge is whole again and the failure
  // moves on to the join.
  fake.set_variants({.join_status = 403});
  EXPECT_EQ(error_text([] { social_sign_in(); }), "Mojang didn't confirm the account (403 Forbidden)");
  use_language("cs");
  EXPECT_EQ(error_text([] { social_sign_in(); }), "Mojang nepotvrdil účet (403 Forbidden)");
  EXPECT_FALSE(social_signed_in_uuid());
  // Both failures stop before the login request, so the service is not asked about an unconfirmed
  // account.
  EXPECT_TRUE(fake.requests("POST /login").empty());
}

TEST_F(SocialSignInTest, OfflineAccountUsesItsCachedToken) {
  store_accounts({offline("alex", "u-alex")}, "offline-u-alex");
  EXPECT_EQ(error_text([] { social_sign_in(); }), kNeedsPassword);  // nothing cached yet
  // Looking for a token must not create the file.
  EXPECT_FALSE(std::filesystem::exists(social_sessions_path()));

  fake.add_user("Alex", "u-alex", "secret1");
  const std::string token = fake.issue_token("Alex");
  // The stored account says "alex" and the service "Alex"; the names are compared without regard
  // to case.
  write_store(Json{{"offline-u-alex", token}, {"offline-other", "tok-other"}});
  const Json session = social_sign_in();  // the service spells the name "Alex": the same player
  EXPECT_EQ(session, (Json{{"name", "Alex"}, {"token", token}, {"uuid", "u-alex"}}));
  EXPECT_EQ(current_social_token(), token);
}

TEST_F(SocialSignInTest, CachedTokenThatNoLongerServes) {
  store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
  fake.add_user("Alex", "u-alex", "secret1");

  const std::string token = fake.issue_token("Alex");
  write_store(Json{{"offline-u-alex", token}, {"offline-other", "tok-other"}});
  // An HTML reply from /me says nothing about the token, so the sign-in fails without removing it.
  fake.set_variants({.me_fails_with_html = true});
  EXPECT_EQ(error_text([] { social_sign_in(); }), "error");
  EXPECT_EQ(store()["offline-u-alex"], token);  // a failing service keeps the token

  // The token works but belongs to another name, so this account's entry is removed and the other
  // account's stays.
  fake.set_variants({.me_name = "Steve"});
  EXPECT_EQ(error_text([] { social_sign_in(); }), kNeedsPassword);
  EXPECT_FALSE(store().contains("offline-u-alex"));
  EXPECT_EQ(store()["offline-other"], "tok-other");

  // Clears the variants, so the expired token is the sole reason for the next failure.
  fake.set_variants({});
  write_store(Json{{"offline-u-alex", token}});
  fake.expire_token(token);
  EXPECT_EQ(error_text([] { social_sign_in(); }), kNeedsPassword);
  EXPECT_EQ(store(), Json::object());
  EXPECT_FALSE(social_signed_in_uuid());
}

TEST_F(SocialSignInTest, PasswordSignInStoresTheTokenPrivately) {
  store_accounts({offline("Alex", "u-alex"), microsoft("Max", "u-max", java_token())}, "offline-u-alex");
  write_store(Json{{"offline-other", "tok-other"}});
  // The second argument chooses between registering the name, as here, and signing in to an
  // existing one.
  const Json reply = social_login_password("secret1", true);
  EXPECT_EQ(fake.bodies("POST /register").at(0), (Json{{"name", "Alex"}, {"password", "secret1"}}));
  // The new token is merged into the file; the other account's entry has to survive the write.
  EXPECT_EQ(store(), (Json{{"offline-other", "tok-other"}, {"offline-u-alex", reply["token"]}}));
  // The file holds tokens, so just its owner may read it, and the folder is closed to others too.
  EXPECT_EQ(mode_of(social_sessions_path()), 0600u);
  EXPECT_EQ(mode_of(social_sessions_path().parent_path()), 0700u);
  // The session takes the uuid from the service's side, "u-Alex", not the "u-alex" of the local
  // account.
  EXPECT_EQ(social_signed_in_uuid(), "u-Alex");

  EXPECT_EQ(
      error_text([] { social_login_password("secret1", true); }),
      "That name is already taken — sign in with the password, or make an offline account with another name");
  EXPECT_EQ(error_text([] { social_login_password("nope12", false); }), "Wrong password");
  // Neither the failed registration nor the wrong password may block the right one.
  EXPECT_NO_THROW(social_login_password("secret1", false));

  store_accounts({microsoft("Max", "u-max", java_token())}, "msa-u-max");
  EXPECT_EQ(error_text([] { social_login_password("secret1", false); }),
            "Microsoft accounts sign in by themselves, no password needed");
}

TEST_F(SocialSignInTest, PasswordReplyWithoutTokenIsAnError) {
  store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
  fake.add_user("Alex", "u-alex", "secret1");
  write_store(Json{{"offline-u-alex", "tok-old"}});
  fake.set_variants({.password_reply_without_token = true});
  EXPECT_EQ(error_text([] { social_login_password("secret1", false); }),
            "The service sent no sign-in token, try again");
  EXPECT_FALSE(social_signed_in_uuid());
  // A reply without a token leaves the earlier one in place, since there is nothing to replace it
  // with.
  EXPECT_EQ(store()["offline-u-alex"], "tok-old");
}

TEST_F(SocialSignInTest, AnUnreadableStoreIsSetAsideNotOverwritten) {
  write_text(social_sessions_path(), "{\"offline-other\": \"tok-other\"");  // cut short
  // Saving starts a new store, because the old text cannot be merged, but the unreadable file is
  // moved aside first so its tokens are not lost.
  store_social_session_token("offline-u-alex", "tok-new");
  EXPECT_EQ(store(), (Json{{"offline-u-alex", "tok-new"}}));
  const auto aside = social_sessions_path().string() + ".corrupt";
  EXPECT_EQ(read_text(aside), "{\"offline-other\": \"tok-other\"");
  // The copy may still hold tokens, so it is as private as the store itself.
  EXPECT_EQ(mode_of(aside), 0600u);

  write_text(social_sessions_path(), "[\"tok-kept\"]");  // JSON, but not the store's shape
  // No value means that the entry is to be removed. An array is no usable store either, so it goes
  // aside as well, to ".corrupt.1" because ".corrupt" is already taken.
  store_social_session_token("offline-u-alex", std::nullopt);
  EXPECT_EQ(store(), Json::object());
  EXPECT_EQ(read_text(social_sessions_path().string() + ".corrupt.1"), "[\"tok-kept\"]");
}

TEST_F(SocialSignInTest, LogoutForgetsTheOfflineTokenAndStatusFollows) {
  store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
  write_store(Json{{"offline-u-alex", "tok"}, {"offline-other", "tok-other"}});
  sign_in_as("Alex", "u-alex", "tok");
  EXPECT_EQ(social_status(), (OrderedJson{{"signedIn", true}, {"uuid", "u-alex"}}));
  const uint64_t before = social_session_generation();
  social_logout();
  // Just the active account's token is forgotten; other accounts stay signed in for later.
  EXPECT_EQ(store(), (Json{{"offline-other", "tok-other"}}));
  EXPECT_EQ(social_status(), (OrderedJson{{"signedIn", false}, {"uuid", nullptr}}));
  social_logout();  // signed out already: still moves on and tells the page
  // Two logouts raise the generation by two, even though the second had no session to end, so a
  // task holding an older number sees that it is outdated.
  EXPECT_EQ(social_session_generation(), before + 2);
  EXPECT_EQ(events.named("social-event").size(), 2u);
}

TEST_F(SocialSignInTest, StartUpSignsInOnlyWhenAMicrosoftAccountExists) {
  LogLines logs;
  store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
  social_sign_in_at_startup();
  // The offline account is active here, yet without a Microsoft account beside it start-up makes
  // no request and logs nothing.
  EXPECT_EQ(fake.server.total_requests(), 0u);
  EXPECT_EQ(logs.all(), "");

  store_accounts({offline("Alex", "u-alex"), microsoft("Max", "u-max", java_token())}, "offline-u-alex");
  fake.add_user("Alex", "u-alex", "secret1");
  write_store(Json{{"offline-u-alex", fake.issue_token("Alex")}});
  // The Microsoft account merely allows the attempt; the one signed in is still the active offline
  // account, through its cached token.
  social_sign_in_at_startup();
  EXPECT_EQ(social_signed_in_uuid(), "u-alex");
  // One read of /me is enough to confirm the cached token.
  EXPECT_EQ(fake.requests("GET /me").size(), 1u);
}

}  // namespace
}  // namespace cv::test
