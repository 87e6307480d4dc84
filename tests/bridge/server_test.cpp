#include "bridge/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge/raw_client.hpp"
#include "bridge/request.hpp"
#include "core/services.hpp"
#include "platform/tcp_owner.hpp"
#include "support/log_lines.hpp"
#include "support/shell.hpp"
#include "support/test_support.hpp"

namespace cv::test {
namespace {

using namespace std::chrono_literals;
using bridge::BridgeOptions;
using bridge::BridgeServer;

struct Call {
  Json body;
  std::string method, path;
};

// A bridge whose route table is a recording stand-in that answers {"ok":true}, or what `answer`
// gives.
class BridgeServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<BridgeServer> start(const std::function<void(BridgeOptions&)>& tune = {}) {
    BridgeOptions options;
    if (tune) tune(options);
    options.dispatch = [this](const Json& body, const std::string& method, const std::string& path) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back({body, method, path});
      }
      return answer ? answer(body, method, path) : Json{{"ok", true}};
    };
    return std::make_unique<BridgeServer>(options);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // One request sent whole; the server's reply bytes.
  static std::string exchange(const BridgeServer& server, const std::string& request) {
    RawClient client(server.info().port);
    client.send(request);
    return client.read_all();
  }
  static std::string request(const std::string& secret, const std::string& body = "",
                             const std::string& extra = "") {
    return "POST /stats HTTP/1.1\r\nHost: 127.0.0.1\r\nx-corvane-secret: " + secret +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
  }
  static std::string reply(const std::string& status, const std::string& json) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
  }

  // Short deadlines for both phases; the drop report comes only when the server closes.
  static void quick_deadlines(BridgeOptions& o) {
    o.header_timeout = 300ms;
    o.body_timeout = 300ms;
    o.drop_report_period = 24h;
  }
  // Sends `head`, then one byte every 20 ms, each in good time for a limit on single reads, until
  // the server closes the connection; false when it was still open after 500 bytes.
  static bool dribble_until_closed(RawClient& client, const std::string& head) {
    client.send(head);
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(20ms);
      if (!client.send("x")) return true;
    }
    return false;
  }

  std::function<Json(const Json&, const std::string&, const std::string&)> answer;
  LogLines log;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

