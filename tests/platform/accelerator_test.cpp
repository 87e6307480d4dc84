// Shortcut texts: modifiers, key names and which keys may be grabbed with which modifiers.
#include "platform/accelerator.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace cv {
namespace {

constexpr unsigned Shift = kShiftModifier, Ctrl = kControlModifier, Alt = kAltModifier,
                   Super = kSuperModifier;

TEST(Accelerator, Parses) {
  struct Case {
    const char* text;
    unsigned mods;
    const char* key;
  };
  for (auto c :
       {Case{"F8", 0, "F8"}, Case{"f10", 0, "F10"}, Case{"Ctrl+Shift+K", Ctrl | Shift, "k"},
        Case{"CommandOrControl+Alt+Space", Ctrl | Alt, "space"}, Case{"Super+PageDown", Super, "Next"},
        Case{"Ctrl++", Ctrl, "plus"}, Case{"Ctrl+KP_Enter", Ctrl, "KP_Enter"}}) {
    auto a = parse_accelerator(c.text);
    EXPECT_EQ(a.modifiers, c.mods) << c.text;
    EXPECT_EQ(a.key, c.key) << c.text;
  }
  for (const char* bad : {"", "Ctrl+", "Hyper+K"}) EXPECT_THROW(parse_accelerator(bad), Error) << bad;
}

// The page's capture stores key codes with "Key" and "Digit" cut off; each is grabbed under its
// X11 keysym name.
TEST(Accelerator, ThePagesKeyCodesNameX11Keys) {
  struct Case {
    const char* code;
    const char* keysym;
  } cases[] = {
      {"A", "a"},
      {"7", "7"},
      {"F24", "F24"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"Enter", "Return"},
      {"Backspace", "BackSpace"},
      {"PageUp", "Prior"},
      {"PrintScreen", "Print"},
      {"ScrollLock", "Scroll_Lock"},
      {"Minus", "minus"},
      {"Equal", "equal"},
      {"BracketLeft", "bracketleft"},
      {"BracketRight", "bracketright"},
      {"Semicolon", "semicolon"},
      {"Quote", "apostrophe"},
      {"Backquote", "grave"},
      {"Backslash", "backslash"},
      {"Comma", "comma"},
      {"Period", "period"},
      {"Slash", "slash"},
      {"Numpad0", "KP_0"},
      {"Numpad1", "KP_1"},
      {"Numpad9", "KP_9"},
      {"NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "KP_Decimal"},
      {"NumpadEnter", "KP_Enter"},
  };
  for (const auto& c : cases) {
    const auto a = parse_accelerator(std::string("Ctrl+Alt+") + c.code);
    EXPECT_EQ(a.key, c.keysym) << c.code;
    EXPECT_EQ(a.modifiers, Ctrl | Alt) << c.code;
  }
}

// Grabbed on the root window, a key that types or moves focus would reach no other program; with
// Shift alone it is still a typed character ("A", "!") or backward focus (Shift+Tab).
TEST(Accelerator, AKeyThatTypesOrMovesFocusNeedsCtrlAltOrSuper) {
  for (const char* refused :
       {"a",           "Z",         "enter",       "Return",        "space",      "tab",
        "backspace",   "esc",       "up",          "left",          "1",          ",",
        "minus",       "delete",    "home",        "pagedown",      "KP_Enter",   "F0",
        "F36",         "Numpad1",   "BracketLeft", "ArrowUp",       "Shift+A",    "Shift+1",
        "Shift+Space", "Shift+Tab", "Shift+Enter", "Shift+Numpad1", "Shift+Quote"})
    EXPECT_TRUE(needs_a_modifier(parse_accelerator(refused))) << refused;
  for (const char* fine :
       {"F8",          "f1",        "F12",         "F35",          "Pause",           "insert",
        "PrintScreen", "Print",     "Scroll_Lock", "ScrollLock",   "Shift+F8",        "Shift+Pause",
        "Ctrl+A",      "Alt+Enter", "Super+Tab",   "Ctrl+Shift+1", "Shift+Alt+Space", "Ctrl+ArrowUp",
        "Alt+Numpad1", "Ctrl+F36"})
    EXPECT_FALSE(needs_a_modifier(parse_accelerator(fine))) << fine;
}

}  // namespace
}  // namespace cv
