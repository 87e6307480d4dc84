/*
 * Formats an optional path; an empty path still counts as present.
 */
#include "core/debug_text.hpp"

#include "core/print.hpp"

namespace cv {

std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
  return path ? "Some(" + print::quoted(path->string()) + ")" : "None";
}

}  // namespace cv