TEST_F(BridgeServerTest, ListensOnLoopbackWithAFreshSecret) {
  auto a = start();
  auto b = start();
  EXPECT_NE(a->info().port, 0);
  EXPECT_NE(a->info().port, b->info().port);
  EXPECT_EQ(a->info().secret.size(), 32u);
  EXPECT_EQ(a->info().secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(a->info().secret[12], '4');  // a version-4 UUID's digits
  EXPECT_NE(std::string("89ab").find(a->info().secret[16]), std::string::npos);
  EXPECT_NE(a->info().secret, b->info().secret);
  // Bound to 127.0.0.1 itself, not to every address: another loopback address finds nothing.
  EXPECT_TRUE(RawClient(a->info().port, "127.0.0.1").connected());
  EXPECT_FALSE(RawClient(a->info().port, "127.0.0.2").connected());
}

TEST_F(BridgeServerTest, RepliesByteForByte) {
  auto server = start();
  const std::string secret = server->info().secret;
  EXPECT_EQ(exchange(*server, request(secret, R"({"kills":1})")), reply("200 OK", R"({"ok":true})"));
  answer = [](const Json&, const std::string&, const std::string&) -> Json {
    throw Error("outer", Error("inner"));
  };
  EXPECT_EQ(exchange(*server, request(secret)), reply("400 Error", R"({"error":"outer: inner"})"));
  answer = [](const Json&, const std::string&, const std::string&) {
    return Json{{"z", 1}, {"a", Json{{"y", "é"}, {"b", nullptr}}}};
  };
  EXPECT_EQ(exchange(*server, request(secret)), reply("200 OK", R"({"a":{"b":null,"y":"é"},"z":1})"));
}

TEST_F(BridgeServerTest, TheSecretDecidesBeforeAnyRoute) {
  auto server = start();
  const std::string secret = server->info().secret;
  std::string upper = secret;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string refused = reply("401 Error", R"({"error":"bad secret"})");
  const struct {
    const char* name;
    std::string request;
    bool accepted;
  } cases[] = {
      {"capitals in the name, spaces around the value",
       "GET /state HTTP/1.1\r\nX-CORVANE-Secret:   " + secret + "  \r\n\r\n", true},
      {"a later header replaces an earlier one",
       "GET /state HTTP/1.1\r\nx-corvane-secret: nope\r\nx-corvane-secret: " + secret + "\r\n\r\n", true},
      {"upper-case digits", "GET /state HTTP/1.1\r\nx-corvane-secret: " + upper + "\r\n\r\n", false},
      {"no secret, unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"a prefix of the secret",
       "GET /state HTTP/1.1\r\nx-corvane-secret: " + secret.substr(0, 31) + "\r\n\r\n", false},
      {"the secret with one more digit", "GET /state HTTP/1.1\r\nx-corvane-secret: " + secret + "0\r\n\r\n",
       false},
      {"empty secret", "GET /state HTTP/1.1\r\nx-corvane-secret:\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    const size_t before = calls().size();
    const std::string got = exchange(*server, c.request);
    if (c.accepted) {
      EXPECT_EQ(got, reply("200 OK", R"({"ok":true})")) << c.name;
      EXPECT_EQ(calls().size(), before + 1) << c.name;
    } else {
      EXPECT_EQ(got, refused) << c.name;
      EXPECT_EQ(calls().size(), before) << c.name;
    }
  }
}

TEST_F(BridgeServerTest, BodiesFollowContentLength) {
  auto server = start();
  const std::string secret = server->info().secret;
  const std::string big = "[" + std::string(300000 - 2, ' ') + "]";  // valid JSON, cut at the cap
  const struct {
    const char* name;
    std::string request;
    Json body;
  } cases[] = {
      {"empty body", request(secret), Json(nullptr)},
      {"JSON body", request(secret, R"( {"kills":2} )"), Json{{"kills", 2}}},
      {"not JSON", request(secret, "kills=2"), Json(nullptr)},
      {"text after the value", request(secret, R"({"a":1} x)"), Json(nullptr)},
      {"length abc: what came with the headers",
       "POST /stats HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\nContent-Length: abc\r\n\r\n[1]", Json{1}},
      {"length -5",
       "POST /stats HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\nContent-Length: -5\r\n\r\n[2]", Json{2}},
      {"length +12",
       "POST /stats HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\nContent-Length: +12\r\n\r\n[1,2,3,4,5]  ",
       Json{1, 2, 3, 4, 5}},
      {"a body over the cap reaches the route as null", request(secret, big), Json(nullptr)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(exchange(*server, c.request), reply("200 OK", R"({"ok":true})")) << c.name;
    EXPECT_EQ(calls().back().body, c.body) << c.name;
  }
  EXPECT_EQ(calls().back().method, "POST");
  EXPECT_EQ(calls().back().path, "/stats");
}

TEST_F(BridgeServerTest, TheRequestLineIsPassedOnAsSent) {
  auto server = start();
  const std::string secret = server->info().secret;
  exchange(*server,
           "get   /messages/u-1?before=10%20x   HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\n\r\n");
  exchange(*server, "DELETE\r\nx-corvane-secret: " + secret + "\r\n\r\n");
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "get");
  EXPECT_EQ(seen[0].path, "/messages/u-1?before=10%20x");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].path, "");
}

TEST_F(BridgeServerTest, HeadersInPiecesAreAcceptedWithinTheDeadline) {
  auto server = start();
  const std::string whole = request(server->info().secret, R"({"kills":3})");
  RawClient client(server->info().port);
  for (size_t at = 0; at < whole.size(); at += whole.size() / 5 + 1) {
    client.send(whole.substr(at, whole.size() / 5 + 1));
    std::this_thread::sleep_for(120ms);
  }
  EXPECT_EQ(client.read_all(), reply("200 OK", R"({"ok":true})"));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].body, (Json{{"kills", 3}}));
}

