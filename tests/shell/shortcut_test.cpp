// Global shortcut texts and the page permission rules.
#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "shell/global_shortcut.hpp"
#include "shell/shell.hpp"
#include "support/test_support.hpp"

namespace cv::shell {
namespace {

// X11's modifier masks (X.h is left out: its macros clash with the test framework).
constexpr unsigned ShiftMask = 1u << 0, ControlMask = 1u << 2, Mod1Mask = 1u << 3, Mod4Mask = 1u << 6;

TEST(Accelerator, Parses) {
  struct Case {
    const char* text;
    unsigned mods;
    const char* key;
  };
  for (auto c :
       {Case{"F8", 0, "F8"}, Case{"f10", 0, "F10"}, Case{"Ctrl+Shift+K", ControlMask | ShiftMask, "k"},
        Case{"CommandOrControl+Alt+Space", ControlMask | Mod1Mask, "space"},
        Case{"Super+PageDown", Mod4Mask, "Next"}, Case{"Ctrl++", ControlMask, "plus"}}) {
    auto a = parse_accelerator(c.text);
    EXPECT_EQ(a.modifiers, c.mods) << c.text;
    EXPECT_EQ(a.key, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Hyper+K"}) EXPECT_THROW(parse_accelerator(bad), Error) << bad;
}

// Grabbed on the root window, a bare key that types or moves focus would reach no other program.
TEST(Accelerator, AKeyThatTypesOrMovesFocusNeedsAModifier) {
  for (const char* bare : {"a", "Z", "enter", "Return", "space", "tab", "backspace", "esc", "up", "left", "1",
                           ",", "minus", "delete", "home", "pagedown", "KP_Enter", "F0", "F36"})
    EXPECT_TRUE(needs_a_modifier(parse_accelerator(bare))) << bare;
  for (const char* fine : {"F8", "f1", "F12", "F35", "Pause", "insert", "PrintScreen", "Print", "Scroll_Lock",
                           "Ctrl+A", "Shift+Space", "Alt+Enter", "Super+Tab", "Ctrl+Shift+1"})
    EXPECT_FALSE(needs_a_modifier(parse_accelerator(fine))) << fine;
  // Refused before any display is asked for a grab.
  GlobalShortcuts grabs(nullptr);
  EXPECT_EQ(test::error_text([&] { grabs.add("enter"); }),
            "shortcut enter needs Ctrl, Alt, Shift or Super: its key types text or moves focus");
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
