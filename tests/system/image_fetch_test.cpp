#include "system/image_fetch.hpp"

#include <gtest/gtest.h>

#include "auth/offline_skin.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

using test::FakeResponse;

class ImageFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(home_.data_dir() / "skins/steve.v2.png", std::string("\x89PNG\r\n\0skin", 11));
  }

  test::IsolatedHome home_;
  test::FakeServer server_;
  test::EndpointOverride site_{"SITE", server_.url()};
};

TEST_F(ImageFetch, LocalSkinIsAnsweredWithoutARequest) {
  const std::string url = server_.url() + "/u/skins/steve.v2.png";
  EXPECT_EQ(auth::local_skin_for_url(url), home_.data_dir() / "skins/steve.v2.png");
  EXPECT_EQ(fetch_image(url),
            "data:image/png;base64," + hash::base64_encode(std::string("\x89PNG\r\n\0skin", 11)));
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_F(ImageFetch, LocalSkinAddresses) {
  std::filesystem::create_directories(home_.data_dir() / "skins/dir.png");
  test::write_text(home_.data_dir() / "skins/.hidden", "x");
  const std::string base = server_.url() + "/u/skins/";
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

TEST_F(ImageFetch, BodiesComeBackWhateverTheStatus) {
  const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
  FakeResponse ok;
  ok.body = jpeg;
  ok.content_type = "image/jpeg";
  server_.serve("GET", "/art/pic.jpg", ok);
  FakeResponse missing;
  missing.status = 404;
  missing.body = "<html>Not here</html>";
  missing.content_type = "text/html";
  server_.serve("GET", "/missing", missing);
  FakeResponse empty;
  empty.body = "";
  server_.serve("GET", "/empty", empty);

  EXPECT_EQ(fetch_image(server_.url() + "/art/pic.jpg"),
            "data:image/png;base64," + hash::base64_encode(jpeg));
  EXPECT_EQ(fetch_image(server_.url() + "/missing"),
            "data:image/png;base64," + hash::base64_encode("<html>Not here</html>"));
  EXPECT_EQ(fetch_image(server_.url() + "/empty"), "data:image/png;base64,");
}

TEST_F(ImageFetch, RefusedAddressesAndOversizedBodies) {
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "javascript:alert(1)", ""}) {
    try {
      fetch_image(url);
      ADD_FAILURE() << url;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "fetch " + url + ": only http and https addresses are fetched");
    }
  }
  FakeResponse huge;
  huge.body.assign(kMaxImageBytes + 1, 'x');
  server_.serve("GET", "/huge", huge);
  try {
    fetch_image(server_.url() + "/huge");
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("response body too large"), std::string::npos) << e.text();
  }
}

}  // namespace
}  // namespace cv::system