// Each phase has one deadline for the whole of it, however the bytes trickle in, so no client
// holds a descriptor for long; the drops make one log line.
TEST_F(BridgeServerTest, AClientThatStallsOrDribblesIsDroppedWithoutAReply) {
  auto server = start(quick_deadlines);
  const std::string secret = server->info().secret;
  const std::string head = "POST /stats HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\nX-Pad: ";
  const std::string body = "POST /stats HTTP/1.1\r\nx-corvane-secret: " + secret +
                           "\r\nContent-Length: 262144\r\n\r\n{\"kills\":\"";
  const struct {
    const char* name;
    std::string before_pause;
    bool dribble;
  } cases[] = {
      {"stalls in the header block", head, false},
      {"stalls in the body", body, false},
      {"dribbles the header block", head, true},
      {"dribbles the body", body, true},
  };
  for (const auto& c : cases) {
    RawClient client(server->info().port);
    if (c.dribble) {
      EXPECT_TRUE(dribble_until_closed(client, c.before_pause)) << c.name;
    } else {
      client.send(c.before_pause);
    }
    EXPECT_EQ(client.read_all(), "") << c.name;
  }
  EXPECT_TRUE(calls().empty());
  server.reset();
  EXPECT_EQ(
      log.messages("DEBUG", "bridge"),
      std::vector<std::string>{
          "bridge: dropped 4 connections: 0 over the limits, 4 out of time, 0 failed, 0 from other users, 0 "
          "whose peer had gone"});
}

// A client without the secret is answered as soon as its header block is complete: its body is
// neither awaited nor kept.
TEST_F(BridgeServerTest, TheSecretIsCheckedBeforeTheBody) {
  auto server = start(quick_deadlines);
  const std::string refused = reply("401 Error", R"({"error":"bad secret"})");
  const std::string head = "POST /stats HTTP/1.1\r\nx-corvane-secret: nope\r\nContent-Length: 262144\r\n\r\n";
  {
    RawClient client(server->info().port);
    client.send(head);  // and never the body
    EXPECT_EQ(client.read_all(), refused);
  }
  {
    RawClient client(server->info().port);
    client.send(head + std::string(262144, 'x'));  // the whole body: the answer still arrives
    EXPECT_EQ(client.read_all(), refused);
  }
  EXPECT_TRUE(calls().empty());
  ASSERT_TRUE(eventually([&] { return server->load().open == 0; }));
  EXPECT_EQ(server->load().buffered, 0u);
}

// The floods that once took the launcher down, at small scale: each client ends within its
// deadline, no body is kept for a client without the secret, and the server answers as before
// afterwards with nothing left over.
TEST_F(BridgeServerTest, FloodsEndWithinTheirDeadlinesAndLeaveNothingBehind) {
  constexpr int kClients = 10;
  auto server = start(quick_deadlines);
  const std::string good = request(server->info().secret, "[1]");
  const std::string ok = reply("200 OK", R"({"ok":true})");
  const std::string refused = reply("401 Error", R"({"error":"bad secret"})");
  const struct {
    const char* name;
    std::string sent;
    bool dribble;
    std::string reply;
  } floods[] = {
      {"slow senders", "GET /state HTTP/1.1\r\nX-Pad: ", true, ""},
      {"stalled header blocks", "GET /state HTTP/1.1\r\nX-Pad: ", false, ""},
      {"large announced bodies without the secret",
       "POST /stats HTTP/1.1\r\nContent-Length: 262144\r\n\r\n" + std::string(200 * 1024, 'x'), false,
       refused},
  };
  for (const auto& flood : floods) {
    std::vector<std::string> replies(kClients);
    std::vector<char> closed(kClients, 1);
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        RawClient client(server->info().port);
        if (flood.dribble) {
          ++sent;
          closed[size_t(i)] = dribble_until_closed(client, flood.sent);
        } else {
          client.send(flood.sent);
          ++sent;
        }
        replies[size_t(i)] = client.read_all();
      });
    }
    EXPECT_TRUE(eventually([&] { return sent == kClients; }));
    EXPECT_LT(server->load().buffered, size_t(kClients) * 4 * kReadChunk) << flood.name;
    for (auto& c : clients) c.join();
    for (int i = 0; i < kClients; ++i) {
      EXPECT_TRUE(closed[size_t(i)]) << flood.name;
      EXPECT_EQ(replies[size_t(i)], flood.reply) << flood.name;
    }
    EXPECT_EQ(exchange(*server, good), ok) << flood.name;
    EXPECT_TRUE(eventually([&] {
      const auto load = server->load();
      return load.open == 0 && load.unauthenticated == 0 && load.buffered == 0;
    })) << flood.name;
  }
  EXPECT_EQ(calls().size(), 3u);  // only the good requests
}

