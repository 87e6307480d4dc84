#pragma once
// Fixtures in layers, for any module's tests to stack.
//
//   Sandbox  a temporary home (settings.json, launcher.log, the data folder), the test clock
//            (starting at the real time, moving only when the code sleeps), recorded events,
//            the stand-in services, and endpoint overrides on demand.
//   Session  the sandbox with the fakes running on 127.0.0.1: the game vendor (versions,
//            libraries, assets) and the identity services (sign-in, profiles, skins).
//
//   class LaunchTest : public test::Session {};
//   TEST_F(LaunchTest, ...) { vendor.add_fixture_version("1.21.11.json"); ... events.named("progress") ... }
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::test {

class Sandbox : public ::testing::Test {
 protected:
  Sandbox();
  ~Sandbox() override;

  // Points CV_ENDPOINT_<name> of each service at `url` for the rest of the test.
  void point(const std::vector<std::string>& names, const std::string& url);

  IsolatedHome home;
  TestClock clock;
  RecordingEvents events;

 private:
  ScopedServices stand_ins_;
  std::vector<std::unique_ptr<EndpointOverride>> overrides_;
};

class Session : public Sandbox {
 protected:
  Session();

  // The services that sign-in, profiles and skins talk to, all on one fake server.
  inline static const std::vector<std::string> kIdentityEndpoints = {
      "MS_LOGIN", "XBL_AUTH", "XSTS_AUTH", "MC_SERVICES", "SESSION_SERVER", "MOJANG_API"};

  VendorMirror vendor;
  FakeServer identity;
};

}  // namespace cv::test
