/*
 * Drives the shared HTTP client, through get_json and through plain sends, against local fake
 * servers and pins the errors and log lines that result. A request that gets no final answer
 * throws an error that starts with its method and address, and logs the same text as a WARN. Once
 * a status has arrived it is logged at DEBUG, and a later failure, be it the status itself or the
 * body, adds no WARN. HttpTest registers its server's address as an endpoint, which is what lets
 * get_json use plain http there. The TLS tests build their own servers and check which roots are
 * trusted.
 */
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "net/endpoints.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_ca.hpp"
#include "support/test_support.hpp"

namespace cv::test {
namespace {

using namespace std::chrono_literals;
using cv::net::get_json;
using cv::net::http_client;
using cv::net::HttpRequest;

class HttpTest : public ::testing::Test {
 protected:
  // The timeouts are set through a free function and outlast the fixture, so a test that shortens
  // them would otherwise slow or break the ones after it. TearDown runs even when an assertion has
  // failed.
  void TearDown() override { cv::net::set_http_timeouts_for_tests(15s, 300s); }

  std::string url(const std::string& path) const { return fake.url() + path; }
  // Expects get_json to throw. If it returns, the failure is recorded without ending the test, and
  // the empty string makes the caller's own comparisons fail too.
  std::string error_of(const std::string& u) {
    try {
      get_json(u);
    } catch (const cv::Error& e) {
      return e.text();
    }
    ADD_FAILURE() << "no error for " << u;
    return {};
  }

