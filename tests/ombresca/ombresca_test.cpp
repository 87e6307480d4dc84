// The companion app link, registration and calls against a fake companion app on a Unix socket:
// it writes discovery.json, reads the launcher's JSON-RPC lines and answers as scripted.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/commands.hpp"
#include "core/services.hpp"
#include "ombresca/commands.hpp"
#include "ombresca/link.hpp"
#include "ombresca/registration.hpp"
#include "ombresca/shared.hpp"
#include "platform/clock.hpp"
#include "settings/settings.hpp"
#include "support/peers/fake_unix.hpp"
#include "support/test_support.hpp"

namespace cv::ombresca {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

// The companion app as the launcher sees it: one script per connection. Every line it receives
// is recorded; replies come from `answer` (method, message) → lines to write.
class FakeApp {
 public:
  using Answer = std::function<std::vector<std::string>(const std::string& method, const Json& msg)>;

  // The callback captures this and may run on a server thread, so it relies on server_ being the
  // last member to be built.
  FakeApp(const stdfs::path& socket, Answer answer)
      : answer_(std::move(answer)), server_(socket.string(), [this](test::PeerConn& c) { serve(c); }) {}
  // Clearing holding_ lets a serve() that waits on hold_cv_ return. The members are destroyed
  // after this body, so without it server_ would be torn down while one of its callbacks still
  // waits.
  ~FakeApp() {
    {
      // The flag changes under the lock so that a serve() between testing it and going to sleep
      // cannot miss the wake-up.
      std::lock_guard lock(mu_);
      holding_ = false;
    }
    hold_cv_.notify_all();
  }

  // Returns a copy made under the lock, so a test can look through it while further lines arrive.
  std::vector<Json> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Takes no lock of its own: received() locks mu_, which is not recursive. A message without a
  // method counts as "".
  std::vector<Json> received(const std::string& method) const {
    std::vector<Json> out;
    for (const auto& m : received()) {
      if (m.value("method", "") == method) out.push_back(m);
    }
    return out;
  }
  // Writes a line to the newest connection.
  void push(const std::string& line) {
    // The lock is held through the write because serve() clears current_ under the same lock, so
    // the connection cannot go away halfway. A failed ASSERT leaves this function and not the test
    // that called it.
    std::lock_guard lock(mu_);
    ASSERT_NE(current_, nullptr);
    current_->write(line + "\n");
  }
  // Writes bytes as they are, without a line feed, to the newest connection.
  void push_raw(const std::string& bytes) {
    std::lock_guard lock(mu_);
    ASSERT_NE(current_, nullptr);
    current_->write(bytes);
  }
  // Ends the newest connection from the app's side, and does nothing when serve() has already let
  // it go.
  void close_current() {
    std::lock_guard lock(mu_);
    if (current_) current_->close();
  }
  // Stops reading but keeps the connection open: the launcher's next write fails.
  void stop_reading() {
    // The flag and the shutdown belong together under one lock. The shutdown ends the read loop in
    // serve(), which then takes the lock, finds holding_ set and waits instead of returning, so
    // the connection object stays alive.
    std::lock_guard lock(mu_);
    holding_ = true;
    if (current_) current_->shutdown_read();
  }
  int connections() const { return server_.accepted(); }
  // Counts the lines of all connections together, greetings included, so n must allow for those
  // that came before the one of interest.
  bool wait_lines(size_t n) {
    return eventually([&] { return received().size() >= n; });
  }

 private:
  // Runs once for each connection until the peer ends it or sends no line for 60 seconds. A line
  // is recorded before it is answered, so a test that has seen the reply will also find the
  // request in received().
  void serve(test::PeerConn& c) {
    {
      std::lock_guard lock(mu_);
      current_ = &c;
    }
    while (auto line = c.read_line(60s)) {
      Json msg = Json::parse(*line);
      {
        std::lock_guard lock(mu_);
        received_.push_back(msg);
      }
      // The script runs without mu_ held, so it may block for a while, as the one in
      // RegistrationApproved does, and the test can still call received() or push().
      for (const auto& out : answer_(msg.value("method", ""), msg)) c.write(out + "\n");
    }
    std::unique_lock lock(mu_);
    hold_cv_.wait(lock, [&] { return !holding_; });
    // A newer connection may have taken over current_ by now; clearing it without this check would
    // cut the test off from that one.
    if (current_ == &c) current_ = nullptr;
  }