// At a cap, the connection that has waited longest without the secret is closed to make room, so
// a client that sends its request at once is answered however many connections sit silent.
// Connections that showed the secret are never pushed out: with only those open, the newcomer is
// closed at once.
TEST_F(BridgeServerTest, AtACapTheOldestConnectionWithoutTheSecretMakesRoom) {
  std::mutex gate;
  std::unique_lock held(gate);
  answer = [&](const Json&, const std::string&, const std::string& path) {
    if (path == "/events") std::lock_guard wait(gate);
    return Json{{"ok", true}};
  };
  auto server = start([](BridgeOptions& o) {
    o.max_unauthenticated = 3;
    o.max_connections = 5;
    o.header_timeout = 24h;
    o.drop_report_period = 24h;
  });
  const std::string secret = server->info().secret;
  const std::string good = request(secret);
  const std::string ok = reply("200 OK", R"({"ok":true})");
  const std::string poll = "GET /events HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\n\r\n";

  // Silent connections, each accepted before the next is opened, so that the order of acceptance
  // is the order here.
  std::vector<std::unique_ptr<RawClient>> silent;
  auto open_silent = [&] {
    silent.push_back(std::make_unique<RawClient>(server->info().port));
    silent.back()->send("GET /state HTTP/1.1\r\n");
  };
  auto still_open = [&](std::initializer_list<size_t> which) {
    for (size_t i : which) {
      if (silent[i]->closed()) return false;
    }
    return true;
  };

  // The cap of connections without the secret, full.
  for (size_t i = 0; i < 3; ++i) {
    open_silent();
    ASSERT_TRUE(eventually([&] { return server->load().heard == i + 1; }));
  }
  EXPECT_EQ(exchange(*server, good), ok);
  EXPECT_TRUE(eventually([&] { return silent[0]->closed(); }));
  EXPECT_TRUE(still_open({1, 2}));
  // A silent newcomer at the cap pushes out the oldest in the same way.
  open_silent();
  ASSERT_TRUE(eventually([&] { return server->load().heard == 3; }));
  open_silent();
  EXPECT_TRUE(eventually([&] { return silent[1]->closed(); }));
  EXPECT_TRUE(still_open({2, 3, 4}));
  EXPECT_EQ(server->load().unauthenticated, 3u);
  silent.clear();
  ASSERT_TRUE(eventually([&] { return server->load().open == 0; }));

  // The game accepted before its request arrived: it has sent nothing yet, so newcomers push out
  // the connections that sent bytes without the secret, however much younger, before it.
  open_silent();
  ASSERT_TRUE(eventually([&] { return server->load().heard == 1; }));
  RawClient game(server->info().port);
  ASSERT_TRUE(eventually([&] { return server->load().unauthenticated == 2; }));
  open_silent();
  ASSERT_TRUE(eventually([&] { return server->load().heard == 2; }));
  for (size_t i = 0; i < 2; ++i) {
    open_silent();
    ASSERT_TRUE(eventually([&] { return silent[i]->closed(); }));
  }
  EXPECT_TRUE(still_open({2, 3}));
  game.send(good);
  EXPECT_EQ(game.read_all(), ok);
  silent.clear();
  ASSERT_TRUE(eventually([&] { return server->load().open == 0; }));

  // The cap of all connections: long-polls that showed the secret and one silent connection.
  std::vector<std::string> polls(5);
  std::vector<std::thread> pollers;
  struct LetGo {
    std::unique_lock<std::mutex>& held;
    std::vector<std::thread>& threads;
    ~LetGo() {
      if (held.owns_lock()) held.unlock();
      for (auto& t : threads) t.join();
    }
  } let_go{held, pollers};
  auto start_poll = [&](size_t i) {
    const size_t before = calls().size();
    pollers.emplace_back([&, i] { polls[i] = exchange(*server, poll); });
    return eventually([&] { return calls().size() > before; });
  };
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(start_poll(i));
  open_silent();
  ASSERT_TRUE(eventually([&] { return server->load().open == 5; }));
  EXPECT_EQ(exchange(*server, good), ok);
  EXPECT_TRUE(eventually([&] { return silent.back()->closed(); }));
  // With every open connection holding the secret, the newcomer is the one closed.
  ASSERT_TRUE(start_poll(4));
  ASSERT_TRUE(eventually([&] { return server->load().open == 5; }));
  EXPECT_EQ(exchange(*server, good), "");
  held.unlock();
  for (auto& p : pollers) p.join();
  pollers.clear();
  for (const auto& p : polls) EXPECT_EQ(p, ok);
  EXPECT_EQ(exchange(*server, good), ok);

  server.reset();
  EXPECT_EQ(
      log.messages("WARN", "bridge"),
      std::vector<std::string>{
          "bridge: dropped 6 connections: 6 over the limits, 0 out of time, 0 failed, 0 from other users, 0 "
          "whose peer had gone"});
}

