#pragma once
// Files the launch prepares in the game directory before every start: a default options.txt tuned
// to the processor, Sodium's options, recording mode (nine calm option values while it is on, the
// user's own back afterwards) and light mode (heavy mods disabled while it is on).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/services.hpp"

namespace cv::launch {

// options.txt: "key:value" lines, in file order, duplicates kept.
using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// A missing file reads as empty. A file that exists but cannot be read, or is not UTF-8, gives
// nothing: rewriting it from an empty list would lose every option the user had.
std::optional<OptionPairs> read_option_pairs(const std::filesystem::path& file);
// Replaces the value of the first pair with `key`, or appends the pair.
void set_option_pair(OptionPairs& pairs, const std::string& key, const std::string& value);
// One "key:value\n" line per pair, the whole file replaced.
void write_option_pairs(const std::filesystem::path& file, const OptionPairs& pairs);

// Hardware threads this process may run on; nothing when that cannot be told.
std::optional<unsigned> available_threads();

struct ProcessorTier {
  int render_distance;
  int simulation_distance;
  int chunk_builder_threads;
};
ProcessorTier processor_tier(std::optional<unsigned> threads);

// Writes the eight default lines when options.txt does not exist yet.
void write_default_options(const std::filesystem::path& game_dir, std::optional<unsigned> threads);
// Writes config/sodium-options.json when Sodium is installed and has none yet.
void write_sodium_options(const std::filesystem::path& game_dir, std::optional<unsigned> threads);
// A mods folder entry whose lower-cased name starts with "sodium-fabric" (disabled ones too).
bool has_sodium_jar(const std::filesystem::path& mods_dir);

// On: backs the nine options up once and sets their recording values. Off: gives them back and
// removes the backup. An options.txt or backup that cannot be read as UTF-8 is left as it is.
void apply_recording_mode(bool on, const std::filesystem::path& game_dir);

using FabricModScan = std::function<FabricModIndex(const std::string& instance_id)>;

// The heavy mods light mode switches off, by mod id.
const std::vector<std::string>& light_mode_mods();
// On: disables the heavy mods' jars (".disabled") and records them in .corvane/light-mode.json;
// the record is written before a failure is reported, so nothing disabled is ever forgotten.
// Off: gives the recorded jars their names back and removes the record. Returns the file names
// disabled or restored by this call.
std::vector<std::string> apply_light_mode(const std::string& instance_id, bool on,
                                          const std::filesystem::path& game_dir, const FabricModScan& scan);

}  // namespace cv::launch
