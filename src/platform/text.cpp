/*
 * Works on UTF-8 as bytes, with one strict decoder beneath trimming, splitting, checking and
 * repairing. Case mapping repairs its input first and then hands it to GLib, while the hex, ASCII
 * and percent-encoding helpers look at single bytes and need no valid text. Functions that return
 * a string_view, alone or in a vector, point into the caller's text, which must outlive the
 * result.
 */
#include "platform/text.hpp"

#include <glib.h>

namespace cv::text {

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes one UTF-8 sequence at `s[i]`. Returns its length, or 0 when invalid; `bad` then gets the
// length of the maximal invalid subpart (at least 1) so that it becomes one replacement character.
size_t decode(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c0 = b(0);
  bad = 1;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    cp = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    cp = c0 & 0x0F;
    // The second byte carries the extra limits: after E0 and F0 a lower one would be overlong,
    // after ED a higher one would be a surrogate, and after F4 it would pass U+10FFFF.
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    cp = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      // The k bytes so far were a good start, so they count as one error: E2 82 at the end of the
      // text gives bad = 2.
      bad = k;
      return 0;
    }
    unsigned char ck = b(k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (ck < l || ck > h) {
      bad = k;
      return 0;
    }
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (ck & 0x3F);
  }
  return len;
}

// Start of the last code point that ends at `end` (exclusive), or npos when it is not valid UTF-8.
size_t last_start(std::string_view s, size_t end) {
  size_t i = end;
  int back = 0;
  while (i > 0 && back < 4) {
    --i;
    ++back;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode(s, begin, cp, bad);
    if (n == 0 || !is_unicode_space(cp)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t st = last_start(s, end);
    char32_t cp;
    size_t bad;
    size_t n = decode(s, st, cp, bad);
    // The sequence must end exactly at `end`. For a space followed by a stray 0x80, last_start
    // steps back to the space, whose length 1 falls short, so trimming stops; this also keeps
    // `end` from passing below `begin`.
    if (n == 0 || st + n != end || !is_unicode_space(cp)) break;
    end = st;
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, piece = std::string_view::npos;
  while (i < s.size()) {
    char32_t cp;
    size_t bad;
    size_t n = decode(s, i, cp, bad);
    bool space = n != 0 && is_unicode_space(cp);
    // Invalid bytes are not space: they stay inside the piece, and the step over them is at least
    // 1.
    if (n == 0) n = bad;
    if (space) {
      if (piece != std::string_view::npos) out.push_back(s.substr(piece, i - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = i;
    }
    i += n;
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t bad;
    size_t n = decode(s, i, cp, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t bad;
    size_t n = decode(s, i, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// GLib stops at NUL bytes, so each NUL-free piece is mapped on its own.
template <class F>
std::string map_case(std::string_view in, F fn) {
  // GLib's case functions expect valid UTF-8, so invalid bytes come out as U+FFFD.
  std::string valid = to_valid_utf8(in);
  std::string out;
  size_t start = 0;
  while (start <= valid.size()) {
    size_t end = valid.find('\0', start);
    if (end == std::string::npos) end = valid.size();
    if (end > start) {
      // The result is a new string that may differ in length ("ß" becomes "SS") and follow the
      // current locale.
      gchar* mapped = fn(valid.data() + start, gssize(end - start));
      out += mapped;
      g_free(mapped);
    }
    // NULs are put back where they stood: "a\0b" upper-cased is "A\0B".
    if (end < valid.size()) out += '\0';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view s) { return map_case(s, g_utf8_strup); }
std::string to_lower(std::string_view s) { return map_case(s, g_utf8_strdown); }

std::string hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    // Bytes outside A-Z, non-ASCII ones included, must match exactly.
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  const auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  // A sequence is at most four bytes: its lead lies at most three back from a byte inside it.
  size_t lead = max_bytes;
  while (lead > 0 && max_bytes - lead < 3 && continuation(lead)) --lead;
  // With "a€" (61 E2 82 AC) and max_bytes 3, `lead` moves from 3 back to 1, a lead byte, so only
  // "a" is kept; with 1 the cut already falls before E2 and stands.
  const bool inside = lead < max_bytes && static_cast<unsigned char>(s[lead]) >= 0xC0;
  return s.substr(0, inside ? lead : max_bytes);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a shorter `s`.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string percent_encode(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that c >> 4 stays a valid index for non-ASCII bytes: "é" becomes "%C3%A9".
  for (unsigned char c : s) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' ||
                       keep.find(char(c)) != std::string_view::npos;
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string path_segment(std::string_view s) { return percent_encode(s, "!$&'()*+,;=:@"); }

std::string form_component(std::string_view s) { return percent_encode(s); }

}  // namespace cv::text
