#pragma once
// A sandbox whose social state starts signed out, with the page's language of the test's choice.
#include <string>

#include "settings/settings.hpp"
#include "social/state.hpp"
#include "support/sandbox.hpp"

namespace cv::test {

class SocialTest : public Sandbox {
 protected:
  SocialTest() { social::reset_social_state_for_tests(); }
  ~SocialTest() override { social::reset_social_state_for_tests(); }

  void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
  static uint64_t sign_in_as(const std::string& name, const std::string& uuid = "u-1",
                             const std::string& token = "tok-1") {
    return social::install_social_session({token, uuid, name});
  }
};

}  // namespace cv::test
