#pragma once
// JSON values and the shared JSON file helpers.
// Json keeps object members in ascending byte order of their keys (std::map); OrderedJson keeps
// insertion order, for records whose declared key order is part of their form.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The keys that one object of a parsed text held more than once (its later member won), with
// their places. Every object or array on the way to one is a place, kept once however many keys
// repeat below it: its parent place and the step from there (a member name, or an array index in
// decimal). So a report costs its own key and no copy of its ancestors' keys.
struct RepeatedKeys {
  static constexpr size_t kOutermost = size_t(-1);
  struct Place {
    size_t parent = kOutermost;  // kOutermost: this is the outermost value
    std::string step;            // empty for the outermost value
    int depth = 1;               // nesting depth, as ParseOptions counts it (1: the outermost value)
  };
  struct Repeat {
    size_t place;  // the object that held the key twice
    std::string key;
  };
  std::vector<Place> places;    // a parent before its children
  std::vector<Repeat> repeats;  // in the order of the text

  // The steps from the outermost value to `place`.
  std::vector<std::string> path(size_t place) const;
  // The repeats inside the member `name` of the outermost object, with that member's value as
  // their outermost value.
  RepeatedKeys below(std::string_view name) &&;
};

struct ParseOptions {
  int max_depth = 128;              // objects and arrays nested this deep are refused; one less is read
  bool duplicate_is_error = false;  // false: a repeated key's later member wins
  // Narrower than duplicate_is_error: asked for each repeated key with the nesting depth of its
  // object (1 = the outermost value); true makes that repetition an error.
  std::function<bool(int depth, std::string_view key)> duplicate_error_if;
  // When set, receives (in place of what it held) each repeated key that is not an error, in the
  // order of the text, so that a reader of a part of the value can still apply its own rule. A
  // repetition inside a member value that a later member of the same key replaced is not kept.
  // Kept in time and memory linear in the text, however many keys repeat and however long their
  // ancestors' keys are.
  RepeatedKeys* repeated = nullptr;
};

// Parses exactly one JSON value (white space around it allowed). A leading byte-order mark,
// trailing data, too deep nesting or (optionally) a repeated key throw cv::Error whose message
// ends with " at line L column C".
Json parse_json(std::string_view text, const ParseOptions& options = {});
OrderedJson parse_ordered_json(std::string_view text, const ParseOptions& options = {});

// Two-space indented text, ": " between key and value, "{}" / "[]" for empty containers,
// no final line break; invalid UTF-8 in strings becomes U+FFFD.
std::string dump_pretty(const Json& value);
std::string dump_pretty(const OrderedJson& value);
// Compact text, the form of command answers.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// The member `key` of `obj` when `obj` is an object that has it; else null.
const Json* find_member(const Json& obj, const char* key);
// The member `key` of `obj` when `obj` is an object and the member a string.
std::optional<std::string> string_member(const Json& obj, const char* key);

// Converts between the two orders (recursively).
OrderedJson to_ordered(const Json& value);
Json to_sorted(const OrderedJson& value);

// Writes `value` pretty-printed to `path`, parents created first, through a sibling temporary
// file renamed over the target. A file that exists but does not parse is first set aside
// (fs::set_aside_corrupt; the copy is private when `mode` grants nothing to others). `mode`
// applies to new files (0600 for files that hold secrets).
void write_json(const std::filesystem::path& path, const Json& value, unsigned mode = 0666);
// Reads and parses one JSON file. Read failures: "read {path}: {os error}"; parse failures:
// the reader's message without context.
Json read_json(const std::filesystem::path& path);

}  // namespace cv
