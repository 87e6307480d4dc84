/*
 * Checks that fetch_image turns an address into a data URL, and which addresses and answers it
 * refuses. Two fake servers play different parts: server_ stands behind the SITE override and so
 * counts as the user's own service, while host_ acts as a public picture host through a loopback
 * exemption for its port. Skin addresses of the site are answered from the data directory, and
 * other addresses lead to a request whose target, redirects included, must be public. Failures are
 * compared by their text, and request counts show whether a server was contacted at all.
 */
#include "system/image_fetch.hpp"

#include <gtest/gtest.h>

#include "auth/offline_skin.hpp"
#include "net/address.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

using test::FakeResponse;

// The PNG signature and the start of the first chunk, 8 + 4 + 4 = 16 bytes. The length is given
// because a plain literal would end at the first zero byte, after 8 bytes.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The fake `host` plays a public picture host: of everything on the loopback, only its port may
// be reached by a public-only request.
class LoopbackHost {
 public:
  explicit LoopbackHost(int port) { net::allow_loopback_port_for_tests(uint16_t(port)); }
  // The exemption lives outside this object, so it has to be withdrawn here or it would still hold
  // in later tests.
  ~LoopbackHost() { net::allow_loopback_port_for_tests(std::nullopt); }
};

// The label is image/png whatever the bytes are; the JPEG, GIF and WebP cases below expect it as
// well.
std::string data_url(const std::string& bytes) {
  return "data:image/png;base64," + hash::base64_encode(bytes);
}

class ImageFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Eleven bytes with a zero in the middle, so a reader that stopped at the zero would return a
    // shorter picture and fail the comparison.
    test::write_text(home_.data_dir() / "skins/steve.v2.png", std::string("\x89PNG\r\n\0skin", 11));
  }

  test::IsolatedHome home_;
  test::NoProxyEnv no_proxy_;
  test::FakeServer server_;
  // The order of these members matters: the override needs the address of server_ and the
  // exemption needs the port of host_. Destruction runs backwards, so the exemption ends before
  // host_ does.
  test::EndpointOverride site_{"SITE", server_.url()};
  test::FakeServer host_;  // a picture host anywhere on the web
  LoopbackHost host_allowed_{host_.port()};
};

TEST_F(ImageFetch, LocalSkinIsAnsweredWithoutARequest) {
  const std::string url = server_.url() + "/u/skins/steve.v2.png";
  EXPECT_EQ(auth::local_skin_for_url(url), home_.data_dir() / "skins/steve.v2.png");
  EXPECT_EQ(fetch_image(url), data_url(std::string("\x89PNG\r\n\0skin", 11)));
  // Zero requests show that the picture came from the disk, although the address names a running
  // server.
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_F(ImageFetch, LocalSkinAddresses) {
  std::filesystem::create_directories(home_.data_dir() / "skins/dir.png");
  test::write_text(home_.data_dir() / "skins/.hidden", "x");
  const std::string base = server_.url() + "/u/skins/";
  // Addresses that must not map to a local file. The skin steve.v2.png does exist, so the entries
  // with a parent segment, a query, another port or no /u are turned down for their form and not
  // for lack of a file. The directory dir.png exists too but is no regular file.
  const std::vector<std::string> not_local = {
      base + "missing.png",
      base + ".hidden",
      base + "../skins/steve.v2.png",
      base + "dir.png",
      base + "steve.v2.png?x=1",
      base,
      base + "a_b.png",
      "http://127.0.0.1:1/u/skins/steve.v2.png",
      server_.url() + "/skins/steve.v2.png",
  };
  for (const auto& url : not_local) EXPECT_EQ(auth::local_skin_for_url(url), std::nullopt) << url;
}

TEST_F(ImageFetch, PicturesComeBackAsDataUrls) {
  const std::vector<std::string> pictures = {
      kPng,
      std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11),
      "GIF89a\x01\0\x01\0",
      "GIF87a\x01\0\x01\0",
      std::string("RIFF\x24\0\0\0WEBPVP8 ", 16),
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    // The declared type says nothing useful, so the picture has to be recognised by its leading
    // bytes.
    host_.serve("GET", "/p" + std::to_string(i), {.body = pictures[i], .content_type = "image/x-any"});
    EXPECT_EQ(fetch_image(host_.url() + "/p" + std::to_string(i)), data_url(pictures[i])) << i;
  }
  // A redirect on the public host is followed.
  host_.serve("GET", "/moved", {.status = 302, .headers = {{"Location", "/p0"}}});
  // The Location is relative and resolves to /p0 on the same host, which the loop has registered
  // with kPng.
  EXPECT_EQ(fetch_image(host_.url() + "/moved"), data_url(kPng));
  // An address of a service the user pointed elsewhere is theirs, wherever it is.
  server_.serve("GET", "/art/pic.png", {.body = kPng, .content_type = "image/png"});
  // The port of server_ has no loopback exemption; the request is allowed because SITE points
  // there. The path is not a skin address, so it is really fetched.
  EXPECT_EQ(fetch_image(server_.url() + "/art/pic.png"), data_url(kPng));
}

