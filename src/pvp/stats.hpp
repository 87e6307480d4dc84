#pragma once
// The player's PvP totals, counted by the in-game mod and kept in <dataDir>/pvp.json: kills,
// deaths, hits landed and the best combo. One set of totals per data folder.
#include <cstdint>
#include <filesystem>

#include "core/json.hpp"

namespace cv::pvp {

// What one report may add at most (a buggy or hostile mod cannot inflate the totals at once).
inline constexpr uint64_t kMaxKillsPerReport = 500;
inline constexpr uint64_t kMaxDeathsPerReport = 500;
inline constexpr uint64_t kMaxHitsPerReport = 20000;
inline constexpr uint64_t kMaxCombo = 1000;

std::filesystem::path pvp_stats_path();

// {"bestCombo", "deaths", "hits", "kills"}; a missing or unreadable file, or a member that is not
// a non-negative integer, reads as 0. Never fails.
Json read_pvp_stats();

// Adds one report to the totals under the PvP lock and writes them (temporary file and rename; an
// unparsable file is set aside first). Returns the totals as written; throws the write's error.
Json add_pvp_stats(const Json& report);

}  // namespace cv::pvp
