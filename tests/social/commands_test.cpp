/*
 * Covers three ways into the social code besides the page's plain requests: the hidden
 * --social-test mode, the hooks other subsystems reach through services(), and the sign-in and
 * upload commands. Accounts and cached tokens are written to the sandbox first, then the entry
 * point runs, and the tests check its text, the events, the session or the requests the fake
 * received. Registration comes first in each group, since modes, services and commands are looked
 * up from what was registered.
 */
#include "social/commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/commands.hpp"
#include "core/modes.hpp"
#include "core/services.hpp"
#include "core/user_paths.hpp"
#include "social/fixture.hpp"
#include "social/signin.hpp"
#include "support/identity_fakes.hpp"

namespace cv::test {
namespace {

// Runs the hidden mode in process. Registered modes outlive the fixture object, so the destructor
// clears them before another test starts.
class SocialModeTest : public SocialTest {
 protected:
  SocialModeTest() { social::register_modes(); }
  ~SocialModeTest() override { clear_hidden_modes_for_tests(); }
  std::pair<int, std::string> run() {
    std::ostringstream out, err;
    // No exit code means that no registered mode took the argument; -1 keeps that apart from a
    // real 0. Normal output comes before error output in the joined text, whatever order they were
    // written in.
    const auto code = run_hidden_mode({"--social-test"}, out, err);
    return {code.value_or(-1), out.str() + err.str()};
  }
};

TEST_F(SocialModeTest, PrintsTheSignInAndTwoRequests) {
  store_accounts({offline("Alex", "u-alex")}, "offline-u-alex");
  fake.add_user("Alex", "u-alex", "secret1");
  // The cached token, filed under the account's id, is what lets an offline account sign in here
  // without a password.
  write_text(social::social_sessions_path(), Json{{"offline-u-alex", fake.issue_token("Alex")}}.dump());
  // A 403 saying "not signed in" counts as a refused token, hence the expired-session text in the
  // last line of output.
  fake.fail_next("GET /friends", 403, "not signed in");
  const auto [code, text] = run();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text,
            "login ok: \"Alex\" \"u-alex\"\n"
            "me: Ok(\"{\\\"badges\\\":[],\\\"created\\\":1700000000,\\\"name\\\":\\\"Alex\\\","
            "\\\"profile\\\":{},\\\"uuid\\\":\\\"u-alex\\\"}\")\n"
            "friends: Err(Your session expired, sign in again)\n");
  // The mode's own pause; the presence connection it started may back off on the same clock.
  const auto sleeps = clock.sleeps();
  // Presence retries wait 2, 4, 8 and so on, so a wait of 3 belongs to the mode. Comparing the
  // whole list would depend on thread timing.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), int64_t{3}), 1);
}

TEST_F(SocialModeTest, AFailedSignInIsOneLineAndNoWait) {
  // No account was stored, so the sign-in fails at once. The mode still exits with 0, because a
  // failed login is a result it reports.
  const auto [code, text] = run();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "login failed: Add an account first (bottom left)\n");
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace cv::test

namespace cv::test {
namespace {

class SocialServicesTest : public SocialTest {};

TEST_F(SocialServicesTest, OtherSubsystemsReachTheRealSession) {
  social::register_services();  // the sandbox puts the stand-ins back afterwards
  const Services s = services();
  EXPECT_EQ(s.social.signed_in_uuid(), std::nullopt);
  sign_in_as("Alex", "u-alex");
  EXPECT_EQ(s.social.signed_in_uuid(), "u-alex");

  // The counter marks the current end of the event list, so the read below returns just what is
  // emitted after it.
  const uint64_t mark = social::social_events_after(0).counter;
  s.social.emit_event(OrderedJson{{"type", "signed-out"}});
  const auto after = social::social_events_after(mark).events;
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], (Json{{"type", "signed-out"}}));
  s.social.set_presence(Json{{"state", "playing"}});
  EXPECT_EQ(social::current_presence()["state"], "playing");
  s.social.clear_session();
  EXPECT_EQ(s.social.signed_in_uuid(), std::nullopt);
}

}  // namespace
}  // namespace cv::test

