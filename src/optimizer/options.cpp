/*
 * Reads options.txt into an ordered list of raw key and value texts, writes such a list back, and
 * judges or describes single values. Reading and writing keep order, duplicates and empty lines,
 * so a caller can change one entry and leave the others as they were. The tests take the raw text
 * and answer false for anything they cannot read, so an unknown value is not taken for a heavy
 * one. The functions share no state and can be called in any order.
 */
#include "optimizer/options.hpp"

#include <charconv>
#include <optional>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::optimizer {

namespace {

// An optional sign and ASCII digits within 64 bits, after trimming Unicode white space.
std::optional<int64_t> read_integer(std::string_view value) {
  // "+7" gives 7, while "", "12.5" and "1e3" give nothing.
  std::string_view s = text::trim(value);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Checked before parsing because from_chars takes a minus itself: without this test "+-5" would
  // be read as -5.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Parsed with its sign so that the most negative value still fits. Built by appending: g++ 12
  // at -O3 takes `"-" + std::string` for an overflowing copy and warns.
  std::string signed_text;
  signed_text.reserve(s.size() + 1);
  if (negative) signed_text += '-';
  signed_text += s;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
  if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return std::nullopt;
  return v;
}

bool contains(std::string_view value, std::string_view word) {
  return value.find(word) != std::string_view::npos;
}

}  // namespace

OptionEntry split_option_line(std::string_view line) {
  // Only the first colon splits, so "a:b:c" gives key "a" and value "b:c".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {std::string(line), std::string()};
  return {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))};
}

OptionList read_options_txt(const std::filesystem::path& file) {
  std::string content;
  try {
    content = fs::read_file(file);
  } catch (const std::exception&) {
    // Callers get the same empty list for a missing, an unreadable and an empty file, so it proves
    // nothing about what is on disk.
    return {};
  }
  if (!text::is_valid_utf8(content)) return {};
  OptionList out;
  std::string_view rest = content;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    // Without a further LF the length is npos, which takes the whole rest as the last line.
    std::string_view line = rest.substr(0, nl);
    // Every carriage return that ends a line is part of its ending, LF or not: one kept in the
    // text would be written back as a CRLF that the next read drops.
    while (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(split_option_line(line));
    // A final LF adds no entry: "a\n" gives one entry, "a\n\n" gives "a" and an empty one.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::string write_options_txt(const OptionList& options) {
  std::string out;
  for (const auto& [key, value] : options) {
    out += key;
    // The colon also stays after a key ending in CR, which would otherwise end the line.
    if (!value.empty() || key.find(':') != std::string::npos || key.ends_with('\r')) {
      out += ':';
      out += value;
    }
    // Every entry gets its LF, so a last line that had none gains one.
    out += '\n';
  }
  return out;
}

std::vector<OptionEntry> option_change_pairs(const std::vector<std::string>& ids) {
  std::vector<OptionEntry> out;
  for (const std::string& id : ids) {
    if (!id.starts_with("opt:")) continue;
    const std::string_view rest = std::string_view(id).substr(4);
    // "opt:maxFps=260" gives (maxFps, 260); any later "=" stays in the value.
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)));
  }
  return out;
}

std::string describe_option_value(std::string_view key, std::string_view raw) {
  // Some values stand in quotes in the file; they are stripped so that "fast" reads the same with
  // or without them.
  std::string_view v = text::trim(raw);
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  const std::string value(v);
  if (key == "maxFps") return value == "260" ? tr("Neomezený", "Unlimited") : value + " FPS";
  // A value not listed falls through to the end and is shown as it stands.
  if (key == "particles") {
    if (value == "0") return tr("Všechny", "All");
    if (value == "1") return tr("Omezené", "Decreased");
  }
  // renderClouds comes up again below because its value may be true, false or a word.
  if (key == "enableVsync" || key == "entityShadows" || key == "renderClouds") {
    if (value == "true") return tr("Zapnuto", "On");
    if (value == "false") return tr("Vypnuto", "Off");
  }
  if (key == "renderClouds" && value == "fast") return tr("Rychlé", "Fast");
  if (key == "graphicsMode") {
    if (value == "0" || value == "fast") return tr("Rychlá", "Fast");
    if (value == "1" || value == "fancy") return tr("Pěkná", "Fancy");
    if (value == "2" || value == "fabulous") return tr("Úžasná", "Fabulous");
  }
  if (key == "renderDistance" || key == "simulationDistance")
    return value + (is_english() ? " chunks" : " chunků");
  return value;
}

// Unreadable text counts as 0. With n = 12, "24" exceeds and "12", already on target, does not.
bool exceeds(std::string_view value, int64_t n) { return read_integer(value).value_or(0) > n; }
// The level may be written as a number or as a name; the name is searched for because it can be
// quoted.
bool is_fabulous(std::string_view value) { return text::trim(value) == "2" || contains(value, "fabulous"); }
bool blend_above_two(std::string_view value) {
  const auto v = read_integer(value);
  return v && *v >= 3;
}
bool is_true(std::string_view value) { return text::trim(value) == "true"; }
bool fps_capped(std::string_view value) {
  const auto v = read_integer(value);
  // "60" is a cap worth lifting; 0 and anything from 240 up are left alone.
  return v && *v >= 1 && *v <= 239;
}
bool is_zero(std::string_view value) { return text::trim(value) == "0"; }
// Unlike is_true, this also finds true inside quotes.
bool contains_true(std::string_view value) { return contains(value, "true"); }
bool is_fancy(std::string_view value) { return text::trim(value) == "1" || contains(value, "fancy"); }

}  // namespace cv::optimizer
