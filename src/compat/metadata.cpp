/*
 * Turns the text of fabric.mod.json into an id, a version and dependency rules, and decides
 * whether a version meets a rule's ranges. Reading goes from the jar entry through a UTF-8 check
 * and a lenient JSON parse to the rule lists; failures on the way come back as an empty optional.
 * Matching is separate: version_matches_any splits each requirement into terms and term_holds
 * judges them one by one against the parsed installed version.
 */
#include "compat/metadata.hpp"

#include <charconv>

#include "content/jar.hpp"
#include "core/version.hpp"
#include "platform/text.hpp"

namespace cv::compat {

namespace {

std::optional<Json> parse_lenient(std::string_view text) {
  try {
    return parse_json(text);
  } catch (const std::exception&) {
  }
  // Some mods ship raw line breaks and tabs inside strings; the loader reads them, so do we.
  std::string flat(text);
  // This also replaces the breaks between tokens, which is harmless since JSON treats them and
  // spaces alike there.
  for (char& c : flat)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  try {
    return parse_json(flat);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An unsigned decimal number with an optional leading "+", within 64 bits.
std::optional<uint64_t> plain_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow 64 bits; from_chars then reports an error and the piece counts
  // as no number.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_wildcard_piece(std::string_view p) { return p == "x" || p == "X" || p == "*"; }

// Missing places count as zero, so 1.2 and 1.2.0 compare equal in an exact term.
uint64_t component(const SortVersion& v, size_t i) { return i < v.numbers.size() ? v.numbers[i] : 0; }

// Judges one term. The two-character operators are tested before the one-character ones, or
// ">=1.2" would be taken as ">" followed by "=1.2".
bool term_holds(const SortVersion& installed, std::string_view term) {
  if (term == "*") return true;
  auto cmp = [&](size_t op_len) {
    return compare_versions(installed, parse_version_for_sort(term.substr(op_len)));
  };
  if (term.starts_with(">=")) return cmp(2) >= 0;
  if (term.starts_with("<=")) return cmp(2) <= 0;
  if (term.starts_with('<')) return cmp(1) < 0;
  if (term.starts_with('=')) return cmp(1) == 0;
  if (term.starts_with('>')) return cmp(1) > 0;
  // Both forms need at least the wanted version and the same first number; a tilde also compares
  // the second. So ^1.2.3 takes 1.9.0 but not 2.0.0, and ~1.2.3 takes 1.2.9 but not 1.3.0.
  if (term.starts_with('^') || term.starts_with('~')) {
    const SortVersion want = parse_version_for_sort(term.substr(1));
    if (compare_versions(installed, want) < 0) return false;
    if (installed.numbers[0] != want.numbers[0]) return false;
    if (term.front() == '^') return true;
    const size_t a = installed.numbers.size(), b = want.numbers.size();
    if (a == 1 && b == 1) return true;
    return a >= 2 && b >= 2 && installed.numbers[1] == want.numbers[1];
  }
  if (term.find(".x") != std::string_view::npos || term.find(".X") != std::string_view::npos ||
      term.find(".*") != std::string_view::npos) {
    // Compares just the numbers before the wildcard: "1.20.x" yields 1 and 20, so 1.20.4 holds and
    // 1.21 fails at the second number. An installed version with fewer numbers than the term fails
    // too.
    WildcardNumbers numbers(term);
    size_t i = 0;
    while (auto n = numbers.next_version_number()) {
      if (i >= installed.numbers.size() || installed.numbers[i] != *n) return false;
      ++i;
    }
    return true;
  }
  const SortVersion exact = parse_version_for_sort(term);
  const size_t n = std::max(installed.numbers.size(), exact.numbers.size());
  for (size_t i = 0; i < n; ++i)
    if (component(installed, i) != component(exact, i)) return false;
  return installed.pre == exact.pre;
}

}  // namespace

// Each call takes the next piece from rest_. Pieces that are neither number nor wildcard are
// skipped, and a wildcard ends the sequence for good: "1.foo.3.x.5" gives 1, then 3, then nothing.
std::optional<uint64_t> WildcardNumbers::next_version_number() {
  while (!done_) {
    const size_t dot = rest_.find('.');
    const std::string_view piece = rest_.substr(0, dot);
    if (dot == std::string_view::npos) {
      done_ = true;
    } else {
      rest_.remove_prefix(dot + 1);
    }
    if (is_wildcard_piece(piece)) {
      done_ = true;
      return std::nullopt;
    }
    if (auto n = plain_number(piece)) return n;
  }
  return std::nullopt;
}

std::vector<std::string> json_string_list(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// A string becomes one range and an array a list of alternatives, with its non-string elements
// dropped. An empty array leaves no ranges, which version_matches_any never accepts.
std::vector<ModDependency> parse_mod_dependencies(const Json& metadata, std::string_view member) {
  std::vector<ModDependency> out;
  if (!metadata.is_object()) return out;
  auto it = metadata.find(member);
  if (it == metadata.end() || !it->is_object()) return out;
  // Json objects are std::map: the members come in ascending byte order already.
  for (const auto& [id, value] : it->items()) {
    ModDependency d{id, {}};
    if (value.is_string()) {
      d.ranges.push_back(value.get<std::string>());
    } else if (value.is_array()) {
      d.ranges = json_string_list(value);
    } else {
      // A value of another shape still names a mod, so it becomes a rule that every version
      // matches: a "depends" rule then holds for whichever version is installed, and a "breaks"
      // rule for none.
      d.ranges.push_back("*");
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<FabricModInfo> parse_fabric_mod_json(std::string_view text) {
  // A byte-order mark is not JSON, but editors add one and the file is otherwise sound.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::optional<Json> doc = parse_lenient(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto id = doc->find("id");
  // The id is the one required member; without a string version the mod counts as version "0".
  if (id == doc->end() || !id->is_string()) return std::nullopt;
  FabricModInfo info;
  info.id = id->get<std::string>();
  auto version = doc->find("version");
  info.version = version != doc->end() && version->is_string() ? version->get<std::string>() : "0";
  if (auto p = doc->find("provides"); p != doc->end()) info.provides = json_string_list(*p);
  info.depends = parse_mod_dependencies(*doc, "depends");
  info.breaks = parse_mod_dependencies(*doc, "breaks");
  return info;
}

std::optional<FabricModInfo> read_fabric_mod_json(const std::filesystem::path& jar) {
  try {
    auto archive = content::Jar::open(jar);
    if (!archive) return std::nullopt;
    return read_fabric_mod_json(*archive);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<FabricModInfo> read_fabric_mod_json(const content::Jar& jar) {
  try {
    auto text = jar.read("fabric.mod.json");
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    return parse_fabric_mod_json(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Requirements are alternatives, while the terms inside one must all hold. With ">=1.2 <2" and
// "3.x", 1.5 passes by the first, 3.4 by the second, and 2.1 by neither. An empty list matches
// nothing, but a requirement without terms matches everything.
bool version_matches_any(std::string_view installed, const std::vector<std::string>& requirements) {
  if (requirements.empty()) return false;
  const SortVersion have = parse_version_for_sort(installed);
  for (const std::string& requirement : requirements) {
    bool all = true;
    for (std::string_view term : text::split_whitespace(requirement)) {
      if (!term_holds(have, term)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace cv::compat
