/*
 * Answers whether a window may run an operation and whether a URL may be opened; empty lists
 * refuse everything.
 */
#include <algorithm>

#include "shell/shell.hpp"

namespace cv::shell {

bool Permissions::allows(std::string_view window, std::string_view operation) const {
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) return false;
  return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

// Patterns are a literal prefix followed by "*" ("https://*", "mailto:*").
bool Permissions::opener_allows(std::string_view url) const {
  for (const auto& p : opener_urls) {
    std::string_view pat(p);
    if (!pat.empty() && pat.back() == '*') {
      pat.remove_suffix(1);
      if (url.size() > pat.size() && url.substr(0, pat.size()) == pat) return true;
    } else if (url == pat) {
      return true;
    }
  }
  return false;
}

}  // namespace cv::shell
