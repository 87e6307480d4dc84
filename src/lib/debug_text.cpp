/*
 * Builds quoted text for log lines by decoding one code point at a time and escaping quotes,
 * backslashes and control characters. The list and optional path forms reuse debug_quoted for
 * their items.
 */
#include "lib/debug_text.hpp"

#include <fmt/format.h>

#include "platform/text.hpp"

namespace cv {

std::string debug_quoted(std::string_view raw) {
  // The decoder below trusts lead bytes and reads continuation bytes without a bounds check, so it
  // needs valid UTF-8.
  std::string valid = text::to_valid_utf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size();) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c, len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1f, len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0f, len = 3;
    } else {
      cp = c & 0x07, len = 4;
    }
    // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xe9.
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3f);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
        } else {
          // Copies the original bytes, so nothing is encoded again.
          out.append(valid, i, len);
        }
    }
    i += len;
  }
  out += "\"";
  return out;
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(items[i]);
  }
  return out + "]";
}

std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
  return path ? "Some(" + debug_quoted(path->string()) + ")" : "None";
}

}  // namespace cv