// Who owns the peer's socket decides before anything is read. The seam asks the kernel's table as
// the server would and lets the test name the owner by the loopback address a client comes from.
class BridgePeerTest : public BridgeServerTest {
 protected:
  static constexpr const char* kOtherUser = "127.0.0.2";
  static constexpr const char* kGone = "127.0.0.3";     // a peer that has closed its socket
  static constexpr const char* kUnknown = "127.0.0.4";  // tables that cannot be read

  static std::string peer_address(int fd) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return text;
  }

  void tell_owners(BridgeOptions& o) {
    o.peer_owner = [this](int fd) -> PeerOwner {
      const auto real = tcp_peer_owner(fd);
      {
        std::lock_guard lock(owners_mu_);
        real_owners_.push_back(real);
      }
      const std::string from = peer_address(fd);
      if (from == kOtherUser) return {PeerOwner::Kind::Named, ::geteuid() + 1};
      if (from == kGone) return {PeerOwner::Kind::Unnamed};
      if (from == kUnknown) return {PeerOwner::Kind::Unknown};
      return real;
    };
  }
  std::vector<PeerOwner> real_owners() const {
    std::lock_guard lock(owners_mu_);
    return real_owners_;
  }

 private:
  mutable std::mutex owners_mu_;
  std::vector<PeerOwner> real_owners_;
};

TEST_F(BridgePeerTest, AnotherUsersConnectionIsClosedUnread) {
  auto server = start([this](BridgeOptions& o) {
    tell_owners(o);
    o.drop_report_period = 24h;
  });
  const std::string good = request(server->info().secret);
  const std::string ok = reply("200 OK", R"({"ok":true})");
  const std::string refused = reply("401 Error", R"({"error":"bad secret"})");
  const struct {
    const char* name;
    const char* from;
    std::string request;
    std::string reply;
  } cases[] = {
      {"this user, with the secret", "127.0.0.1", good, ok},
      {"this user, without it", "127.0.0.1", request("nope"), refused},
      {"another user, with the secret", kOtherUser, good, ""},
      {"another user, without it", kOtherUser, request("nope"), ""},
      {"a peer whose owner the table no longer names, with the secret", kGone, good, ""},
      {"tables that cannot be read, with the secret", kUnknown, good, ok},
      {"tables that cannot be read, without it", kUnknown, request("nope"), refused},
  };
  for (const auto& c : cases) {
    RawClient client(server->info().port, "127.0.0.1", c.from);
    client.send(c.request);
    EXPECT_EQ(client.read_all(), c.reply) << c.name;
  }
  EXPECT_EQ(calls().size(), 2u);
  // The kernel's table named this process's user as the owner of every real peer.
  const auto owners = real_owners();
  EXPECT_EQ(owners.size(), std::size(cases));
  for (const auto& owner : owners) {
    EXPECT_EQ(owner.kind, PeerOwner::Kind::Named);
    EXPECT_EQ(owner.uid, ::geteuid());
  }
  server.reset();
  EXPECT_EQ(
      log.messages("WARN", "bridge"),
      (std::vector<std::string>{
          "bridge: cannot tell which user a connection comes from (neither the socket diagnostics nor "
          "/proc/net/tcp can be read); the secret alone decides",
          "bridge: dropped 3 connections: 0 over the limits, 0 out of time, 0 failed, 2 from other users, "
          "1 whose peer had gone"}));
}