namespace cv::test {
namespace {

class SocialCommandsTest : public SocialTest {
 protected:
  SocialCommandsTest() { social::register_commands(registry); }
  std::string call(const std::string& name, const Json& args) { return call_command(registry, name, args); }
  CommandRegistry registry;
};

TEST_F(SocialCommandsTest, SignInAnswersLeaveTheTokenOut) {
  store_accounts({offline("Alex", "u-alex"), microsoft("Max", "u-max", java_token())}, "offline-u-alex");
  fake.add_user("Alex", "u-alex", "secret1");
  // Row order matters: the password row stores the token that the cached-token row then signs in
  // with.
  const struct {
    std::string what, command;
    Json args;
    std::string active;
  } cases[] = {
      {"password", "social_login_password", {{"password", "secret1"}, {"register", false}}, "offline-u-alex"},
      {"cached token", "social_login", Json::object(), "offline-u-alex"},
      {"Microsoft", "social_login", Json::object(), "msa-u-max"},
  };
  for (const auto& c : cases) {
    store_accounts({offline("Alex", "u-alex"), microsoft("Max", "u-max", java_token())}, c.active);
    const std::string answer = call(c.command, c.args);
    // Parsing without exceptions turns an error text into a non-object, so the assertion can print
    // the answer instead of the test ending in a throw.
    const Json reply = Json::parse(answer, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << c.what << ": " << answer;
    EXPECT_FALSE(reply.contains("token")) << c.what;
    EXPECT_TRUE(reply.contains("uuid")) << c.what;
    const std::string token = social::current_social_token();
    // Searching the whole answer also catches a token placed under another key or inside a
    // message.
    EXPECT_EQ(answer.find(token), std::string::npos) << c.what;
  }
  // The token is kept where the launcher needs it.
  EXPECT_TRUE(read_json(social::social_sessions_path())["offline-u-alex"].is_string());
}

TEST_F(SocialCommandsTest, UploadsOnlyClipsOfTheLibraryAndFilesTheUserChose) {
  store_accounts({microsoft("Max", "u-max", java_token())}, "msa-u-max");
  // Creates the sessions file, which has to exist for the refusal loop below.
  social::store_social_session_token("offline-u-alex", "tok-alex");
  sign_in_at_fake();
  const auto clip = home.root() / "Clips" / "a.mp4";
  const auto picked = home.root() / "Videos" / "picked.mp4";
  write_text(clip, "clip");
  write_text(picked, "picked");
  ScopedServices library([&](Services& s) {
    // Stands in for the clip library: the known clip gives an open descriptor, and another path
    // gives an empty Fd, which means it is not a library clip.
    s.clips.open_library_clip = [&](const std::string& p) {
      if (p != clip) return Fd();
      Fd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
      // The name goes to another file once the clip was judged: what is sent is what was judged.
      write_text(home.root() / "swap", "another file");
      // Renaming over the path replaces the directory entry, while the descriptor opened above
      // still refers to the old file. An upload that reopened the path would send 12 bytes instead
      // of 4.
      std::filesystem::rename(home.root() / "swap", clip);
      return file;
    };
  });
  // The purpose noted with a path decides: a path handed over for Upload may be sent, the ones
  // noted below for other purposes may not.
  note_user_paths(PickPurpose::Upload, {picked.string()});
  // Handed over, but not to be sent: the home folder picked for the data, a dropped file.
  note_user_paths(PickPurpose::DataFolder, {home.root().string()});
  note_user_paths(PickPurpose::Content, {auth::accounts_path().string()});
  // A destructor does the cleanup because a failing ASSERT returns from the test early, and noted
  // paths would otherwise stay for later tests.
  struct Forget {
    ~Forget() { forget_user_paths(); }
  } forget;

  for (const auto& secret : {auth::accounts_path(), social::social_sessions_path(), settings_path(),
                             std::filesystem::path("/etc/passwd"), home.root()}) {
    // Each path has to exist, or a refusal could simply mean a missing file.
    ASSERT_TRUE(std::filesystem::exists(secret)) << secret;
    EXPECT_EQ(
        call("social_upload", {{"path", secret.string()}}),
        "Only a clip from the clips folder or a file you picked to send can be sent: " + secret.string());
  }
  // Nothing was sent, so the refusal comes before the upload starts rather than from the service.
  EXPECT_TRUE(fake.requests("POST /upload").empty());

  for (const auto& sent : {clip, picked})
    EXPECT_TRUE(Json::parse(call("social_upload", {{"path", sent.string()}}))["url"].is_string()) << sent;
  const auto sent = fake.requests("POST /upload");
  ASSERT_EQ(sent.size(), 2u);
  // The name sent is the file name alone, without the folders above it.
  EXPECT_EQ(sent[0].param("name"), "a.mp4");
  EXPECT_EQ(sent[0].body_size, 4u);  // "clip", not the "another file" now at its name
  EXPECT_EQ(sent[1].body_size, 6u);
}

}  // namespace
}  // namespace cv::test
