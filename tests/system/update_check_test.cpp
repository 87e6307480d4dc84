/*
 * Runs the manual update check against a fake HTTP server that hands out the manifest, and the
 * install-kind probe against a temporary directory tree. The fixture points the SITE endpoint at
 * that server and captures log lines, so a test serves a manifest, runs the check and compares the
 * JSON answer, the captured lines or the thrown error. The expected results assume a running
 * version of 0.9.0 and change when that does.
 */
#include "system/update_check.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/commands.hpp"
#include "logger/log.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

using test::FakeResponse;

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_capture([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  // The capture holds this fixture's address, so it has to go before the fixture does.
  void TearDown() override { log::set_capture(nullptr); }

  void serve_manifest(const std::string& body, int status = 200) {
    FakeResponse r;
    r.status = status;
    r.body = body;
    server_.serve("GET", "/latest.json", r);
  }
  std::vector<std::string> lines_with(const std::string& needle) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  test::IsolatedHome home_;
  test::FakeServer server_;
  // Has to stay below server_: members are built in declaration order, and this one asks the
  // server for its URL.
  test::EndpointOverride site_{"SITE", server_.url()};
  test::ScopedEnv appimage_{"APPIMAGE", std::nullopt};
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(UpdateCheck, NewerVersionsOnly) {
  struct Case {
    std::string manifest;
    bool newer;
  };
  // Against 0.9.0, the suffix in "0.9.0-1" counts as newer while "0.9.0-beta" does not, and "1.0"
  // needs no third part. A version that is not a string, or a manifest that is not an object,
  // gives null instead of an error.
  const std::vector<Case> cases = {
      {R"({"version":"0.9.0","notes":"same"})", false},
      {R"({"version":"v0.9.1"})", true},
      {R"({"version":"0.9.0-1"})", true},
      {R"({"version":"0.9.0-beta"})", false},
      {R"({"version":" 0.9.1"})", false},  // a leading space is never newer
      {R"({"version":"1.0"})", true},
      {R"({"version":9})", false},
      {R"(["1.0.0"])", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest);
    const OrderedJson answer = check_update_manual();
    if (!c.newer) {
      EXPECT_TRUE(answer.is_null()) << c.manifest;
      continue;
    }
    ASSERT_TRUE(answer.is_object()) << c.manifest;
    // The version comes back as the manifest spells it, so "v0.9.1" keeps its v.
    EXPECT_EQ(answer["version"], parse_json(c.manifest)["version"]) << c.manifest;
  }
  EXPECT_EQ(server_.count("/latest.json"), cases.size());  // no cache between checks
}

TEST_F(UpdateCheck, AnswerRecordAndLogLines) {
  serve_manifest(R"({"version":"0.9.0"})");
  EXPECT_TRUE(check_update_manual().is_null());
  EXPECT_EQ(lines_with("update check: current 0.9.0, latest 0.9.0").size(), 1u);
  EXPECT_EQ(lines_with("DEBUG corvane_client_lib] update check (manual) -> " + server_.url() + "/latest.json")
                .size(),
            1u);

  serve_manifest(R"({"version":"v0.9.1","notes":"Faster start","extra":true})");
  OrderedJson answer = check_update_manual();
  // Compared as text, so member order counts; "extra" is dropped and url is the site root.
  EXPECT_EQ(dump_compact(answer), R"({"version":"v0.9.1","notes":"Faster start","url":")" + server_.url() +
                                      R"(/","kind":"other"})");

  serve_manifest(R"({"version":"2.0.0","notes":["not","text"]})");
  {
    test::ScopedEnv appimage("APPIMAGE", "");
    answer = check_update_manual();
  }
  EXPECT_EQ(answer["notes"], "");
  EXPECT_EQ(answer["kind"], "appimage");
}

TEST_F(UpdateCheck, UnreachableManifestIsAnError) {
  serve_manifest("<html>missing</html>", 404);
  try {
    check_update_manual();
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "GET " + server_.url() + "/latest.json -> 404 Not Found");
    // The command's answer is the same text as its one ERROR line.
    EXPECT_EQ(log_command_error(e), e.text());
    EXPECT_EQ(lines_with("ERROR corvane_client_lib] " + e.text()).size(), 1u);
  }
  // A body that is not JSON throws even with status 200, unlike valid JSON of the wrong shape,
  // which gives null.
  serve_manifest("not json");
  EXPECT_THROW(check_update_manual(), Error);
}

// Markers are added without removing earlier ones, so each new answer also shows precedence:
// appimage over deb, deb over arch. APPIMAGE only has to be set; an empty value counts.
TEST(InstallKind, DetectionOrder) {
  test::ScopedEnv unset("APPIMAGE", std::nullopt);
  test::TempDir root;
  EXPECT_EQ(install_kind(root.path()), "other");

  std::filesystem::create_directories(root / "var/lib/pacman/local/corvane-client");
  EXPECT_EQ(install_kind(root.path()), "other");  // the bare name is not a versioned package
  std::filesystem::create_directories(root / "var/lib/pacman/local/corvane-client-0.9.0-1");
  EXPECT_EQ(install_kind(root.path()), "arch");

  test::write_text(root / "var/lib/dpkg/info/corvane-client.list", "/usr/bin/corvane-client\n");
  EXPECT_EQ(install_kind(root.path()), "deb");

  test::ScopedEnv empty("APPIMAGE", "");
  EXPECT_EQ(install_kind(root.path()), "appimage");
}

}  // namespace
}  // namespace cv::system