  Answer answer_;
  mutable std::mutex mu_;
  std::vector<Json> received_;
  // Borrowed from the running serve() call and guarded by mu_; it is null when no connection is
  // being served.
  test::PeerConn* current_ = nullptr;
  bool holding_ = false;
  std::condition_variable hold_cv_;
  // Declared last, so it is built after the lock, the list and the script that serve() uses, and
  // destroyed before them.
  test::FakeUnixServer server_;
};

// The id is 0 because the launcher's greeting carries id 0, as
// LinkGreetsSubscribesAndForwardsNotifications checks.
std::string hello_ok(
    const std::string& result =
        R"({"grantedScopes":["player:read","player:control"],"signedIn":true,"appVersion":"2.4.1"})") {
  return R"({"jsonrpc":"2.0","id":0,"result":)" + result + "}";
}

// Answers the greeting as told and every call with {"echo": method}.
FakeApp::Answer app_that(std::string hello_reply) {
  // The subscription is answered with a fixed id, 18446744073709551614 (2^64 - 2), which is the
  // one the link uses for that request. Other requests get their own id back, and a message
  // without an id gets no answer.
  return [hello_reply](const std::string& method, const Json& msg) -> std::vector<std::string> {
    if (method == "session.hello") return {hello_reply};
    if (method == "events.subscribe") return {R"({"jsonrpc":"2.0","id":18446744073709551614,"result":{}})"};
    if (msg.contains("id")) {
      return {Json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"echo", method}}}}.dump()};
    }
    return {};
  };
}

// Gives each test its own home, runtime folder, recorded events and clock, so the token, the
// socket and discovery.json never touch the user's own. The connection task runs beside the test,
// which is why most checks wait with eventually().
class Ombresca : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_for_tests();
    // set_limits returns the limits it replaces; they are kept here for TearDown. Fields left out
    // of the braces take their defaults, so an empty pair means all defaults.
    saved_limits_ = detail::set_limits({});
    stdfs::create_directories(runtime_.path() / "ombresca");
    // The test's own pid is a process that surely runs, so the record passes the process check.
    write_discovery(Json{{"path", socket_path().string()}, {"pid", ::getpid()}});
  }

  void TearDown() override {
    // The task ends once its connection is gone and no token is left.
    delete_ombresca_token();
    // A task held in a back-off wait could not see that its token is gone. A thousand tickets is
    // far more than the waits a test can leave behind.
    release_sleeps(1000);
    app_.reset();
    // The task must be over before the fixture goes, because its waits run through clock_, whose
    // callback uses sleep_mu_, sleeps_ and sleep_cv_ of this object.
    EXPECT_TRUE(eventually([] { return !ombresca_task_running(); }));
    detail::set_limits(saved_limits_);
    detail::reset_for_tests();
  }

  stdfs::path socket_path() const { return runtime_.path() / "ombresca" / "api.sock"; }
  void write_discovery(const Json& j) {
    test::write_text(runtime_.path() / "ombresca" / "discovery.json", j.dump());
  }
  void save_token(const std::string& t) { test::write_text(ombresca_token_path(), t); }
  // Changes one field of the current settings and stores them whole, so the others keep their
  // values.
  void set_language(const std::string& lang) {
    Settings s = current_settings();
    s.language = lang;
    store_settings(s);
  }

  // The reference is good until the next start_app or until TearDown resets app_.
  FakeApp& start_app(FakeApp::Answer answer) {
    app_ = std::make_unique<FakeApp>(socket_path(), std::move(answer));
    return *app_;
  }

  // Runs the command's body through a registry, with arguments wrapped in Args, so the command's
  // name and argument handling are tested too. The name must be registered: the result of find is
  // used unchecked.
  OrderedJson command(const std::string& name, Json args = Json::object()) {
    CommandRegistry registry;
    register_commands(registry);
    return registry.find(name)->body(Args(name, std::move(args)), CommandContext{});
  }

  std::vector<OrderedJson> statuses() const {
    std::vector<OrderedJson> out;
    for (const auto& e : events_.named("ombresca-status")) out.push_back(e.payload);
    return out;
  }
  // Tests the latest status and no earlier one, so a state that another change overtakes between
  // two looks can be missed. The empty check keeps back() valid before the first push.
  bool status_where(const std::function<bool(const OrderedJson&)>& pred) {
    return eventually([&] {
      auto s = statuses();
      return !s.empty() && pred(s.back());
    });
  }

  // The connection task's back-off waits are recorded and held until the test lets them pass.
  void release_sleeps(int n) {
    // Tickets add up: n of them let n waits pass, and those not used yet stay for later waits.
    std::lock_guard lock(sleep_mu_);
    sleep_tickets_ += n;
    sleep_cv_.notify_all();
  }
  std::vector<int64_t> sleeps() {
    std::lock_guard lock(sleep_mu_);
    return sleeps_;
  }

  // The order of the members matters. runtime_env_ needs the path of runtime_, and clock_ comes
  // after the lock, the list and the tickets its callback uses, so it is also the first to be
  // destroyed.
  test::IsolatedHome home_;
  test::TempDir runtime_;
  test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  test::RecordingEvents events_;
  detail::Limits saved_limits_;
  std::unique_ptr<FakeApp> app_;

  std::mutex sleep_mu_;
  std::condition_variable sleep_cv_;
  std::vector<int64_t> sleeps_;
  int sleep_tickets_ = 0;
  // Wall time with 500 ns past the second: the jitter factor is exactly 1.
  ScopedClock clock_{ClockSource{
      [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000000000500)); },
      nullptr,
      [this](std::chrono::milliseconds d) {
        // The wait is recorded before it blocks, so once sleeps() holds n entries the task has
        // reached its nth wait. It goes on when a ticket is there, and takes one with it. Waiting
        // on sleep_cv_ frees the lock, so sleeps() can be read meanwhile.
        std::unique_lock lock(sleep_mu_);
        sleeps_.push_back(d.count());
        sleep_cv_.wait(lock, [&] { return sleep_tickets_ > 0; });
        --sleep_tickets_;
      }}};
};

