#pragma once
// Shortcut texts ("Ctrl+Shift+K", "Alt+F8", "F8"): what the shell grabs and what the clip hotkey
// may be. Plain strings, so the clip code checks a hotkey without the windowing shell.
#include <string>
#include <string_view>

namespace cv {

// Modifier bits with the values of X11's masks, so the shell grabs with them unchanged.
inline constexpr unsigned kShiftModifier = 1u << 0;
inline constexpr unsigned kControlModifier = 1u << 2;
inline constexpr unsigned kAltModifier = 1u << 3;
inline constexpr unsigned kSuperModifier = 1u << 6;

struct Accelerator {
  unsigned modifiers = 0;  // k*Modifier bits
  std::string key;         // X11 keysym name
};

// Modifier names and one key name joined by "+". Key names are X11 keysym names or the page's key
// codes ("ArrowUp", "BracketLeft", "Numpad1", "ScrollLock", ...), which are mapped to keysym
// names. Throws cv::Error for an empty key or an unknown modifier.
Accelerator parse_accelerator(std::string_view text);

// True for a key that types text or moves focus (letters, digits, punctuation, the keypad, Enter,
// Space, Tab, Backspace, Escape, arrows, ...) held without Ctrl, Alt or Super: grabbed on the root
// window, no other program would receive it, and Shift alone only turns it into another typed
// character or backward focus. F-keys, Pause, Insert, Print and Scroll Lock may stand alone.
bool needs_a_modifier(const Accelerator& acc);

}  // namespace cv
