/*
 * Renders strings, lists, errors, JSON and durations as text and keeps no state between calls. The
 * list forms and the JSON result pass their strings through quoted, so escaping is decided in one
 * place. That function repairs the input's UTF-8 before decoding it, then chooses between copying
 * and escaping code point by code point. Errors are laid out from their chain of messages, and
 * durations are worked out in integers alone.
 */
#include "core/print.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "platform/text.hpp"

namespace cv::print {

namespace {

// Decodes one UTF-8 sequence of valid text; advances `i`.
char32_t next_code_point(std::string_view s, size_t& i) {
  // The lead byte's high bits give the length, and nothing checks that the following bytes exist,
  // so the text must have been made valid first. Bytes C2 B5: C2 >> 5 is 6, so two bytes; (2 << 6)
  // | 0x35 gives U+00B5.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : 4;
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quoted(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::string out = "\"";
  size_t i = 0;
  while (i < valid.size()) {
    const size_t start = i;
    const char32_t c = next_code_point(valid, i);
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (printable(c)) {
      // Copies the original bytes from start up to the advanced i, so nothing has to be encoded
      // again.
      out.append(valid, start, i - start);
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
  }
  out += '"';
  return out;
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += print::quoted(items[i]);
  }
  return out + "]";
}

std::string pair_list(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    // Appended piece by piece: g++ 12 misreads `"(" + std::string&&` as an overflow in
    // optimised builds.
    out += '(';
    out += print::quoted(pairs[i].first);
    out += ", ";
    out += print::quoted(pairs[i].second);
    out += ')';
  }
  return out + "]";
}

std::string conflict_list(const std::vector<ConflictFields>& conflicts) {
  // Without this an empty list would come out as an opening bracket, a line break and a closing
  // bracket.
  if (conflicts.empty()) return "[]";
  std::string out = "[\n";
  for (const auto& c : conflicts) {
    out += "    Conflict {\n";
    out += "        declarer: " + print::quoted(c.declarer) + ",\n";
    out += "        target: " + print::quoted(c.target) + ",\n";
    out += "        kind: " + print::quoted(c.kind) + ",\n";
    out += "        text: " + print::quoted(c.text) + ",\n";
    out += "    },\n";
  }
  return out + "]";
}

std::string chain(const Error& e) { return e.text(); }

std::string report(const Error& e) {
  const auto& links = e.chain();
  // The chain must hold at least the message itself, since front() on an empty one is undefined.
  std::string out = links.front();
  if (links.size() < 2) return out;
  out += "\n\nCaused by:";
  if (links.size() == 2) return out + "\n    " + links[1];
  // Causes count from 0 although links[0] is the message; width 5 right-aligns the number, so the
  // colons stay in line up to large counts.
  for (size_t i = 1; i < links.size(); ++i) out += fmt::format("\n{:>5}: {}", i - 1, links[i]);
  return out;
}

// The JSON text is quoted as a string, so {"a":1} prints as Ok("{\"a\":1}").
std::string result(const Json& reply) { return "Ok(" + print::quoted(dump_compact(reply)) + ")"; }

std::string result(const Error& failure) { return "Err(" + report(failure) + ")"; }

std::string json_text(const std::optional<Json>& value) { return value ? dump_compact(*value) : "null"; }

std::string json_text(const std::optional<OrderedJson>& value) {
  return value ? dump_compact(*value) : "null";
}

std::string pretty_json(const Json& value) { return dump_pretty(value); }

std::string pretty_json(const OrderedJson& value) { return dump_pretty(value); }

std::string duration(std::chrono::nanoseconds d) {
  // A negative duration is clamped to zero and prints as 0ns.
  const uint64_t total = d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
  // Whole part, the rest as a fraction of `unit` nanoseconds, trailing zeros dropped.
  auto decimal = [](uint64_t whole, uint64_t rest, uint64_t unit, const char* suffix) {
    std::string out = std::to_string(whole);
    if (rest) {
      std::string frac;
      // One digit per power of ten, ending once nothing is left. For 850250000 ns the rest is
      // 250000 of 1000000: digits 2 and 5, giving 850.25ms. Zeros in front are kept, so 1050000000
      // ns gives 1.05s.
      for (uint64_t div = unit / 10; div && rest; div /= 10) {
        frac += static_cast<char>('0' + rest / div);
        rest %= div;
      }
      out += "." + frac;
    }
    return out + suffix;
  };
  constexpr uint64_t kSec = 1'000'000'000, kMs = 1'000'000, kUs = 1'000;
  // The largest unit that fits wins, and nothing is rounded: 999999 ns stays 999.999µs.
  if (total >= kSec) return decimal(total / kSec, total % kSec, kSec, "s");
  if (total >= kMs) return decimal(total / kMs, total % kMs, kMs, "ms");
  if (total >= kUs) return decimal(total / kUs, total % kUs, kUs, "\u00b5s");
  return decimal(total, 0, 1, "ns");
}

}  // namespace cv::print
