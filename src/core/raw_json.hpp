#pragma once
// Answers built as text (a long list rendered piece by piece): a value whose compact text is
// already written, which dump_compact copies as it stands (nothing else should read such a
// value), and the compact form of one string for writing such text.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace cv {

// `text` must be one valid JSON value in compact form.
OrderedJson raw_json(std::string_view text);
// The same, taking over bytes already in place: a long answer is not copied once more.
OrderedJson raw_json(std::vector<std::uint8_t>&& text);
// Appends the compact text of the JSON string `text` (as dump_compact writes it) to `out`.
void append_json_string(std::string& out, const std::string& text);

}  // namespace cv
