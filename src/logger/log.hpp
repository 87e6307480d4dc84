#pragma once
// The one log sink: "[HH:MM:SS.mmm LEVEL target] message" to standard error and launcher.log.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace cv::log {

// Writes one whole line; never fails for the caller; callable from any thread.
void write_log_line(std::string_view level, std::string_view target, std::string_view message);
// <config folder>/CorvaneClient/launcher.log; creates nothing.
std::filesystem::path log_file_path();

// Removes leading "corvane_client_lib::", then leading "corvane_client::".
std::string_view strip_target_prefix(std::string_view target);
// Formats a whole line (without the line break) for a given wall-clock time.
std::string format_line(std::chrono::system_clock::time_point now, std::string_view level,
                        std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write_log_line("ERROR", target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write_log_line("WARN", target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write_log_line("INFO", target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write_log_line("DEBUG", target, fmt::format(f, std::forward<A>(a)...));
}

// Body of the page's `log_frontend` command: the level upper-cased (full Unicode), target "ui".
void log_frontend(std::string_view level, std::string_view message);
// Body of `log_path`: log_file_path() as text, invalid UTF-8 replaced by U+FFFD. Opens nothing.
std::string log_path_text();

// Test seams. A capture receives every formatted line (after it was written) while installed;
// set_capture returns once no call of the previous capture is running. A capture must not log.
using Capture = std::function<void(const std::string& line)>;
void set_capture(Capture capture);
// Closes the log file, so that the next line opens (and empties) log_file_path() again.
void reset_file_for_tests();

}  // namespace cv::log
