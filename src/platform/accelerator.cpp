/*
 * Turns a shortcut text into modifier bits and an X11 keysym name, and decides whether such a
 * shortcut may stand alone. parse_accelerator cuts the text at "+", reads the parts before the
 * last as modifiers and passes the last to keysym_name. needs_a_modifier compares exact keysym
 * spellings, so it expects a parsed Accelerator and not the raw key text.
 */
#include "platform/accelerator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/error.hpp"

namespace cv {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Key names (the page's key codes among them, compared in lower case) to X11 keysym names.
std::string keysym_name(std::string_view key) {
  static const std::pair<const char*, const char*> names[] = {
      {"space", "space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"esc", "Escape"},
      {"escape", "Escape"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
      {"arrowup", "Up"},
      {"arrowdown", "Down"},
      {"arrowleft", "Left"},
      {"arrowright", "Right"},
      {"printscreen", "Print"},
      {"print", "Print"},
      {"pause", "Pause"},
      {"scrolllock", "Scroll_Lock"},
      {"minus", "minus"},
      {"equal", "equal"},
      {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"},
      {"semicolon", "semicolon"},
      {"quote", "apostrophe"},
      {"backquote", "grave"},
      {"backslash", "backslash"},
      {"comma", "comma"},
      {"period", "period"},
      {"slash", "slash"},
      {"numpadadd", "KP_Add"},
      {"numpadsubtract", "KP_Subtract"},
      {"numpadmultiply", "KP_Multiply"},
      {"numpaddivide", "KP_Divide"},
      {"numpaddecimal", "KP_Decimal"},
      {"numpadenter", "KP_Enter"},
  };
  // The table is searched in lower case, but `key` is kept for the last return: keysym names are
  // case-sensitive, so an unlisted name must pass through as written.
  auto l = lower(key);
  for (const auto& [from, to] : names) {
    if (l == from) return to;
  }
  if (key.size() == 1) return lower(key);  // letters and digits
  // "Numpad1" becomes "KP_1"; longer names such as "numpadadd" were already found in the table.
  if (l.size() == 7 && l.starts_with("numpad") && all_digits(l.substr(6))) return "KP_" + l.substr(6);
  // "f8" becomes "F8". A lone "f" was returned above as a letter, and the empty key that l[0]
  // could not take is refused by parse_accelerator.
  if (l[0] == 'f' && l.size() <= 3 && all_digits(std::string_view(l).substr(1))) {
    l[0] = 'F';
    return l;
  }
  return std::string(key);
}

}  // namespace

Accelerator parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    auto plus = text.find('+', start);
    auto piece = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // A trailing "+" names the plus key itself ("Ctrl++").
    if (piece.empty() && plus != std::string_view::npos && plus + 1 == text.size()) piece = "plus";
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    parts.emplace_back(piece);
    // A text ending in a single "+" still gets an empty last part: "Ctrl+" gives "Ctrl" and "",
    // which is refused below as having no key.
    if (plus == std::string_view::npos) break;
    start = plus + 1;
    // After "Ctrl++" `start` equals the text's length, so another pass would add an empty part
    // behind "plus" and the shortcut would be refused.
    if (parts.back() == "plus") break;
  }
  if (parts.empty() || parts.back().empty()) throw Error(fmt::format("shortcut {} has no key", text));
  // Stops before the last part, which is the key. For "Ctrl+Shift+K" the bits are 4 | 1 = 5 and
  // the key becomes "k"; naming a modifier twice changes nothing.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "commandorcontrol" || m == "cmdorctrl") {
      acc.modifiers |= kControlModifier;
    } else if (m == "shift") {
      acc.modifiers |= kShiftModifier;
    } else if (m == "alt" || m == "option") {
      acc.modifiers |= kAltModifier;
    } else if (m == "super" || m == "meta" || m == "cmd" || m == "command" || m == "win") {
      acc.modifiers |= kSuperModifier;
    } else {
      throw Error(fmt::format("shortcut {} has an unknown modifier {}", text, parts[i]));
    }
  }
  acc.key = keysym_name(parts.back());
  return acc;
}

bool needs_a_modifier(const Accelerator& acc) {
  const std::string& k = acc.key;
  if (k == "Pause" || k == "Insert" || k == "Print" || k == "Scroll_Lock") return false;
  // At most two digits get through, so std::stoi can't overflow. F1 to F35 may stand alone, while
  // "F0" and "F36" fall through to the modifier test.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F' && all_digits(std::string_view(k).substr(1))) {
    const int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 35) return false;
  }
  // Shift is left out of the mask on purpose: "Shift+K" still needs a modifier, "Ctrl+K" doesn't.
  return (acc.modifiers & (kControlModifier | kAltModifier | kSuperModifier)) == 0;
}

}  // namespace cv
