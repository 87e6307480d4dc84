#pragma once
// Texts in the debug notation the log lines use; quoted strings and lists come from core/print.hpp.
#include <filesystem>
#include <optional>
#include <string>

namespace cv {

// Some("...") or None.
std::string debug_optional_path(const std::optional<std::filesystem::path>& path);

}  // namespace cv
