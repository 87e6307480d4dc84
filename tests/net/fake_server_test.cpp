// The fake server's own features, seen through the shared client as every other test sees them.
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include "net/http.hpp"
#include "support/log_lines.hpp"
#include "support/test_support.hpp"

namespace cv::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fixture object, so recorded requests, counters and injected failures
// start empty and no test sees another's traffic.
class FakeServerTest : public ::testing::Test {
 protected:
  cv::net::HttpResponse get(const std::string& target) {
    cv::net::HttpRequest req;
    req.url = fake.url() + target;
    // The client refuses plain http by default, and the fake answers on it here, so the request
    // has to allow it.
    req.allow_plain_http = true;
    return cv::net::http_client().send(req);
  }
  // Turns a thrown error into text a test can compare. An answer with an error status such as 404
  // returns normally from the client and so counts as "no failure".
  std::string failure(const std::string& target) {
    try {
      get(target);
    } catch (const cv::Error& e) {
      return e.text();
    }
    return "no failure";
  }

  NoProxyEnv no_proxy;
  FakeServer fake;
};

TEST_F(FakeServerTest, RecordsRequestsWithDecodedPathAndQuery) {
  fake.serve("GET", "/a b", {.body = "ok"});
  EXPECT_EQ(get("/a%20b?q=x%2By&flag&name=two+words").body, "ok");
  auto r = fake.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/a b");
  EXPECT_EQ(r.target, "/a%20b?q=x%2By&flag&name=two+words");
  EXPECT_EQ(r.query, "q=x%2By&flag&name=two+words");
  // A percent-encoded plus stays a plus while a bare plus becomes a space. Replacing pluses after
  // percent-decoding would give "x y" here.
  EXPECT_EQ(r.param("q"), "x+y");
  // A name without "=" is present with an empty value, which differs from a name that is absent
  // and yields an empty optional.
  EXPECT_EQ(r.param("flag"), "");
  EXPECT_EQ(r.param("name"), "two words");
  EXPECT_FALSE(r.param("missing"));
  EXPECT_EQ(fake.count("/a b"), 1u);
  EXPECT_EQ(get("/nowhere").status, 404);
  cv::net::HttpRequest head;
  // A HEAD is answered from the GET route: it reports the length of "ok", which is 2, but carries
  // no body.
  head.method = "HEAD";
  head.url = fake.url() + "/a%20b";
  head.allow_plain_http = true;
  auto res = cv::net::http_client().send(head);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-length"), "2");
  EXPECT_TRUE(res.body.empty());
  // The GET, the unrouted 404 and the HEAD all count, whether or not a route matched.
  EXPECT_EQ(fake.total_requests(), 3u);
}

TEST_F(FakeServerTest, ExactRoutesWinOverPrefixesAndLaterRoutesReplace) {
  fake.route_prefix("GET", "/p/", [](const FakeRequest&) { return FakeResponse{.body = "short"}; });
  fake.route_prefix("GET", "/p/deep/", [](const FakeRequest&) { return FakeResponse{.body = "long"}; });
  fake.serve("GET", "/p/exact", {.body = "first"});
  fake.serve("GET", "/p/exact", {.body = "exact"});
  EXPECT_EQ(get("/p/x").body, "short");
  // Both prefixes match this path, and the longer one answers.
  EXPECT_EQ(get("/p/deep/x").body, "long");
  EXPECT_EQ(get("/p/exact").body, "exact");
}

TEST_F(FakeServerTest, InjectedFailuresComeFirstThenTheRoute) {
  fake.serve("GET", "/f", {.body = "fine"});
  // Injected answers queue for the path in the order they are added: two 503s, then status 0,
  // which closes the connection without an answer. The route is reached only when the queue is
  // used up.
  fake.fail_next("/f", 503, 2);
  // The client sends a request again once when a reused connection closes without an
  // answer, so a drop there takes two.
  fake.fail_next("/f", 0, 2);
  EXPECT_EQ(get("/f").status, 503);
  EXPECT_EQ(get("/f").status, 503);
  EXPECT_NE(failure("/f"), "no failure");
  EXPECT_EQ(get("/f").body, "fine");
}