// The link's thread and a command's thread change the status at once (a greeting answered while
// the registration ends): the status sent last must be the latest, or the card is left waiting
// on a link that is up. The link thread's status is held in the sink until the other arrives (a
// second at most, where the other waits for it).
TEST_F(Ombresca, StatusesReachThePageInTheOrderOfTheirChanges) {
  // Sent before the holding sink is in place, so it is not among the two payloads counted below.
  detail::update_status([](OmbrescaStatus& s) { s.pending = true; });
  test::HeldEvents seen("ombresca-status");
  std::thread link([] { detail::update_status([](OmbrescaStatus& s) { s.connected = true; }); });
  ASSERT_TRUE(seen.wait_until_held());
  // If this change could overtake the held one, the last payload would be the link's, made while
  // pending was still true, and the final check on pending would fail.
  detail::update_status([](OmbrescaStatus& s) { s.pending = false; });
  link.join();
  const auto statuses = seen.payloads();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses.back()["connected"], true);
  EXPECT_EQ(statuses.back()["pending"], false);
}

TEST_F(Ombresca, StatusCommandFillsAvailableAndRegistered) {
  auto status = [&] { return command("ombresca_status"); };
  // The whole text is compared, so the order of the keys is checked as well as their values.
  EXPECT_EQ(status().dump(),
            R"({"available":true,"registered":false,"connected":false,"pending":false,"grantedScopes":[],)"
            R"("signedIn":false,"appVersion":"","error":null,"retryAfterMs":null})");

  write_discovery(Json{{"path", socket_path().string()}});  // no pid: no process check
  EXPECT_TRUE(status()["available"]);
  write_discovery(Json{{"path", socket_path().string()}, {"pid", 2147483646}});  // no such process
  EXPECT_FALSE(status()["available"]);
  write_discovery(Json{{"pid", 1}});  // no path: no record
  EXPECT_FALSE(status()["available"]);
  // A record that cannot be parsed counts as no record and raises no error.
  test::write_text(runtime_.path() / "ombresca" / "discovery.json", "{not json");
  EXPECT_FALSE(status()["available"]);
  {
    // The record is still written to the test's folder, but without the variable the launcher has
    // no way to that folder, so the app counts as unavailable. The variable is restored at the end
    // of the block.
    test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    write_discovery(Json{{"path", socket_path().string()}});
    EXPECT_FALSE(status()["available"]);
  }

  // A token of nothing but white space counts as no token, so auto-connect starts no task. Around
  // a real token the white space is trimmed, so "  tok-1\n" is read as "tok-1".
  save_token(" \n\t ");
  EXPECT_FALSE(status()["registered"]);
  autoconnect_ombresca();
  EXPECT_FALSE(ombresca_task_running());
  save_token("  tok-1\n");
  EXPECT_TRUE(status()["registered"]);
  EXPECT_EQ(read_ombresca_token(), "tok-1");
  EXPECT_TRUE(events_.named("ombresca-status").empty());  // the command pushes nothing
}