// A request sent with the secret by a client that closes at once waits unread in the server's
// socket, while the kernel no longer names who owned the client's socket: whoever sent it, it is
// not acted on. The real lookup is made once the client has closed, as when the accept comes late.
TEST_F(BridgePeerTest, ARequestFromAPeerThatClosedAtOnceIsNotActedOn) {
  std::promise<void> closed;
  std::shared_future<void> gone = closed.get_future().share();
  std::atomic<int> asked{0};
  auto server = start([&](BridgeOptions& o) {
    o.drop_report_period = 24h;
    o.peer_owner = [&, gone](int fd) {
      if (asked++ == 0) gone.wait();
      return tcp_peer_owner(fd);
    };
  });
  {
    RawClient client(server->info().port);
    EXPECT_TRUE(client.send(request(server->info().secret, "[\"closed\"]")));
  }
  closed.set_value();
  // Accepts are taken one after another: once this one is answered, the first was decided.
  EXPECT_EQ(exchange(*server, request(server->info().secret, "[\"open\"]")),
            reply("200 OK", R"({"ok":true})"));
  const auto served = calls();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].body, Json::array({"open"}));
  server.reset();
  EXPECT_EQ(
      log.messages("DEBUG", "bridge"),
      std::vector<std::string>{"bridge: dropped 1 connection: 0 over the limits, 0 out of time, 0 failed, 0 "
                               "from other users, 1 whose peer had gone"});
}

// Silent connections reopened as soon as they are closed, more than the cap holds, from this user
// or from another: the game, which sends its request at once, is answered every time.
TEST_F(BridgePeerTest, TheGameIsAnsweredWhileSilentConnectionsAreReopened) {
  constexpr int kFlooders = 12;
  constexpr int kRequests = 20;
  for (const char* from : {"127.0.0.1", kOtherUser}) {
    SCOPED_TRACE(from);
    auto server = start([this](BridgeOptions& o) {
      tell_owners(o);
      o.max_unauthenticated = 8;
      o.max_connections = 16;
      o.drop_report_period = 24h;
    });
    const uint16_t port = server->info().port;
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> flooders;
    // Closing the server closes what the flooders hold, so that each sees the stop.
    struct EndFlood {
      std::atomic<bool>& stop;
      std::unique_ptr<BridgeServer>& server;
      std::vector<std::thread>& threads;
      ~EndFlood() {
        stop = true;
        server.reset();
        for (auto& t : threads) t.join();
      }
    } end_flood{stop, server, flooders};
    for (int i = 0; i < kFlooders; ++i) {
      flooders.emplace_back([&, from] {
        while (!stop) {
          RawClient client(port, "127.0.0.1", from);
          if (!client.connected()) break;
          ++opened;
          client.send("GET /state HTTP/1.1\r\nX-Pad: ");
          client.read_all();  // until the server closes it
        }
      });
    }
    // The flood is under way: every flooder has been closed and has come back at least once.
    ASSERT_TRUE(eventually([&] { return opened >= 2 * kFlooders; }));
    const std::string ok = reply("200 OK", R"({"ok":true})");
    for (int i = 0; i < kRequests; ++i) {
      EXPECT_EQ(exchange(*server, request(server->info().secret, "[" + std::to_string(i) + "]")), ok) << i;
    }
  }
  EXPECT_EQ(calls().size(), size_t(2 * kRequests));
}

// While the server runs, its drops are reported once a period has passed.
TEST_F(BridgeServerTest, DropsAreReportedPeriodically) {
  auto server = start([](BridgeOptions& o) {
    o.header_timeout = 50ms;
    o.drop_report_period = 100ms;
  });
  RawClient client(server->info().port);
  client.send("GET /state HTTP/1.1\r\n");
  EXPECT_EQ(client.read_all(), "");
  EXPECT_TRUE(eventually([&] {
    return log.messages("DEBUG", "bridge") ==
           std::vector<std::string>{
               "bridge: dropped 1 connection: 0 over the limits, 1 out of "
               "time, 0 failed, 0 from other users, 0 whose peer had gone"};
  }));
}

