/*
 * Keeps the PvP totals in a JSON file, with no copy in memory. Adding a report reads the file,
 * clamps and adds the counts and writes the result back, under one lock so that two reports in
 * this process cannot lose each other's counts. Plain reads take no lock.
 */
#include "pvp/stats.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/json_members.hpp"
#include "settings/settings.hpp"

namespace cv::pvp {

namespace {

std::mutex& pvp_lock() {
  static std::mutex m;
  return m;
}

// Compares with the room left above `a`, because a + b itself would wrap around.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

std::filesystem::path pvp_stats_path() { return data_dir() / "pvp.json"; }

Json read_pvp_stats() {
  Json stored;
  try {
    stored = read_json(pvp_stats_path());
  } catch (...) {
    stored = nullptr;
  }
  Json stats = Json::object();
  for (const char* key : {"kills", "deaths", "bestCombo", "hits"})
    stats[key] = unsigned_of(stored, key).value_or(0);
  return stats;
}

Json add_pvp_stats(const Json& report) {
  std::lock_guard lock(pvp_lock());
  Json stats = read_pvp_stats();
  const struct {
    const char* key;
    uint64_t cap;
  } added[] = {{"kills", kMaxKillsPerReport}, {"deaths", kMaxDeathsPerReport}, {"hits", kMaxHitsPerReport}};
  for (const auto& [key, cap] : added) {
    // A report of 900 kills adds 500; a missing count adds 0.
    const uint64_t by = std::min(unsigned_of(report, key).value_or(0), cap);
    stats[key] = saturating_add(stats[key].get<uint64_t>(), by);
  }
  // A maximum, not a sum: 40 stored and 25 reported stays 40.
  if (auto combo = unsigned_of(report, "bestCombo")) {
    stats["bestCombo"] = std::max(stats["bestCombo"].get<uint64_t>(), std::min(*combo, kMaxCombo));
  }
  write_json(pvp_stats_path(), stats);
  return stats;
}

}  // namespace cv::pvp
