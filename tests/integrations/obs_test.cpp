// OBS Studio control against a fake obs-websocket (protocol version 5) on 127.0.0.1.
#include "integrations/obs.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/commands.hpp"
#include "integrations/commands.hpp"
#include "settings/settings.hpp"
#include "support/peers/fake_obs.hpp"
#include "support/test_support.hpp"

namespace cv::integrations {
namespace {

using namespace std::chrono_literals;
using test::FakeObs;

class Obs : public ::testing::Test {
 protected:
  void SetUp() override { use("ws://127.0.0.1:1", "", "en"); }
  void TearDown() override { set_obs_limits(saved_); }

  void use(const std::string& url, const std::string& password, const std::string& language = "en") {
    Settings s = current_settings();
    s.obsUrl = url;
    s.obsPassword = password;
    s.language = language;
    store_settings(s);
  }
  void use(const FakeObs& obs, const std::string& password = "") { use("  " + obs.url() + " ", password); }

  test::IsolatedHome home_;
  ObsLimits saved_ = set_obs_limits({});
};

TEST(ObsAuth, KnownVector) {
  EXPECT_EQ(obs_authentication("supersecretpassword", FakeObs::kSalt, FakeObs::kChallenge),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

TEST_F(Obs, TestListsScenesInReverseWithoutAuthentication) {
  FakeObs obs({.scenes = {"A", "B", "C"}});
  use(obs);
  CommandRegistry registry;
  register_commands(registry);
  EXPECT_EQ(registry.find("obs_test")->body(Args("obs_test", Json::object()), CommandContext{}).dump(),
            R"(["C","B","A"])");
  auto got = obs.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].dump(), R"({"d":{"rpcVersion":1},"op":1})");
  EXPECT_EQ(got[1].dump(), R"({"d":{"requestData":{},"requestId":"0","requestType":"GetSceneList"},"op":6})");
}

TEST_F(Obs, AuthenticationWithThePassword) {
  FakeObs obs({.password = "supersecretpassword", .scenes = {"Game"}});
  use(obs, "supersecretpassword");
  EXPECT_EQ(obs_test(), std::vector<std::string>{"Game"});
  EXPECT_EQ(obs.received()[0]["d"]["authentication"], "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");

  use(obs, "wrong");
  EXPECT_EQ(test::error_text([] { obs_test(); }), "OBS refused the connection — check the password.");
  use(obs.url(), "wrong", "cs");
  EXPECT_EQ(test::error_text([] { obs_test(); }), "OBS odmítl připojení — zkontroluj heslo.");
}

TEST_F(Obs, TheLaunchSendsBothRequestsInOneExchange) {
  FakeObs obs({});
  use(obs);
  auto results = obs_request(
      {{"SetCurrentProgramScene", {{"sceneName", "Missing scene"}}}, {"StartRecord", Json::object()}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["requestId"], "0");
  EXPECT_EQ(results[1]["requestType"], "StartRecord");
  auto got = obs.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1]["d"]["requestData"], (Json{{"sceneName", "Missing scene"}}));
  EXPECT_EQ(got[2]["d"]["requestId"], "1");
  EXPECT_EQ(obs.connections(), 1);

  // A close after some responses still fails the exchange.
  FakeObs closing({.mode = FakeObs::Mode::CloseAfterFirstResponse});
  use(closing);
  EXPECT_EQ(test::error_text([] {
              obs_request({{"StopRecord", {}}, {"StartRecord", {}}});
            }),
            "OBS refused the connection — check the password.");
}

// OBS closing while the requests are still being sent is the same close, whichever of the two
// comes first: the send that meets it does not decide the answer.
TEST_F(Obs, ACloseDuringTheSendsIsReportedAsTheClose) {
  FakeObs obs({.mode = FakeObs::Mode::CloseAfterIdentified});
  use(obs);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(test::error_text([] {
                obs_request({{"StopRecord", {}}, {"StartRecord", {}}, {"GetSceneList", {}}});
              }),
              "OBS refused the connection — check the password.")
        << "attempt " << i;
  }
}

TEST_F(Obs, EveryWaitIsBounded) {
  // Only the wait a case is about is short; the others stay long, so that a slow machine cannot
  // turn one failure into another.
  struct Case {
    FakeObs::Mode mode;
    ObsLimits limits;
    const char* error;
  };
  const Case cases[] = {
      {FakeObs::Mode::NoHandshake,
       {.open = 200ms, .message = 10s},
       "OBS isn't responding — is it running with the WebSocket server enabled?"},
      {FakeObs::Mode::NoHello, {.open = 10s, .message = 200ms}, "OBS didn't respond"},
      {FakeObs::Mode::CloseBeforeHello, {.open = 10s, .message = 10s}, "OBS closed the connection"},
      {FakeObs::Mode::SilentAfterHello, {.open = 10s, .message = 200ms}, "OBS didn't respond"},
      {FakeObs::Mode::SilentAfterIdentify, {.open = 10s, .message = 200ms}, "OBS didn't respond"},
  };
  for (const auto& c : cases) {
    set_obs_limits(c.limits);
    FakeObs obs({.mode = c.mode});
    use(obs);
    EXPECT_EQ(test::error_text([] {
                obs_request({{"StopRecord", Json::object()}});
              }),
              c.error)
        << static_cast<int>(c.mode);
  }
  // With nothing to ask, the exchange ends once the Identify is sent.
  FakeObs quiet({.mode = FakeObs::Mode::SilentAfterHello});
  use(quiet);
  EXPECT_TRUE(obs_request({}).empty());
}

// Each message arrives well within its own wait, but the answer never comes: the end of the
// whole exchange ends the wait.
TEST_F(Obs, ATalkativeListenerIsBoundedByTheWholeExchange) {
  set_obs_limits({.open = 2000ms, .message = 2000ms, .exchange = 300ms});
  for (auto mode : {FakeObs::Mode::EventsInsteadOfResponses, FakeObs::Mode::BinaryInsteadOfHello}) {
    FakeObs obs({.mode = mode});
    use(obs);
    EXPECT_EQ(test::error_text([] {
                obs_request({{"StartRecord", Json::object()}});
              }),
              "OBS didn't respond")
        << static_cast<int>(mode);
  }
}

TEST_F(Obs, AddressesThatCannotBeUsed) {
  // A port that nothing listens on fails at once with the client's text.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(fd);
  use("ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "");
  EXPECT_EQ(test::error_text([] { obs_test(); }), "Connection refused");

  for (const char* bad :
       {"http://127.0.0.1:4455", "wss://127.0.0.1:4455", "ws://127.0.0.1:99999", "ws://", "ws://:80"}) {
    use(bad, "");
    EXPECT_EQ(test::error_text([] { obs_test(); }).rfind("invalid WebSocket address ", 0), 0u) << bad;
  }
  // An address with credentials in it is refused without repeating them.
  use("ws://admin:hunter2@127.0.0.1:4455", "");
  EXPECT_EQ(test::error_text([] { obs_test(); }),
            "invalid WebSocket address: a user name or password in the address is not supported");
}

}  // namespace
}  // namespace cv::integrations