TEST_F(ImageFetch, AnswersThatAreNoPictureAreRefused) {
  struct Case {
    std::string path;
    FakeResponse answer;
    std::string why;
  };
  // The status is judged before the body: /broken carries a good PNG and still reports its 500.
  // With status 200 the bytes decide, so HTML declared as image/png is refused, and so is a PNG
  // signature cut off after four bytes.
  const std::vector<Case> cases = {
      {"/missing",
       {.status = 404, .body = "<html>Not here</html>", .content_type = "text/html"},
       "404 Not Found"},
      {"/broken", {.status = 500, .body = kPng, .content_type = "image/png"}, "500 Internal Server Error"},
      {"/not-modified", {.status = 304, .body = ""}, "304 Not Modified"},
      {"/page",
       {.body = "<html><img src=x></html>", .content_type = "image/png"},
       "the answer is not a picture"},
      {"/empty", {.body = "", .content_type = "image/png"}, "the answer is not a picture"},
      {"/svg",
       {.body = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"/>",
        .content_type = "image/svg+xml"},
       "the answer is not a picture"},
      {"/short-png", {.body = "\x89PNG", .content_type = "image/png"}, "the answer is not a picture"},
  };
  for (const auto& c : cases) {
    host_.serve("GET", c.path, c.answer);
    const std::string url = host_.url() + c.path;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and the message may go on after the reason.
    EXPECT_EQ(test::error_text([&] { fetch_image(url); }).rfind("fetch " + url + ": " + c.why, 0), 0u)
        << test::error_text([&] { fetch_image(url); });
  }
}