TEST_F(Ombresca, LinkGreetsSubscribesAndForwardsNotifications) {
  FakeApp& app = start_app(
      app_that(hello_ok(R"({"grantedScopes":["player:read",5],"signedIn":true,"appVersion":"2.4.1"})")));
  save_token("tok-1");
  // The set-up step's auto-connect comes through the services seam.
  ScopedServices restore([](Services&) {});
  register_services();
  services().companion.autoconnect();
  autoconnect_ombresca();  // one task at most
  ASSERT_TRUE(app.wait_lines(2));
  const auto lines = app.received();
  // Parsing the expected text and dumping it again puts the keys in the same sorted order as the
  // received message, so the order written here does not matter.
  EXPECT_EQ(lines[0].dump(),
            Json::parse(R"({"id":0,"jsonrpc":"2.0","method":"session.hello","params":)"
                        R"({"apiVersion":"1.0","appId":"io.corvane-client.mc-launcher","token":"tok-1"}})")
                .dump());
  // Read as unsigned because 2^64 - 2 does not fit a signed 64-bit number.
  EXPECT_EQ(lines[1]["id"].get<uint64_t>(), 18446744073709551614ull);
  EXPECT_EQ(
      lines[1]["params"].dump(),
      R"({"positionHz":1,"topics":["player.state","player.track","player.position","queue","lyrics.line"]})");

  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  OrderedJson s = statuses().back();
  // The greeting granted ["player:read", 5]; the entry that is not a string is dropped from the
  // status.
  EXPECT_EQ(s["grantedScopes"], OrderedJson::array({"player:read"}));
  EXPECT_EQ(s["signedIn"], true);
  EXPECT_EQ(s["appVersion"], "2.4.1");
  EXPECT_EQ(s["available"], false);  // pushed statuses never fill these two
  EXPECT_EQ(s["registered"], false);

  // Six lines are pushed and four are forwarded: the text that is not JSON and the reply to the
  // unknown id 4242 are dropped, and neither ends the connection. A line with a method is
  // forwarded even when it has an id, but the id is left out.
  app.push("not json");
  app.push(R"({"jsonrpc":"2.0","method":"account.changed"})");
  app.push(
      "{\"jsonrpc\":\"2.0\",\"method\":\"session.scopesChanged\",\"params\":{\"grantedScopes\":[\"player:"
      "read\",5]}}\r");
  app.push(R"({"jsonrpc":"2.0","method":"player.stateChanged","id":7,"params":{"status":"playing"}})");
  app.push(R"({"jsonrpc":"2.0","id":4242,"result":{}})");  // nobody waits for it
  // One mebibyte of text must arrive whole, so a long line has to be put together from many reads.
  const std::string lyric(1 << 20, 'l');
  app.push(R"({"jsonrpc":"2.0","method":"lyrics.line","params":{"text":")" + lyric + R"("}})");
  ASSERT_TRUE(eventually([&] { return events_.named("ombresca").size() == 4; }));
  auto forwarded = events_.named("ombresca");
  EXPECT_EQ(forwarded[0].payload.dump(), R"({"method":"account.changed","params":null})");
  // The page gets the params as the app sent them, the 5 included, while the status below keeps
  // the strings alone.
  EXPECT_EQ(forwarded[1].payload.dump(),
            R"({"method":"session.scopesChanged","params":{"grantedScopes":["player:read",5]}})");
  EXPECT_EQ(forwarded[2].payload.dump(), R"({"method":"player.stateChanged","params":{"status":"playing"}})");
  EXPECT_EQ(forwarded[3].payload["params"]["text"].get<std::string>().size(), lyric.size());
  s = statuses().back();
  // The greeting had set this to true; an account.changed without params does not keep it so.
  EXPECT_EQ(s["signedIn"], false);
  EXPECT_EQ(s["grantedScopes"], OrderedJson::array({"player:read"}));
  EXPECT_EQ(app.received().size(), 2u);  // the notification with an id is not answered
}

TEST_F(Ombresca, CallsAreRelayedAndAnswered) {
  EXPECT_EQ(test::error_text([] { ombresca_call("player.toggle", std::nullopt); }),
            "Ombresca není připojený");
  set_language("en");
  EXPECT_EQ(test::error_text([] { ombresca_call("player.toggle", std::nullopt); }),
            "Ombresca isn't connected");
  // No link is up yet, and still the answer is about the method: the list of allowed methods is
  // checked before the connection. The next check shows that upper and lower case differ.
  EXPECT_EQ(test::error_text([] { ombresca_call("system.exec", Json::object()); }),
            "method not allowed: system.exec");
  EXPECT_EQ(test::error_text([] { ombresca_call("Player.toggle", Json::object()); }),
            "method not allowed: Player.toggle");

  FakeApp& app = start_app([](const std::string& method, const Json& msg) -> std::vector<std::string> {
    if (method == "session.hello") return {hello_ok()};
    if (method == "player.seek") {
      return {Json{{"id", msg["id"]},
                   {"error", {{"message", "bad position"}, {"data", {{"name", "InvalidParams"}}}}}}
                  .dump()};
    }
    if (method == "queue.get") return {Json{{"id", msg["id"]}, {"error", {{"message", "no queue"}}}}.dump()};
    if (method == "lyrics.get") return {Json{{"id", msg["id"]}, {"error", 5}}.dump()};
    if (method == "search.query") return {};  // never answered
    if (method == "events.subscribe") return {};
    // The second line repeats the id with neither result nor error. The call has its answer by
    // then, so the late line must change nothing for the calls that follow.
    return {Json{{"id", msg["id"]}, {"result", {{"echo", method}}}}.dump(), Json{{"id", msg["id"]}}.dump()};
  });
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));

  EXPECT_EQ(command("ombresca_call", {{"method", "player.toggle"}}).dump(), R"({"echo":"player.toggle"})");
  EXPECT_EQ(command("ombresca_call", {{"method", "queue.add"}, {"params", nullptr}}).dump(),
            R"({"echo":"queue.add"})");
  // The error text is the name in data if there is one, then the message, then plain "error". Here
  // both "InvalidParams" and "bad position" are sent and the name wins; queue.get sends a message
  // alone, and lyrics.get an error that is not an object.
  EXPECT_EQ(test::error_text([] { ombresca_call("player.seek", Json{{"positionMs", 5}}); }), "InvalidParams");
  EXPECT_EQ(test::error_text([] { ombresca_call("queue.get", std::nullopt); }), "no queue");
  EXPECT_EQ(test::error_text([] { ombresca_call("lyrics.get", std::nullopt); }), "error");
  auto toggles = app.received("player.toggle");
  ASSERT_EQ(toggles.size(), 1u);
  // The call was made without params, and the app still receives an empty object.
  EXPECT_EQ(toggles[0]["params"], Json::object());
  EXPECT_EQ(app.received("player.seek")[0]["params"], (Json{{"positionMs", 5}}));
  // Call ids start at 1, which keeps them apart from the greeting's 0.
  EXPECT_GE(toggles[0]["id"].get<uint64_t>(), 1u);

  detail::set_limits({.call = 200ms});
  EXPECT_EQ(test::error_text([] { ombresca_call("search.query", std::nullopt); }), "Timeout");

  // A connection that ends while a call waits answers it at once.
  detail::set_limits({});
  std::thread closer([&] {
    // The first search.query came from the call that timed out above, so the second one shows that
    // the new call is now waiting.
    ASSERT_TRUE(eventually([&] { return app.received("search.query").size() == 2; }));
    app.close_current();
  });
  EXPECT_EQ(test::error_text([] { ombresca_call("search.query", std::nullopt); }), "Timeout");
  closer.join();
}