  IsolatedHome home;
  NoProxyEnv no_proxy;
  FakeServer fake;
  // Members are built in declaration order, so the server has to stand above this line for its
  // address to exist. On the way out the override goes before the server does.
  EndpointOverride endpoint{"SITE", fake.url()};
  LogLines log;
};

TEST_F(HttpTest, GetJsonSendsTheDefaultHeadersAndLogsTheStatus) {
  // The keys are served in a different order from the expected value, so the comparison must not
  // depend on member order.
  fake.serve("GET", "/v.json", {.body = R"({"b": [1, 2], "a": "x"})"});
  EXPECT_EQ(get_json(url("/v.json")), cv::Json::parse(R"({"a": "x", "b": [1, 2]})"));

  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("user-agent"), std::string(cv::net::kUserAgent));
  EXPECT_EQ(reqs[0].header("accept"), "*/*");
  EXPECT_FALSE(reqs[0].header("accept-encoding"));
  EXPECT_FALSE(reqs[0].header("cookie"));
  EXPECT_EQ(log.messages("DEBUG"), std::vector<std::string>{"GET " + url("/v.json") + " -> 200 OK"});
  EXPECT_TRUE(log.messages("WARN").empty());
}

TEST_F(HttpTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  fake.route_prefix("GET", "/r/", [&](const FakeRequest& r) {
    // Dropping the three characters of "/r/" leaves the number: "/r/11" gives 11, whose answer
    // points to "/r/10". The Location is a bare path, so the client also has to resolve it against
    // the current address.
    int n = std::stoi(r.path.substr(3));
    if (n == 0) return FakeResponse{.body = "[0]"};
    return FakeResponse{.status = 302, .body = "", .headers = {{"Location", "/r/" + std::to_string(n - 1)}}};
  });
  // From 10 down to 0 takes ten redirects and eleven requests, the longest chain that still
  // succeeds.
  EXPECT_EQ(get_json(url("/r/10")), cv::Json::parse("[0]"));

  const std::string u = url("/r/11");
  const std::string err = error_of(u);
  // Searching backwards from position 0 can match only at the start, so this is a "starts with"
  // check. The error names the address first asked for, not the hop where the client gave up.
  EXPECT_EQ(err.rfind("GET " + u + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("redirect"), std::string::npos) << err;
  EXPECT_EQ(log.messages("WARN"), std::vector<std::string>{err});
}

TEST_F(HttpTest, StatusesOutsideTwoHundredsAreErrorsWithoutWarning) {
  struct Case {
    std::string path;
    FakeResponse response;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"/304", {.status = 304, .body = ""}, "304 Not Modified"},
      {"/302-no-location", {.status = 302, .body = "{}"}, "302 Found"},
      {"/404", {.status = 404, .body = "{}"}, "404 Not Found"},
      {"/500", {.status = 500, .body = "oops"}, "500 Internal Server Error"},
      {"/599", {.status = 599, .body = "{}"}, "599 <unknown status code>"},
      // The answer arrives but its body breaks off: still only the status counts.
      {"/500-cut",
       {.status = 500, .body = std::string(5000, 'e'), .cut_after = 100},
       "500 Internal Server Error"},
  };
  // Several of these bodies are valid JSON, so the error can come only from the status. A 302
  // without a Location cannot be followed and ends as an ordinary answer.
  for (const auto& c : cases) {
    fake.serve("GET", c.path, c.response);
    const std::string u = url(c.path);
    EXPECT_EQ(error_of(u), "GET " + u + " -> " + c.status);
  }
  EXPECT_EQ(log.messages("DEBUG").size(), cases.size());
  // Each case logs exactly one DEBUG line in list order, so index 4 is the fifth case, "/599".
  // Inserting a case above it shifts this index.
  EXPECT_EQ(log.messages("DEBUG")[4], "GET " + url("/599") + " -> 599 <unknown status code>");
  EXPECT_TRUE(log.messages("WARN").empty());
}

TEST_F(HttpTest, BodiesThatAreNotOneJsonValueAreDecodingErrors) {
  // Nothing, only blanks, text after a complete value, an array left open, and arrays nested 128
  // deep.
  const std::vector<std::string> bodies = {"", "  ", "{} x", "[1,",
                                           std::string(128, '[') + std::string(128, ']')};
  for (const auto& body : bodies) {
    fake.serve("GET", "/bad", {.body = body});
    try {
      get_json(url("/bad"));
      ADD_FAILURE() << "accepted " << body;
    } catch (const cv::Error& e) {
      // Fatal on purpose, because the second link is indexed below. The outer message is fixed,
      // and the parser's own message, with the position in it, is the cause.
      ASSERT_EQ(e.chain().size(), 2u) << e.text();
      EXPECT_EQ(e.message(), "error decoding response body");
      EXPECT_NE(e.chain()[1].find("line"), std::string::npos) << e.text();
    }
  }
  // 127 levels is one fewer than the depth refused above, so the two bodies pin the limit from
  // both sides. White space around the value is accepted.
  fake.serve("GET", "/deep", {.body = " " + std::string(127, '[') + std::string(127, ']') + "\n"});
  EXPECT_NO_THROW(get_json(url("/deep")));
  EXPECT_TRUE(log.messages("WARN").empty());
}

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  const std::vector<std::pair<int, std::string>> cases = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {304, "304 Not Modified"},
      {308, "308 Permanent Redirect"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  // A code without a standard phrase still gets a text, so a log line or error never ends in a
  // bare number.
  for (const auto& [code, text] : cases) EXPECT_EQ(cv::net::status_text(code), text);
}

TEST_F(HttpTest, PlainHttpIsRefusedForAnAddressThatIsNotOverridden) {
  // This server shares the loopback address with the fixture's and differs only in its port, so an
  // override for one must not open the other.
  FakeServer other;
  other.serve("GET", "/x", {.body = "1"});
  const std::string u = other.url() + "/x";
  EXPECT_EQ(error_of(u), "GET " + u + ": plain http is refused for " + u);
  EXPECT_EQ(log.messages("WARN").size(), 1u);
  // The refusal comes before anything is sent, so the server sees no request at all.
  EXPECT_EQ(other.total_requests(), 0u);

  // A caller that takes a page-given address on purpose may allow it.
  HttpRequest req;
  req.url = u;
  req.allow_plain_http = true;
  EXPECT_EQ(http_client().send(req).body, "1");
}

TEST_F(HttpTest, ProxyVariablesInEitherCaseAreHonoured) {
  FakeServer proxy;
  // An empty prefix matches every path, so the proxy answers whatever it is asked for. Its body
  // differs from the origin's, which shows who answered.
  proxy.route_prefix("GET", "", [](const FakeRequest&) { return FakeResponse{.body = R"("via proxy")"}; });
  fake.serve("GET", "/direct", {.body = R"("direct")"});
  const std::string u = url("/direct");
  for (const char* var : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(var);
    proxy.clear_requests();
    // The variable is put back at the end of each round, so every name is tried without the ones
    // before it.
    ScopedEnv env(var, proxy.url());
    EXPECT_EQ(get_json(u), "via proxy");
    auto reqs = proxy.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, u);  // absolute form, as a proxy is addressed
  }
  // NO_PROXY (either case) sends the request straight to the origin.
  for (const char* var : {"NO_PROXY", "no_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv env("HTTP_PROXY", proxy.url());
    // The bypass names only the host, yet it covers the origin on whatever port it listens.
    ScopedEnv bypass(var, "127.0.0.1");
    proxy.clear_requests();
    EXPECT_EQ(get_json(u), "direct");
    EXPECT_EQ(proxy.total_requests(), 0u);
  }
  // An https_proxy leaves plain http alone.
  ScopedEnv env("HTTPS_PROXY", proxy.url());
  proxy.clear_requests();
  EXPECT_EQ(get_json(u), "direct");
  EXPECT_EQ(proxy.total_requests(), 0u);
}

TEST_F(HttpTest, TimeOutBeforeTheAnswerIsAWarnedTransportError) {
  // The second limit is the one that strikes here: 300 ms against an answer held back for 10 s.
  cv::net::set_http_timeouts_for_tests(2s, 300ms);
  fake.serve("GET", "/slow", {.body = "1", .delay = 10s});
  const std::string u = url("/slow");
  const std::string err = error_of(u);
  EXPECT_EQ(err.rfind("GET " + u + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;
  EXPECT_EQ(log.messages("WARN"), std::vector<std::string>{err});
  // No status ever arrived, so there is nothing to log at DEBUG.
  EXPECT_TRUE(log.messages("DEBUG").empty());
}

TEST_F(HttpTest, TimeOutWhileReadingTheBodyIsTheClientsErrorAlone) {
  cv::net::set_http_timeouts_for_tests(2s, 1s);
  // One byte every 100 ms needs about ten seconds for 100 bytes. Each gap is far below the limit
  // of 1 s, so only a limit on the whole request, not on silence, can end it.
  fake.serve("GET", "/trickle", {.body = std::string(100, '1'), .piece = 1, .piece_delay = 100ms});
  const std::string u = url("/trickle");
  const std::string err = error_of(u);
  EXPECT_EQ(err.find("GET "), std::string::npos) << err;
  EXPECT_NE(err.find("timed out"), std::string::npos) << err;
  // The status arrived before the time ran out, so the request is logged as answered even though
  // get_json throws.
  EXPECT_EQ(log.messages("DEBUG"), std::vector<std::string>{"GET " + u + " -> 200 OK"});
  EXPECT_TRUE(log.messages("WARN").empty());
}

TEST_F(HttpTest, EachThreadKeepsItsOwnConnectionForItsRequests) {
  fake.serve("GET", "/n", {.body = "1"});
  for (int i = 0; i < 20; ++i) get_json(url("/n"));
  EXPECT_EQ(fake.total_connections(), 1u);

  // Connections are never shared by transfers running at once: each thread opens one and keeps
  // it for all its requests.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The comparison adds 1 for each right answer, so eight threads of twenty requests make 160.
      // The counter is atomic because all of them add to it.
      for (int i = 0; i < 20; ++i) ok += get_json(url("/n")) == 1;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 160);
  // One connection from this thread's first loop and one for each of the eight threads.
  EXPECT_EQ(fake.total_connections(), 9u);
  for (int i = 0; i < 5; ++i) get_json(url("/n"));
  EXPECT_EQ(fake.total_connections(), 9u);  // this thread's own one, still open
}

TEST_F(HttpTest, RequestsCarryMethodBodyHeadersAndMultipartParts) {
  // Sends the request back: the body as it came and X-Token as X-Seen, so the response shows what
  // went over the wire.
  fake.route("POST", "/echo", [](const FakeRequest& r) {
    return FakeResponse{
        .status = 201, .body = r.body, .headers = {{"X-Seen", r.header("x-token").value_or("")}}};
  });
  HttpRequest req;
  req.method = "POST";
  req.url = url("/echo");
  req.body = R"({"a":1})";
  req.headers = {{"Content-Type", "application/json"}, {"X-Token", "t1"}, {"Accept", "application/json"}};
  auto res = http_client().send(req);
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, req.body);
  // The header was sent as X-Seen, so the lookup has to ignore case.
  EXPECT_EQ(res.header("X-SEEN"), "t1");
  EXPECT_EQ(res.effective_url, req.url);
  auto seen = fake.requests().back();
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("accept"), "application/json");

