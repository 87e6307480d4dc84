#pragma once
// The game's options.txt as the optimizer reads and rewrites it, the option changes among the
// plan's change ids, and the texts and tests by which a current option value is judged.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::optimizer {

// Key and value exactly as they stand in the file; file order, duplicates and empty lines kept.
using OptionEntry = std::pair<std::string, std::string>;
using OptionList = std::vector<OptionEntry>;

// Never fails: a missing, unreadable or non-UTF-8 file gives the empty list. Lines end at LF; the
// carriage returns that end a line belong to its ending.
OptionList read_options_txt(const std::filesystem::path& file);
// At the first ":"; a line without one is all key.
OptionEntry split_option_line(std::string_view line);
// "key:value\n" per entry; an empty value of a key without ":" (nor a final CR) is written as the
// key alone.
std::string write_options_txt(const OptionList& options);
// The (key, value) of every "opt:<key>=<value>" id, in id order; others are skipped.
std::vector<OptionEntry> option_change_pairs(const std::vector<std::string>& ids);

// The short text shown for a raw option value, in the settings' language.
std::string describe_option_value(std::string_view key, std::string_view raw);

// Whether a current value is heavier than the optimizer's target.
bool exceeds(std::string_view value, int64_t n);
bool is_fabulous(std::string_view value);
bool blend_above_two(std::string_view value);
bool is_true(std::string_view value);
bool fps_capped(std::string_view value);
bool is_zero(std::string_view value);
bool contains_true(std::string_view value);
bool is_fancy(std::string_view value);

}  // namespace cv::optimizer
