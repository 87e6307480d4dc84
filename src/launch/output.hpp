#pragma once
// The game's output streams turned into readable log lines: plain lines pass through, log4j XML
// events (one element per line) become "[HH:MM:SS] [thread/LEVEL] message" plus one line per further
// message or stack-trace line.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::launch {

// A line longer than this is cut here (at a character boundary) and the rest of it, up to its line
// feed, is counted and dropped, so output without line feeds cannot grow memory without bound.
inline constexpr size_t kMaxLineBytes = 64 * 1024;
inline constexpr size_t kReadBufferBytes = 8192;

// The log4j event being assembled by one reader; nothing is shared between readers.
struct EventState {
  std::optional<std::string> header;
  std::vector<std::string> pending;
};

using LineSink = std::function<void(const std::string& line)>;

// The value of the XML attribute `name` in `line`, or the empty text.
std::string event_attribute(std::string_view line, std::string_view name);
// "[HH:MM:SS] [thread/LEVEL]" of an event start line (local time; an unusable timestamp gives "[]").
std::string event_header(std::string_view line);
// Feeds one raw line; pushes zero or more log lines to `push`.
void parse_game_output_line(EventState& state, std::string_view line, const LineSink& push);

// Reads `fd` to its end in pieces of 8 KiB and hands over each line without its line feed (and
// one carriage return before it). Bytes that are not UTF-8 become U+FFFD; a last line without a
// line feed is delivered too. Closes `fd`.
void read_lines(int fd, const std::function<void(std::string_view line)>& on_line);

// One output reader of a game: every line of `fd` through the parser into the instance's ring and
// the page's `game-log` event.
void run_output_reader(int fd, const std::string& instance_id);

}  // namespace cv::launch