  HttpRequest mp;
  mp.method = "POST";
  mp.url = url("/echo");
  // The fields are name, data, file name and content type. The part with the last two left empty
  // is a plain form field, the other a file.
  mp.multipart = {{"title", "hello", "", ""}, {"file", "BYTES", "clip.mp4", "video/mp4"}};
  auto body = http_client().send(mp).body;
  EXPECT_NE(body.find("name=\"title\""), std::string::npos);
  EXPECT_NE(body.find("filename=\"clip.mp4\""), std::string::npos);
  EXPECT_NE(body.find("Content-Type: video/mp4"), std::string::npos);
  EXPECT_NE(body.find("BYTES"), std::string::npos);
  // Only the start is compared, because the boundary that follows is chosen by the client.
  EXPECT_EQ(fake.requests().back().header("content-type").value_or("").rfind("multipart/form-data", 0), 0u);
}

TEST_F(HttpTest, StreamedBodiesCanBeAbortedAndCollectedOnesCapped) {
  fake.serve("GET", "/big", {.body = std::string(64 * 1024, 'x'), .piece = 4096});
  std::string got;
  HttpRequest req;
  req.url = url("/big");
  // Returning true asks for the next piece and false ends the transfer. While the callback takes
  // the pieces, the response's own body stays empty.
  req.on_body = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto res = http_client().send(req);
  EXPECT_EQ(got.size(), 64u * 1024);
  EXPECT_TRUE(res.body.empty());

  // An error page is not streamed: it is there to be read.
  fake.serve("GET", "/missing", {.status = 404, .body = "not here"});
  // The callback is still set for the next request, so an emptied string that stays empty proves
  // it was not called.
  got.clear();
  req.url = url("/missing");
  res = http_client().send(req);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "not here");
  EXPECT_TRUE(got.empty());

  req.url = url("/big");
  req.on_body = [](std::string_view) { return false; };
  try {
    http_client().send(req);
    ADD_FAILURE();
  } catch (const cv::Error& e) {
    EXPECT_EQ(e.text(), "aborted");
  }

  HttpRequest capped;
  capped.url = url("/big");
  // The body is 65536 bytes, so the cap of 1000 is passed early. The client throws instead of
  // returning the first 1000 bytes as if they were everything.
  capped.max_body = 1000;
  try {
    http_client().send(capped);
    ADD_FAILURE();
  } catch (const cv::Error& e) {
    EXPECT_EQ(e.text(), "response body too large");
  }
}

}  // namespace
}  // namespace cv::test

