/*
 * Runs the WebSocket client against local servers and checks what each end sees of messages,
 * pings, closes, refusals and cancels. A test usually opens the client, whose constructor returns
 * only once the upgrade has succeeded, then takes the server's end from next_connection and drives
 * both. An opening that fails throws from the constructor, whereas a connection that ends later is
 * reported by read as a Close or End message. Cancelling is told apart from both by TaskCancelled.
 */
#include "net/websocket.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "core/task.hpp"
#include "net/http.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_ca.hpp"
#include "support/ws_server.hpp"

namespace cv::net {
namespace {

using test::FakeWsServer;
using test::WsFrame;
using namespace std::chrono_literals;

// Runs each of its tests once in plain and once over TLS. The test CA is trusted in both runs,
// before the server exists, so the test bodies need not know which one they are in.
class WebSocketBothWays : public ::testing::TestWithParam<FakeWsServer::Tls> {
 protected:
  test::TrustTestCa trust;
  FakeWsServer server{GetParam()};
};

TEST_P(WebSocketBothWays, CarriesTextAndBinaryWithTheHandshakeVisible) {
  WebSocketOptions options;
  options.headers = {{"X-Probe", "yes"}};
  WebSocket ws(server.url() + "/social/ws?token=a%2Bb", options);
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->upgrade().path, "/social/ws");
  EXPECT_EQ(conn->upgrade().param("token"), "a+b");
  EXPECT_EQ(conn->upgrade().header("x-probe"), "yes");

  ws.send_text("{\"type\":\"presence\"}");
  // The payload begins with a zero byte, so its length has to be given; built from the literal
  // alone the string would be empty.
  ws.send_binary(std::string("\0\x01\xff", 3));
  // Declarators are initialised from left to right, so a is the first frame sent and b the second.
  auto a = conn->read(), b = conn->read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->kind, WsFrame::Kind::Text);
  EXPECT_EQ(a->data, "{\"type\":\"presence\"}");
  EXPECT_EQ(b->kind, WsFrame::Kind::Binary);
  EXPECT_EQ(b->data, std::string("\0\x01\xff", 3));

  ASSERT_TRUE(conn->send_text("hello"));
  // 70000 bytes is above 65535, so a single frame of this size needs the long form of the length
  // field.
  ASSERT_TRUE(conn->send_binary(std::string(70000, 'x')));
  auto m1 = ws.read(), m2 = ws.read();
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(m1->kind, WsMessage::Kind::Text);
  EXPECT_EQ(m1->data, "hello");
  EXPECT_EQ(m2->kind, WsMessage::Kind::Binary);
  EXPECT_EQ(m2->data.size(), 70000u);
}

TEST_P(WebSocketBothWays, AnswersPingsWithTheSamePayloadWhileTheOwnerIsNotReading) {
  WebSocket ws(server.url() + "/p");
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->ping("abc-123"));
  // Nothing has called ws.read() yet, so the answer cannot depend on the owner reading.
  EXPECT_EQ(conn->pong(), "abc-123");
  // Pings are answered, not handed to the owner.
  EXPECT_FALSE(ws.read(0ms));
}

TEST_P(WebSocketBothWays, TellsACleanCloseFromAnAbruptEnd) {
  {
    WebSocket ws(server.url() + "/a");
    auto conn = server.next_connection();
    ASSERT_TRUE(conn);
    conn->close(1001);
    auto m = ws.read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, WsMessage::Kind::Close);
    EXPECT_EQ(m->close_code, 1001);
    EXPECT_EQ(ws.read()->kind, WsMessage::Kind::Close);  // and so on for every later read
    // After the peer's close a send throws, so the caller learns that the text went nowhere.
    EXPECT_THROW(ws.send_text("late"), Error);
  }
  {
    WebSocket ws(server.url() + "/b");
    auto conn = server.next_connection();
    ASSERT_TRUE(conn);
    // The connection ends without a close frame, so the read gives End and there is no code to
    // look at.
    conn->drop();
    auto m = ws.read();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, WsMessage::Kind::End);
  }
}

TEST_P(WebSocketBothWays, ClosesCleanlyFromItsOwnSide) {
  WebSocket ws(server.url() + "/c");
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  ws.close(1000);
  auto f = conn->read();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, WsFrame::Kind::Close);
  EXPECT_EQ(f->close_code, 1000);
}

TEST_P(WebSocketBothWays, ARefusedUpgradeFailsWithTheStatusAndWithoutTheQuery) {
  // The policy has to be in place before the client connects, since it decides the answer to the
  // upgrade.
  server.set_upgrade_policy([](const test::WsUpgrade&) { return 403; });
  try {
    WebSocket ws(server.url() + "/social/ws?token=SECRET-TOKEN");
    ADD_FAILURE() << "connected";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "WebSocket upgrade refused: 403 Forbidden");
  }
  // A refusal is final: the client does not try the upgrade again by itself.
  EXPECT_EQ(server.upgrades(), 1u);
}

TEST_P(WebSocketBothWays, OneAddressServesAServicesRequestsAndItsSockets) {
  test::NoProxyEnv no_proxy;
  test::FakeServer rest;
  rest.serve("GET", "/social/me", {.body = R"({"name":"Alex"})"});
  // Ordinary requests that reach the WebSocket server are passed on to this one, so a single port
  // serves both kinds.
  server.forward_http_to(rest.port());
  // Over TLS this also shows the HTTP client trusting a root a test added.
  HttpRequest req;
  req.url = server.http_url() + "/social/me";
  req.allow_plain_http = true;
  const HttpResponse res = http_client().send(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"name":"Alex"})");
  WebSocket ws(server.url() + "/social/ws");
  EXPECT_TRUE(server.next_connection());
}