TEST_F(Ombresca, AWriterThatFailedClosesTheQueue) {
  set_language("cs");
  FakeApp& app = start_app(app_that(hello_ok()));
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  app.stop_reading();
  detail::set_limits({.call = 200ms});
  // The first request is queued and lost with the writer; later ones find the queue closed and
  // get the English text whatever the language.
  EXPECT_EQ(test::error_text([] { ombresca_call("app.info", std::nullopt); }), "Timeout");
  // The writer fails in its own time, so the call is repeated until the queue is closed; a try
  // that still gets in costs the 200 ms limit.
  EXPECT_TRUE(eventually([] {
    return test::error_text([] { ombresca_call("app.info", std::nullopt); }) == "Ombresca isn't connected";
  }));
}

TEST_F(Ombresca, RefusedGreetingRemovesTheTokenAndStops) {
  // The name NotRegistered is what makes this refusal final. A refusal without a name is retried,
  // as FailedAttemptsBackOffAndANormalEndStartsOver shows.
  FakeApp& app = start_app(app_that(
      R"({"jsonrpc":"2.0","id":0,"error":{"code":-32001,"message":"no","data":{"name":"NotRegistered"}}})"));
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(eventually([] { return !ombresca_task_running(); }));
  EXPECT_FALSE(stdfs::exists(ombresca_token_path()));
  const OrderedJson s = statuses().back();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["error"], "disconnected");
  EXPECT_EQ(app.connections(), 1);
  // No back-off wait was asked for, so the task ended at the first refusal instead of planning
  // another attempt.
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(Ombresca, RevocationStopsTheLink) {
  FakeApp& app = start_app(app_that(hello_ok()));
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  app.push(R"({"jsonrpc":"2.0","method":"session.revoked","params":{}})");
  ASSERT_TRUE(eventually([] { return !ombresca_task_running(); }));
  EXPECT_FALSE(stdfs::exists(ombresca_token_path()));
  EXPECT_EQ(statuses().back()["error"], "disconnected");
  EXPECT_TRUE(events_.named("ombresca").empty());  // not forwarded
}

TEST_F(Ombresca, FailedAttemptsBackOffAndANormalEndStartsOver) {
  // Nothing listens yet: every attempt fails and pushes a status.
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 1; }));
  // The first wait is already held, so six tickets lead to the seventh. The waits double from 1000
  // ms to 32000 ms, and the next, which would be 64000, is cut to 60000.
  release_sleeps(6);
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 7; }));
  EXPECT_EQ(sleeps(), (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 32000, 60000}));
  EXPECT_GE(statuses().size(), 7u);
  for (const auto& s : statuses()) EXPECT_EQ(s["connected"], false);

  // A greeting refused without a name: "hello failed", retried with growing waits; a
  // connection that ends normally starts the waits over.
  FakeApp& app = start_app([&](const std::string& method, const Json&) -> std::vector<std::string> {
    if (method != "session.hello") return {};
    // The script goes by the number of waits so far. The task is held in its 7th wait when the app
    // starts, so it is refused with 7 and with 8 waits recorded and greeted with 9.
    if (sleeps().size() < 9) return {R"({"jsonrpc":"2.0","id":0,"error":{"code":1}})"};
    return {hello_ok()};
  });
  release_sleeps(1);
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 8; }));
  release_sleeps(1);
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 9; }));
  release_sleeps(1);
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  app.close_current();
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 10; }));
  auto all = sleeps();
  // Waits 8 and 9 follow the two refusals and stay at the 60000 ms cap. Wait 10 follows a
  // connection that had been up, so it is back at 1000 ms.
  EXPECT_EQ(std::vector<int64_t>(all.begin() + 7, all.end()), (std::vector<int64_t>{60000, 60000, 1000}));
}