namespace cv::test {
namespace {

TEST(HttpTls, OnlyTheBuiltInRootsAreTrusted) {
  TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  const std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no openssl command to make a certificate";
  IsolatedHome home;
  NoProxyEnv no_proxy;
  // Where OpenSSL's default store would look: pointing it at this certificate must change nothing.
  ScopedEnv file("SSL_CERT_FILE", cert), certs("SSL_CERT_DIR", dir.path().string());
  FakeServer tls(FakeTls{cert, key});
  tls.serve("GET", "/v.json", {.body = "1"});
  const std::string u = tls.url() + "/v.json";
  ASSERT_EQ(u.rfind("https://", 0), 0u);
  try {
    get_json(u);
    ADD_FAILURE() << "a self-signed certificate was accepted";
  } catch (const cv::Error& e) {
    // The outer message holds just the method and address; the certificate problem is in the
    // cause, which text() includes.
    EXPECT_EQ(e.message(), "GET " + u);
    EXPECT_NE(e.text().find("certificate"), std::string::npos) << e.text();
  }
  // The handshake fails before any HTTP is sent, so the server records nothing.
  EXPECT_EQ(tls.total_requests(), 0u);
}

TEST(HttpTls, RootsATestAddsAreTrustedUntilItTakesThemBack) {
  IsolatedHome home;
  NoProxyEnv no_proxy;
  const auto serve = [](FakeServer& s) { s.serve("GET", "/v.json", {.body = "[1]"}); };
  // Both servers use certificates from the same CA. The second is not contacted while the roots
  // are trusted, so no kept connection to it can hide a missing check later.
  FakeServer first(TestCa::get().files), second(TestCa::get().files);
  serve(first);
  serve(second);
  {
    // The roots are trusted only for the life of this object, which ends with the block.
    TrustTestCa trust;
    // Twice: the second request may ride the kept connection or shake hands again.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(get_json(first.url() + "/v.json").size(), 1u);
  }
  // A fresh connection after the roots were taken back is refused.
  try {
    get_json(second.url() + "/v.json");
    ADD_FAILURE() << "a certificate was accepted after its root was taken back";
  } catch (const cv::Error& e) {
    EXPECT_NE(e.text().find("certificate"), std::string::npos) << e.text();
  }
  EXPECT_EQ(second.total_requests(), 0u);
}

}  // namespace
}  // namespace cv::test
