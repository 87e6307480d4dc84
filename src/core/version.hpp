#pragma once
// Product identity and the two version orders.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

inline constexpr const char* kProductName = "Corvane Client";
inline constexpr const char* kProductVersion = "0.9.0";

struct SortVersion {
  std::vector<uint64_t> numbers;  // never empty
  std::optional<std::string> pre;
};

// Mods and requirements: trims, drops leading "v"s and "+build", splits "-pre".
SortVersion parse_version_for_sort(std::string_view text);
// <0 when a is older than b, 0 when equal, >0 when newer.
int compare_versions(const SortVersion& a, const SortVersion& b);

// The update check's reading: numbers up to the first piece that is not one.
std::vector<uint64_t> parse_version_parts(std::string_view text);
bool version_is_newer(const std::vector<uint64_t>& candidate, const std::vector<uint64_t>& current);

}  // namespace cv
