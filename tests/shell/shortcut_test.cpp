// The global shortcut's refusals and the page permission rules.
#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/shell.hpp"
#include "support/test_support.hpp"

namespace cv::shell {
namespace {

// Refused before any display is asked for a grab: a key that types text or moves focus, with no
// modifier or with Shift alone.
TEST(GlobalShortcuts, RefuseATypingKeyWithoutCtrlAltOrSuper) {
  GlobalShortcuts grabs(nullptr);
  for (const char* key : {"enter", "Shift+A"})
    EXPECT_EQ(test::error_text([&] { grabs.add(key); }),
              std::string("shortcut ") + key +
                  " needs Ctrl, Alt or Super (Shift may join them): its key types text or moves focus");
}

TEST(Permissions, GrantsPerWindowAndOpenerPatterns) {
  Permissions p;
  p.windows = {"main", "logs"};
  p.operations = {"window:minimize", "opener:open_url"};
  p.opener_urls = {"mailto:*", "https://*"};
  EXPECT_TRUE(p.allows("logs", "window:minimize"));
  EXPECT_FALSE(p.allows("overlay", "window:minimize"));
  EXPECT_FALSE(p.allows("main", "window:close"));
  EXPECT_TRUE(p.opener_allows("https://example.org/x"));
  EXPECT_TRUE(p.opener_allows("mailto:a@b"));
  EXPECT_FALSE(p.opener_allows("https://"));
  EXPECT_FALSE(p.opener_allows("http://example.org"));
  EXPECT_FALSE(p.opener_allows("javascript:alert(1)"));
}

}  // namespace
}  // namespace cv::shell
