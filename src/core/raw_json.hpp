#pragma once
// A value whose compact text is already written, for an answer that is built as text (a long
// list rendered piece by piece): dump_compact copies the text as it stands. Only dump_compact
// knows it; nothing else should read such a value.
#include <string_view>

#include "core/json.hpp"

namespace cv {

// `text` must be one valid JSON value in compact form.
OrderedJson raw_json(std::string_view text);

}  // namespace cv
