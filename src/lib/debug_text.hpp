#pragma once
// Texts in the debug notation the log lines use: a quoted string with backslash escapes, a list
// of quoted strings in square brackets, an optional path as Some("...") or None.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

// "\"", "\\", "\n", "\r", "\t" and "\0" get backslash escapes; other control characters (C0, DEL
// and C1) become \u{hex}; everything else stays as written. Invalid UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);
std::string debug_list(const std::vector<std::string>& items);
std::string debug_optional_path(const std::optional<std::filesystem::path>& path);

}  // namespace cv
