/*
 * Reads version texts in two ways, each with its own comparison. The sort reading keeps a number
 * for every dotted piece plus a separate pre-release text, and its comparison counts missing
 * numbers as zero. The update reading stops at the first piece that is not a number, and there the
 * longer of two otherwise equal lists wins. So "1.2" and "1.2.0" are equal in the first order,
 * while "1.2.0" is newer in the second.
 */
#include "core/version.hpp"

#include <charconv>

#include "platform/text.hpp"

namespace cv {

namespace {

std::string_view strip_leading_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

}  // namespace

SortVersion parse_version_for_sort(std::string_view text) {
  std::string_view s = strip_leading_v(text::trim(text));
  // The build part goes before the dash is looked for, so a dash inside it starts no pre-release:
  // "v1.20.1-rc.2+b-7" gives 1, 20, 1 and "rc.2".
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  SortVersion out;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(s.substr(dash + 1));
    s = s.substr(0, dash);
  }
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    std::string_view piece =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Only leading digits count: "4x" gives 4 and "x" gives 0. Even an empty text has one piece,
    // which keeps numbers from being empty.
    size_t n = 0;
    while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
    uint64_t value = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + n, value);
    if (ec != std::errc()) value = 0;  // no digits, or too large for 64 bits
    out.numbers.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

int compare_versions(const SortVersion& a, const SortVersion& b) {
  size_t n = std::max(a.numbers.size(), b.numbers.size());
  for (size_t i = 0; i < n; ++i) {
    uint64_t x = i < a.numbers.size() ? a.numbers[i] : 0;
    uint64_t y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (!a.pre && !b.pre) return 0;
  // With equal numbers the release is newer than its pre-release: 1.0 beats 1.0-rc1.
  if (!a.pre) return 1;
  if (!b.pre) return -1;
  int c = a.pre->compare(*b.pre);  // std::string compares as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::vector<uint64_t> parse_version_parts(std::string_view text) {
  std::string_view s = strip_leading_v(text);
  std::vector<uint64_t> out;
  size_t start = 0;
  for (;;) {
    size_t sep = s.find_first_of(".-+", start);
    std::string_view piece =
        s.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    uint64_t value = 0;
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) break;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc()) break;
    out.push_back(value);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return out;
}

bool version_is_newer(const std::vector<uint64_t>& candidate, const std::vector<uint64_t>& current) {
  size_t n = std::min(candidate.size(), current.size());
  for (size_t i = 0; i < n; ++i)
    if (candidate[i] != current[i]) return candidate[i] > current[i];
  return candidate.size() > current.size();
}

}  // namespace cv