// The fake itself: torn down while a forwarded request's connections are still open on both sides,
// it frees everything (a leak here fails the binary under the leak checker).
TEST(FakeWsServerTeardown, AForwardedConnectionStillOpenIsFreed) {
  test::NoProxyEnv no_proxy;
  test::FakeServer rest;
  rest.serve("GET", "/social/me", {.body = "{}"});
  {
    FakeWsServer server(FakeWsServer::Tls::Off);
    // The HTTP client keeps its connection for reuse after the answer, so the server is destroyed
    // at the end of this block with the forwarded connection still open. The target server is
    // declared outside and outlives it.
    server.forward_http_to(rest.port());
    HttpRequest req;
    req.url = server.http_url() + "/social/me";
    req.allow_plain_http = true;
    EXPECT_EQ(http_client().send(req).status, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, WebSocketBothWays,
                         ::testing::Values(FakeWsServer::Tls::Off, FakeWsServer::Tls::On),
                         [](const auto& info) {
                           return info.param == FakeWsServer::Tls::On ? "Tls" : "Plain";
                         });

TEST(WebSocket, RefusesACertificateItDoesNotTrust) {
  FakeWsServer server(FakeWsServer::Tls::On);  // the test CA is not trusted here
  try {
    WebSocket ws(server.url() + "/x?token=SECRET-TOKEN");
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("certificate"), std::string::npos) << e.text();
    EXPECT_EQ(e.text().find("SECRET"), std::string::npos) << e.text();
  }
}

TEST(WebSocket, CancelFromAnotherThreadEndsAWaitingRead) {
  FakeWsServer server;
  WebSocket ws(server.url() + "/x");
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  std::thread canceller([&] {
    // The pause makes it likely that the read is already waiting when the cancel comes.
    std::this_thread::sleep_for(20ms);
    ws.cancel();
  });
  EXPECT_THROW(ws.read(), TaskCancelled);
  canceller.join();
  // The cancel is lasting: later calls throw as well, not just the one that was interrupted.
  EXPECT_THROW(ws.send_text("x"), TaskCancelled);
  auto f = conn->read();  // the peer sees the connection go
  ASSERT_TRUE(f);
  // End rather than Close shows that a cancel drops the connection without a closing handshake.
  EXPECT_EQ(f->kind, WsFrame::Kind::End);
}

// A listener on a free loopback port that takes TCP connections and never answers an upgrade.
struct SilentListener {
  int fd = -1;
  std::string port;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // The port stays zero, which lets the system choose a free one; getsockname then reads back
    // the number it chose.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no loopback listener");
    port = std::to_string(ntohs(addr.sin_port));
  }
  // A copy would hold the same descriptor and close it a second time.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    // Marks the descriptor as gone, so a test may close early and the destructor's call does
    // nothing.
    fd = -1;
  }
};

// A canceller ends an opening from another thread: here the server has taken the TCP connection and
// never answers the upgrade, and the opening gives up at the cancel rather than at its limit.
TEST(WebSocket, ACancellerGivesUpAnOpeningUnderWay) {
  SilentListener listener;
  const std::string url = "ws://127.0.0.1:" + listener.port + "/x";

  WebSocketOptions options;
  options.canceller = std::make_shared<WsCanceller>();
  std::thread canceller([&] {
    // accept blocks until the client's TCP connection is there, so the cancel falls in the middle
    // of the opening. The accepted socket is closed only afterwards, lest the client fail because
    // its peer went away.
    const int taken = ::accept(listener.fd, nullptr, nullptr);  // the upgrade is on its way, never answered
    options.canceller->cancel();
    if (taken >= 0) ::close(taken);
  });
  EXPECT_THROW(WebSocket(url, options), TaskCancelled);
  canceller.join();
  // Cancelled before it began: no connection is even tried.
  EXPECT_THROW(WebSocket(url, options), TaskCancelled);
}

TEST(WebSocket, AFailedOpenIsBoundedAndNeverShowsThePathOrQuery) {
  SilentListener listener;
  const std::string& port = listener.port;

  WebSocketOptions options;
  // Nobody accepts here, but the system completes the TCP connection from the listen queue, so the
  // limit has to cover the wait for the upgrade too.
  options.open_timeout = 200ms;
  try {
    WebSocket ws("ws://127.0.0.1:" + port + "/social/ws?token=SECRET-TOKEN", options);
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "WebSocket connection to 127.0.0.1:" + port + " timed out");
  }
  // With the listener closed, the same port refuses connections, which tests a failure to connect
  // instead of a timeout.
  listener.close();
  // Nothing listens there now.
  try {
    WebSocket ws("ws://127.0.0.1:" + port + "/social/ws?token=SECRET-TOKEN");
    ADD_FAILURE() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.text().find("SECRET"), std::string::npos) << e.text();
    // The host and port may be shown to help find the cause; the path and query may not, as a
    // token can travel there.
    EXPECT_NE(e.text().find("connect to 127.0.0.1:" + port), std::string::npos) << e.text();
  }
  EXPECT_THROW(WebSocket("http://127.0.0.1:1/"), Error);
}

}  // namespace
}  // namespace cv::net