TEST_F(BridgeServerTest, OversizedOrUnfinishedHeadersGetNoReply) {
  auto server = start();
  {
    RawClient client(server->info().port);
    // 70 000 bytes of headers and never the blank line.
    client.send("GET /state HTTP/1.1\r\nx-corvane-secret: " + server->info().secret + "\r\n");
    client.send("X-Filler: " + std::string(70000, 'a'));
    EXPECT_EQ(client.read_all(), "");
  }
  {
    RawClient client(server->info().port);
    client.send("GET /state HTTP/1.1\r\nx-corvane-secret: " + server->info().secret + "\r\n");
    client.end_sending();  // the peer leaves before the blank line
    EXPECT_EQ(client.read_all(), "");
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(log.messages("DEBUG", "bridge").empty());
}

TEST_F(BridgeServerTest, OneRequestPerConnection) {
  auto server = start();
  const std::string one = request(server->info().secret, "[1]");
  RawClient client(server->info().port);
  client.send(one + one);
  EXPECT_EQ(client.read_all(), reply("200 OK", R"({"ok":true})"));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(BridgeServerTest, ASlowRouteHoldsUpOnlyItsOwnConnection) {
  std::mutex gate;
  std::unique_lock held(gate);
  answer = [&](const Json&, const std::string&, const std::string& path) {
    if (path == "/events") {
      std::lock_guard wait(gate);  // until the test lets it go
    }
    return Json{{"path", path}};
  };
  auto server = start();
  const std::string secret = server->info().secret;
  std::string slow_reply;
  std::thread slow([&] {
    slow_reply = exchange(*server, "GET /events HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\n\r\n");
  });
  EXPECT_EQ(exchange(*server, "GET /state HTTP/1.1\r\nx-corvane-secret: " + secret + "\r\n\r\n"),
            reply("200 OK", R"({"path":"/state"})"));
  held.unlock();
  slow.join();
  EXPECT_EQ(slow_reply, reply("200 OK", R"({"path":"/events"})"));
}

TEST_F(BridgeServerTest, CurlIsAnswered) {
  auto server = start();
  const std::string command =
      "curl -s -i --max-time 30 -H 'X-Corvane-Secret: " + server->info().secret +
      "' -H 'Content-Type: application/json' --data '{\"kills\":4}' http://127.0.0.1:" +
      std::to_string(server->info().port) + "/stats";
  const auto run = test::run_shell(command);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, reply("200 OK", R"({"ok":true})"));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].body, (Json{{"kills", 4}}));
}

// The launcher's own bridge: started through the services seam, published once, answering with
// the real route table.
TEST_F(BridgeServerTest, TheLaunchersBridgeStartsInTheBackgroundOnce) {
  ScopedServices restore([](Services&) {});
  // The process-wide bridge is closed and forgotten when the test ends, however it ends.
  struct StopBridge {
    ~StopBridge() { bridge::stop_bridge_server_for_tests(); }
  } stop;
  EXPECT_EQ(services().social.bridge_info(), std::nullopt);
  bridge::register_services();
  services().social.start_bridge();
  ASSERT_TRUE(eventually([] { return services().social.bridge_info().has_value(); }));
  const BridgeInfo info = *services().social.bridge_info();
  services().social.start_bridge();  // a second start changes nothing
  ASSERT_TRUE(eventually([&] { return log.messages("INFO", "bridge").size() == 1; }));
  EXPECT_EQ(log.messages("INFO", "bridge")[0], "bridge: listening on 127.0.0.1:" + std::to_string(info.port));
  EXPECT_EQ(services().social.bridge_info()->secret, info.secret);

  RawClient client(info.port);
  client.send("GET /world/offline-guest?name=x HTTP/1.1\r\nx-corvane-secret: " + info.secret + "\r\n\r\n");
  EXPECT_EQ(client.read_all(), reply("200 OK", R"({"offline":false})"));
}

}  // namespace
}  // namespace cv::test