TEST_F(Ombresca, CrLfLinesAndBadUtf8) {
  FakeApp& app = start_app([](const std::string& method, const Json&) -> std::vector<std::string> {
    // With the line feed that serve() adds, the reply ends in CR LF, and the greeting must still
    // be understood.
    if (method == "session.hello") return {hello_ok() + "\r"};
    return {};
  });
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  // A line that is not UTF-8 ends the connection; the task retries.
  app.push("{\"method\":\"x\",\"params\":\"\xff\"}");
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 1; }));
  EXPECT_EQ(statuses().back()["connected"], false);
}

TEST_F(Ombresca, AnEndlessLineEndsTheConnection) {
  start_app(app_that(hello_ok()));
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  // Past the longest line, and never a line feed: the launcher stops keeping it and retries.
  app_->push_raw(std::string(kMaxLineBytes + (1u << 20), '['));
  // A recorded wait means that the task has given up this connection and plans another attempt.
  ASSERT_TRUE(eventually([&] { return sleeps().size() == 1; }));
  EXPECT_EQ(statuses().back()["connected"], false);
}

TEST_F(Ombresca, RegistrationApproved) {
  set_language("en");
  std::atomic<bool> approve{false};
  FakeApp& app = start_app([&](const std::string& method, const Json& msg) -> std::vector<std::string> {
    if (method == "app.register") {
      // Holds back the answer on the app's thread, so the registration is surely still pending
      // when the second click comes.
      EXPECT_TRUE(eventually([&] { return approve.load(); }));
      // Neither the text that is not JSON nor the "waiting" result settles the registration; the
      // registration.resolved notification does.
      return {
          "garbage", R"({"jsonrpc":"2.0","id":1,"result":{"status":"waiting"}})",
          R"({"jsonrpc":"2.0","method":"registration.resolved","params":{"status":"approved","token":"new-token"}})"};
    }
    // Once approved, the link connects to this same app, so the greeting and the subscription get
    // the usual answers.
    return app_that(hello_ok())(method, msg);
  });

  std::thread registration([] { ombresca_connect(); });
  ASSERT_TRUE(eventually([&] { return app.received("app.register").size() == 1; }));
  // A second click while the first waits sends nothing.
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["pending"] == true; }));
  // Runs on the test's own thread, so it must return at once: if it waited for the decision, the
  // next line could never give the approval.
  ombresca_connect();
  approve = true;
  registration.join();
  EXPECT_EQ(app.received("app.register").size(), 1u);

  const Json req = app.received("app.register")[0];
  EXPECT_EQ(req["id"], 1);
  const Json& p = req["params"];
  EXPECT_EQ(p["appId"], kAppId);
  EXPECT_EQ(p["name"], "Corvane Client");
  EXPECT_EQ(p["publisher"], "Corvane Client");
  EXPECT_EQ(p["description"], "Minecraft launcher: shows and controls your music in the launcher.");
  // The text after the comma is how every PNG file begins when written in base64, so the icon is
  // an inline PNG. Searching backwards from position 0 tests for a prefix.
  EXPECT_EQ(p["icon"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  ASSERT_EQ(p["scopes"].size(), 7u);
  EXPECT_EQ(
      p["scopes"][1].dump(),
      R"({"reason":"Pause, skip and seek from the launcher.","required":true,"scope":"player:control"})");
  EXPECT_EQ(p["scopes"][6]["scope"], "lyrics:read");

  // The token is saved exactly, readable by the user alone, and the link starts with it.
  EXPECT_EQ(test::read_text(ombresca_token_path()), "new-token");
  struct stat st {};
  ASSERT_EQ(::stat(ombresca_token_path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  EXPECT_EQ(app.received("session.hello").back()["params"]["token"], "new-token");
  EXPECT_EQ(statuses().back()["pending"], false);
}

TEST_F(Ombresca, RegistrationRefusals) {
  // One refusal: what the app sends, whether it then closes the connection, and the error text and
  // retryAfterMs expected in the status. A null retry means that the app gave no time.
  struct Case {
    std::vector<std::string> lines;  // the app's answer to app.register
    bool close = false;
    std::string error;
    OrderedJson retry;
  };
  // A refusal can come as the reply to id 1 or as a registration.resolved notification. In a reply
  // the names RegistrationDenied and Blocked become "denied" and "blocked". In a notification the
  // status "blocked" is itself the text, while "error" gives way to the message inside. An
  // approval without a token is a failure too.
  const std::vector<Case> cases = {
      {{R"({"id":1,"error":{"message":"no","data":{"name":"RegistrationDenied"}}})"},
       false,
       "denied",
       nullptr},
      {{R"({"method":"registration.resolved","params":{"status":"blocked","retryAfterMs":60000}})"},
       false,
       "blocked",
       60000},
      {{R"({"method":"registration.resolved","params":{"status":"error","error":{"message":"busy","data":{"retryAfterMs":5000}}}})"},
       false,
       "busy",
       5000},
      {{R"({"id":1,"error":{"data":{"name":"Blocked"}}})"}, false, "blocked", nullptr},
      {{R"({"id":1,"error":{}})"}, false, "error", nullptr},
      {{R"({"method":"registration.resolved","params":{"status":"approved"}})"}, false, "no token", nullptr},
      {{R"({"method":"registration.resolved"})"}, false, "error", nullptr},
      {{}, true, "connection closed", nullptr},
  };
  // The cases run in one fixture, so each failure must also clear pending; otherwise the next
  // ombresca_connect would count as a second click and send nothing.
  for (const auto& c : cases) {
    FakeApp app(socket_path(), [&](const std::string& method, const Json&) -> std::vector<std::string> {
      return method == "app.register" ? c.lines : std::vector<std::string>{};
    });
    std::thread closer;
    if (c.close) {
      closer = std::thread([&] {
        // Waiting for the request makes the connection end during the registration and not before
        // it.
        ASSERT_TRUE(app.wait_lines(1));
        app.close_current();
      });
    }
    EXPECT_EQ(test::error_text([] { ombresca_connect(); }), c.error);
    if (closer.joinable()) closer.join();
    const OrderedJson s = statuses().back();
    EXPECT_EQ(s["pending"], false) << c.error;
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["retryAfterMs"], c.retry) << c.error;
    EXPECT_FALSE(stdfs::exists(ombresca_token_path()));
  }

  // No decision in time.
  detail::set_limits({.registration = 200ms});
  // The app takes the request and never answers, so the 200 ms registration limit ends the wait.
  FakeApp silent(socket_path(), [](const std::string&, const Json&) { return std::vector<std::string>{}; });
  EXPECT_EQ(test::error_text([] { ombresca_connect(); }), "expired");
  EXPECT_EQ(statuses().back()["error"], "expired");
}

TEST_F(Ombresca, RegistrationFailuresBeforeTheRequestLeaveTheStatus) {
  set_language("en");
  // The record is there but nothing listens on its socket. The system's own reason follows the
  // colon, so the prefix alone is compared.
  EXPECT_EQ(test::error_text([] { ombresca_connect(); }).rfind("connect " + socket_path().string() + ": ", 0),
            0u);
  stdfs::remove(runtime_.path() / "ombresca" / "discovery.json");
  EXPECT_EQ(test::error_text([] { ombresca_connect(); }), "Ombresca isn't running or its API is off");
  set_language("cs");
  EXPECT_EQ(test::error_text([] { ombresca_connect(); }), "Ombresca neběží nebo má vypnuté API");
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(ombresca_status_snapshot().pending, false);  // a new registration may start
}

TEST_F(Ombresca, ApprovedTokenThatCannotBeWrittenFailsAndClearsPending) {
  // The configuration folder is a regular file, so the token cannot be written below it.
  const stdfs::path config = home_.root() / "config";
  // The folder must go first, because a file cannot be written under the name of an existing
  // folder.
  stdfs::remove_all(config);
  test::write_text(config, "a file");
  start_app([](const std::string& method, const Json&) -> std::vector<std::string> {
    if (method == "app.register")
      return {R"({"method":"registration.resolved","params":{"status":"approved","token":"t"}})"};
    return {};
  });
  const std::string err = test::error_text([] { ombresca_connect(); });
  // Error 20 is ENOTDIR on Linux: a part of the path is not a folder.
  EXPECT_NE(err.find("(os error 20)"), std::string::npos) << err;
  EXPECT_EQ(statuses().back()["pending"], false);
  EXPECT_EQ(statuses().back()["error"], err);
}

TEST_F(Ombresca, DisconnectUnregistersAndForgets) {
  // Without a link: the token goes and the status is pushed.
  save_token("old");
  EXPECT_EQ(command("ombresca_disconnect"), OrderedJson(nullptr));
  EXPECT_FALSE(stdfs::exists(ombresca_token_path()));
  EXPECT_EQ(statuses().back()["connected"], false);
  EXPECT_EQ(statuses().back()["grantedScopes"], OrderedJson::array());

  FakeApp& app = start_app(app_that(hello_ok()));
  save_token("tok");
  autoconnect_ombresca();
  ASSERT_TRUE(status_where([](const OrderedJson& s) { return s["connected"] == true; }));
  ombresca_disconnect();
  // Read without waiting: by the time ombresca_disconnect returns, the app must already have the
  // request.
  auto unregister = app.received("app.unregister");
  ASSERT_EQ(unregister.size(), 1u);
  EXPECT_EQ(unregister[0]["params"], Json::object());
  EXPECT_FALSE(stdfs::exists(ombresca_token_path()));
  const OrderedJson s = statuses().back();
  EXPECT_EQ(s["connected"], false);
  EXPECT_EQ(s["grantedScopes"], OrderedJson::array());
  EXPECT_EQ(s["error"], nullptr);
  // The app has not closed its end yet, but calls are refused as soon as the user has
  // disconnected.
  EXPECT_EQ(test::error_text([] { ombresca_call("app.info", std::nullopt); }), "Ombresca není připojený");
  // The app closes its end; the task then finds no token and ends.
  app.close_current();
  // One ticket lets the task through the back-off wait after the lost connection, so that it looks
  // for the token again.
  release_sleeps(1);
  EXPECT_TRUE(eventually([] { return !ombresca_task_running(); }));
}

TEST_F(Ombresca, TheTokenGoesOnlyToAPeerOfThisUser) {
  if (!test::ForeignListener::available()) GTEST_SKIP() << "needs root to run a listener as another user";
  test::ForeignListener foreign(socket_path().string());
  set_language("en");
  // The connection attempt itself throws, so the caller gets no stream on which a token could be
  // sent.
  EXPECT_EQ(test::error_text([] { connect_ombresca_socket(); }),
            "connect " + socket_path().string() + ": the socket belongs to another user");
}

TEST_F(Ombresca, OpenMusicAppStartsTheFirstProgramFound) {
  // The search path is this one empty folder, so a player installed on the machine cannot change
  // the result.
  test::TempDir bin;
  test::ScopedEnv path("PATH", bin.path().string());
  set_language("en");
  EXPECT_EQ(test::error_text([] { open_music_app(); }), "Ombresca isn't installed");
  set_language("cs");
  EXPECT_EQ(test::error_text([] { open_music_app(); }), "Ombresca není nainstalovaný");

  const stdfs::path marker = bin / "started";
  // The script writes the name it was started by. It needs nothing from PATH, which no longer
  // holds the system folders: the shell has a full path and echo is built in.
  test::write_text(bin / "pelmox", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
  stdfs::permissions(bin / "pelmox", stdfs::perms::owner_all);
  EXPECT_EQ(command("open_music_app"), OrderedJson(nullptr));
  // The shell creates the marker before echo fills it, so its existence alone is not enough.
  ASSERT_TRUE(eventually([&] { return stdfs::exists(marker) && !test::read_text(marker).empty(); }));
  EXPECT_NE(test::read_text(marker).find("pelmox"), std::string::npos);
}

TEST(OmbrescaLines, ALineMayBeAsLongAsTheLimitAndNoLonger) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  UnixStream ours(fds[0]);
  UnixStream peer(fds[1]);
  // Three lines go out in one write, so the reader has to split them itself. The limit of 8 leaves
  // out the line ending: "12345678" passes with LF and with CR LF, and the nine digits fail.
  peer.write_all("12345678\n12345678\r\n123456789\n");
  LineReader reader(ours, 8);
  EXPECT_EQ(reader.next(), "12345678");
  EXPECT_EQ(reader.next(), "12345678");
  EXPECT_EQ(test::error_text([&] { reader.next(); }), "line longer than 8 bytes");

  // Text that ends without a line feed is held only up to the limit.
  int more[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, more), 0);
  UnixStream tail_ours(more[0]);
  UnixStream tail_peer(more[1]);
  // Nine bytes against a limit of 8, then the end of the stream: the rest must be reported as too
  // long and not returned as a last line.
  tail_peer.write_all(std::string(9, 'x'));
  tail_peer.close();
  LineReader tail(tail_ours, 8);
  EXPECT_EQ(test::error_text([&] { tail.next(); }), "line longer than 8 bytes");
}

TEST(OmbrescaLines, RequestLineAndStringLists) {
  EXPECT_EQ(jsonrpc_request_line("player.seek", 3, Json{{"positionMs", 1}}),
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"method\":\"player.seek\",\"params\":{\"positionMs\":1}}\n");
  // Entries that are not strings are skipped without an error, and a value that is not an array
  // gives an empty list.
  EXPECT_EQ(json_string_list(Json::parse(R"(["a",1,null,"b"])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_string_list(Json::parse(R"({"a":"b"})")).empty());
  // The -1 at the top is not a usable time, so the 7 under error.data is taken. The 1.5 below is
  // not a whole number and has nothing to fall back on, so there is no time at all.
  EXPECT_EQ(
      registration_retry_after(Json::parse(R"({"retryAfterMs":-1,"error":{"data":{"retryAfterMs":7}}})")),
      7u);
  EXPECT_EQ(registration_retry_after(Json::parse(R"({"retryAfterMs":1.5})")), std::nullopt);
}

}  // namespace
}  // namespace cv::ombresca
