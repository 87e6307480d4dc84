#pragma once
// What most likely made a game end badly, told in plain words: a known cause from a fixed table of
// patterns over the game's recent output and its newest crash report, the mod it suspects and the
// error-like lines worth showing.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv::crash {

struct CrashReport {
  std::string title;                     // in the user's language
  std::string detail;                    // explanation and advice, in the user's language
  std::optional<std::string> suspect;    // the suspected mod's name
  std::optional<std::string> crashFile;  // full path of the crash report used
  std::vector<std::string> excerpt;      // up to 12 selected lines, in text order
  // "java" when Java itself refused to start (a bad JVM option, an impossible heap size), so the
  // game never ran and its mods are not to blame; "game" otherwise.
  std::string kind = "game";
};

// Analyses the captured output (oldest first) together with the newest crash report under
// `<game_dir>/crash-reports` when it is at most ten minutes old. Never fails.
CrashReport analyze_crash_log(const std::vector<std::string>& lines, const std::filesystem::path& game_dir);

// {title, detail, suspect, crashFile, excerpt, kind}, always all six keys in this order.
OrderedJson crash_to_json(const CrashReport& report);
// Sets the member "crash" of `object`: the report, or null.
void serialize_crash_field(OrderedJson& object, const std::optional<CrashReport>& report);

}  // namespace cv::crash