TEST_F(ImageFetch, LocalAndPrivateAddressesAreRefused) {
  test::FakeServer local;  // a service of this machine, not the picture host
  local.serve("GET", "/a.png", {.body = kPng, .content_type = "image/png"});
  const std::string port = std::to_string(local.port());
  // These three start at the permitted host, so the refusal has to come from checking the redirect
  // target and not just the first address.
  host_.serve("GET", "/to-local", {.status = 302, .headers = {{"Location", local.url() + "/a.png"}}});
  host_.serve("GET", "/to-v6-loopback",
              {.status = 301, .headers = {{"Location", "http://[::1]:" + port + "/a.png"}}});
  host_.serve("GET", "/to-private", {.status = 307, .headers = {{"Location", "http://10.0.0.1/a.png"}}});

  struct Case {
    std::string url;
    std::string address;  // the address refused; empty: either of localhost's
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/a.png", "127.0.0.1"},
      {"http://127.1.2.3:" + port + "/a.png", "127.1.2.3"},
      {"http://localhost:" + port + "/a.png", ""},
      {"http://0.0.0.0:" + port + "/a.png", "0.0.0.0"},
      {"http://10.0.0.1/a.png", "10.0.0.1"},
      {"http://172.16.0.1/a.png", "172.16.0.1"},
      {"http://172.31.255.254/a.png", "172.31.255.254"},
      {"http://192.168.1.1/a.png", "192.168.1.1"},
      {"https://169.254.169.254/latest/meta-data", "169.254.169.254"},
      {"http://[::1]:" + port + "/a.png", "::1"},
      {"http://[::]:" + port + "/a.png", "::"},
      {"http://[fc00::1]/a.png", "fc00::1"},
      {"http://[fd12:3456::1]/a.png", "fd12:3456::1"},
      {"http://[fe80::1]/a.png", "fe80::1"},
      {"http://[::ffff:127.0.0.1]:" + port + "/a.png", "::ffff:127.0.0.1"},
      {"http://2130706433:" + port + "/a.png", "127.0.0.1"},
      {host_.url() + "/to-local", "127.0.0.1"},
      {host_.url() + "/to-v6-loopback", "::1"},
      {host_.url() + "/to-private", "10.0.0.1"},
  };
  for (const auto& c : cases) {
    const std::string text = test::error_text([&] { fetch_image(c.url); });
    const std::string want =
        c.address.empty() ? std::string() : "refused to connect to " + c.address + ": not a public address";
    // The message opens with the address that was asked for, even when a redirect target was the
    // one refused.
    EXPECT_EQ(text.rfind("fetch " + c.url + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(want.empty() ? ": not a public address" : want), std::string::npos) << text;
  }
  // The server was listening all along, so a count of zero shows that the refusal comes before any
  // request is sent.
  EXPECT_EQ(local.total_requests(), 0u);

  // The whole message is compared here. An empty address gives "fetch : only http and https
  // addresses are fetched".
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "javascript:alert(1)", ""}) {
    EXPECT_EQ(test::error_text([&] { fetch_image(url); }),
              "fetch " + url + ": only http and https addresses are fetched");
  }
}

TEST_F(ImageFetch, ThroughAProxyTheAddressesAreResolvedHere) {
  test::FakeServer proxy;
  // The empty prefix catches every target. A proxy receives the full address as its target, so one
  // known picture is answered and everything else is redirected to a private address.
  proxy.route_prefix("GET", "", [](const test::FakeRequest& r) {
    if (r.target == "http://192.0.2.10/skin.png")
      return FakeResponse{.body = kPng, .content_type = "image/png"};
    return FakeResponse{.status = 302, .headers = {{"Location", "http://192.168.0.7/skin.png"}}};
  });
  test::ScopedEnv env("http_proxy", proxy.url());
  // Not for page-given addresses (documentation addresses: a request that went straight would go nowhere).
  test::ScopedEnv bypass("no_proxy", "192.0.2.10,198.51.100.7");

  EXPECT_EQ(fetch_image("http://192.0.2.10/skin.png"), data_url(kPng));
  EXPECT_EQ(test::error_text([] { fetch_image("http://198.51.100.7/moved.png"); }),
            "fetch http://198.51.100.7/moved.png: refused to connect to 192.168.0.7: not a public address");
  EXPECT_EQ(proxy.total_requests(), 2u);
  EXPECT_EQ(test::error_text([] { fetch_image("http://10.1.2.3/skin.png"); }),
            "fetch http://10.1.2.3/skin.png: refused to connect to 10.1.2.3: not a public address");
  // Still two: a private address given directly is not handed to the proxy either.
  EXPECT_EQ(proxy.total_requests(), 2u);
}

TEST_F(ImageFetch, OversizedBodiesAreRefused) {
  FakeResponse huge;
  huge.body = kPng;
  // One byte over the limit, behind a valid PNG start, so that only the size can be the reason for
  // the refusal.
  huge.body.resize(kMaxImageBytes + 1, 'x');
  host_.serve("GET", "/huge", huge);
  EXPECT_NE(test::error_text([&] { fetch_image(host_.url() + "/huge"); }).find("response body too large"),
            std::string::npos);
}

}  // namespace
}  // namespace cv::system
