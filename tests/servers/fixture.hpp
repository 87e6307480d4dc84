/*
 * Gives server tests a sandbox set to English, so expected error texts don't depend on the default
 * language.
 */
#pragma once
#include <string>

#include "settings/settings.hpp"
#include "support/sandbox.hpp"

namespace cv::test {

class ServersTest : public Sandbox {
 protected:
  ServersTest() { use_language("en"); }
  static void use_language(const std::string& language) {
    Settings s = current_settings();
    s.language = language;
    store_settings(s);
  }
};

}  // namespace cv::test
