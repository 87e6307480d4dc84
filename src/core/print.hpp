#pragma once
// The text forms in which the hidden command-line modes print values. They mirror a debug
// printer's output so that terminal transcripts of the modes stay comparable between versions.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/error.hpp"

namespace cv::print {

// "\"...\"" with \" \\ \n \r \t \0 escaped, and control, format, separator (other than the plain
// space), surrogate, private-use and unassigned code points as \u{hex}. Invalid UTF-8 is first
// replaced by U+FFFD.
std::string quoted(std::string_view text);
// ["a", "b"]; [] when empty.
std::string list(const std::vector<std::string>& items);
// [("a", "b"), ("c", "d")]; [] when empty.
std::string pair_list(const std::vector<std::pair<std::string, std::string>>& pairs);

// One mod conflict as the compatibility check reports it.
struct ConflictFields {
  std::string declarer;
  std::string target;
  std::string kind;
  std::string text;
};
// Multi-line form that starts right after its label: "[\n    Conflict {\n        declarer: ...,\n
// ...    },\n]"; "[]" when empty. No final line break.
std::string conflict_list(const std::vector<ConflictFields>& conflicts);
template <class C>
std::string conflict_list_of(const std::vector<C>& conflicts) {
  std::vector<ConflictFields> fields;
  fields.reserve(conflicts.size());
  for (const auto& c : conflicts) fields.push_back({c.declarer, c.target, c.kind, c.text});
  return conflict_list(fields);
}

// The error's chain joined by ": ".
std::string chain(const Error& e);
// The message, then "\n\nCaused by:" and one line per cause ("    cause" for one cause,
// "    0: cause", "    1: ..." for two or more).
std::string report(const Error& e);
// Ok("<compact JSON, quoted>") or Err(<report>).
std::string result(const Json& reply);
std::string result(const Error& failure);
// Compact JSON; a missing value prints as null.
std::string json_text(const std::optional<Json>& value);
std::string json_text(const std::optional<OrderedJson>& value);
// Two-space indented JSON.
std::string pretty_json(const Json& value);
std::string pretty_json(const OrderedJson& value);
// 12.5s, 850.25ms, 40µs, 7ns, 2s; zero is 0ns.
std::string duration(std::chrono::nanoseconds d);

}  // namespace cv::print