TEST_F(FakeServerTest, BodiesArriveWholeInEveryShapeAndCutOnesFail) {
  const std::string body(50000, 'b');
  fake.serve("GET", "/chunked", {.body = body, .chunked = true});
  // At 7000 bytes a piece, the body takes seven full pieces and a last one of 1000.
  fake.serve("GET", "/pieces", {.body = body, .chunked = true, .piece = 7000, .piece_delay = 1ms});
  fake.serve("GET", "/sized", {.body = body, .piece = 5000});
  // The headers promise 50000 bytes and only 1000 follow, so the client must throw rather than
  // return a short body.
  fake.serve("GET", "/cut", {.body = body, .cut_after = 1000});
  fake.serve("GET", "/cut-chunked", {.body = body, .chunked = true, .cut_after = 1000});
  fake.serve("GET", "/drop", {.body = body, .drop = true});
  auto chunked = get("/chunked");
  EXPECT_EQ(chunked.body, body);
  EXPECT_FALSE(chunked.header("content-length"));
  EXPECT_EQ(get("/pieces").body, body);
  auto sized = get("/sized");
  EXPECT_EQ(sized.body, body);
  EXPECT_EQ(sized.header("content-length"), "50000");
  for (const char* t : {"/cut", "/cut-chunked", "/drop"}) EXPECT_NE(failure(t), "no failure") << t;
}

TEST_F(FakeServerTest, CountsRequestsInFlightAndConnections) {
  // Each answer waits until all six are in, so the count does not hang on thread timing.
  fake.route("GET", "/slow", [&](const FakeRequest&) {
    // The bound of 5000 rounds makes a missing request fail the test instead of hanging it. The
    // maximum never falls back, so a handler that looks late still sees six after others have
    // answered.
    for (int i = 0; i < 5000 && fake.max_in_flight() < 6; ++i) std::this_thread::sleep_for(1ms);
    return FakeResponse{.body = "s"};
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) threads.emplace_back([&] { get("/slow"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(fake.max_in_flight(), 6);
  // The client keeps one connection per thread, so six threads at once mean six connections.
  EXPECT_EQ(fake.max_connections(), 6);
  EXPECT_EQ(fake.in_flight(), 0);
  EXPECT_GE(fake.total_connections(), 6u);
}

TEST_F(FakeServerTest, StopsPromptlyWhileAnAnswerIsStillPending) {
  fake.serve("GET", "/hang", {.body = "h", .delay = 60s});
  // The broken connection makes the client throw, and an exception leaving a thread's function
  // would end the whole process, so failure() catches it here.
  std::thread t([&] { failure("/hang"); });
  while (fake.in_flight() == 0) std::this_thread::yield();
  // By now the server holds the request, so stop() has to cut short a delay of 60 seconds, not
  // merely close an idle server.
  fake.stop();
  t.join();
  EXPECT_EQ(fake.in_flight(), 0);
}

TEST(TestSupport, TempDirScopedEnvAndTextFiles) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    write_text(dir / "a/b.txt", "text\n");
    EXPECT_EQ(read_text(dir / "a/b.txt"), "text\n");
    ScopedEnv set("CV_NET_TEST_VAR", "1");
    EXPECT_STREQ(std::getenv("CV_NET_TEST_VAR"), "1");
    {
      // nullopt removes the variable for this block; leaving the block brings back the "1" set by
      // the outer scope.
      ScopedEnv unset("CV_NET_TEST_VAR", std::nullopt);
      EXPECT_EQ(std::getenv("CV_NET_TEST_VAR"), nullptr);
    }
    EXPECT_STREQ(std::getenv("CV_NET_TEST_VAR"), "1");
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  // The outer scope puts back the state it found, so this holds only if the variable was unset
  // when the test began.
  EXPECT_EQ(std::getenv("CV_NET_TEST_VAR"), nullptr);
}

}  // namespace
}  // namespace cv::test
