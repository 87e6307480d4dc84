/*
 * Turns the raw bytes of a descriptor into finished log lines in two stages. read_lines splits the
 * stream, bounds the length of each line and repairs its encoding; parse_game_output_line then
 * passes plain lines on or gathers a log4j event. An open event lives in the caller's EventState
 * between calls, so lines must arrive in stream order with the same state. Nothing of an event is
 * pushed until its closing element arrives.
 */
#include "launch/output.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>

#include "launch/registry.hpp"
#include "platform/text.hpp"

namespace cv::launch {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The line without its leading Unicode white space.
std::string_view trim_start(std::string_view s) {
  // The pointer difference below needs trim to return a view into s itself. An all-blank line
  // returns early, so an empty result's pointer is never used.
  std::string_view both = text::trim(s);
  if (both.empty()) return {};
  return s.substr(static_cast<size_t>(both.data() - s.data()));
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

// An optional single sign followed by one or more decimal digits and nothing else, in 64 bits.
std::optional<int64_t> parse_millis(std::string_view s) {
  // Only one sign is stripped, so "+-5" fails the digit check. A number too large for 64 bits is
  // refused by from_chars.
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed as a magnitude first, so that the most negative value still fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > uint64_t(INT64_MAX) + 1) return std::nullopt;
    return magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
  }
  if (magnitude > uint64_t(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

std::string local_time_text(std::string_view timestamp) {
  auto ms = parse_millis(timestamp);
  if (!ms) return {};
  // Division truncates toward zero: -1500 ms gives -1 with remainder -500, and the decrement makes
  // it -2, the second that contains that moment.
  int64_t secs = *ms / 1000;
  if (*ms % 1000 < 0) --secs;  // floor for times before the epoch
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[16];
  size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return std::string(buf, n);
}

void remove_all(std::string& s, std::string_view what) {
  // The search resumes at the cut, not at the start, so a marker formed by joining text across the
  // cut is not removed.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

// Drops an incomplete UTF-8 sequence at the end of a cut line; returns the bytes dropped.
size_t cut_to_boundary(std::string& s) {
  // Steps back over continuation bytes to the lead byte and compares the length it announces with
  // the bytes present. For E2 80, back is 1 and need is 3, so both bytes go; with E2 80 A6 need
  // equals back + 1 and the text stays whole.
  size_t i = s.size();
  size_t back = 0;
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return 0;
  unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need <= 1 || need <= back + 1) return 0;
  s.resize(i - 1);
  return back + 1;
}

}  // namespace

std::string event_attribute(std::string_view line, std::string_view name) {
  const std::string needle = std::string(name) + "=\"";
  size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  size_t start = at + needle.size();
  size_t end = line.find('"', start);
  // Without a closing quote the value runs to the end of the line.
  return std::string(
      line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string event_header(std::string_view line) {
  return fmt::format("[{}] [{}/{}]", local_time_text(event_attribute(line, "timestamp")),
                     event_attribute(line, "thread"), event_attribute(line, "level"));
}

void parse_game_output_line(EventState& state, std::string_view line, const LineSink& push) {
  std::string_view t = trim_start(line);
  // Tested before the open-event check, so a new start element replaces an event still open and
  // clears its pending lines.
  if (starts_with(t, "<log4j:Event")) {
    state.header = event_header(t);
    state.pending.clear();
    return;
  }
  if (!state.header) {
    push(std::string(line));
    return;
  }
  if (starts_with(t, "</log4j:Event>")) {
    // An event without message text still yields one line, the header followed by a space.
    std::string first = state.pending.empty() ? std::string() : state.pending.front();
    push(*state.header + " " + first);
    for (size_t i = 1; i < state.pending.size(); ++i) push(state.pending[i]);
    state.header.reset();
    state.pending.clear();
    return;
  }
  std::string body(line);
  remove_all(body, "<log4j:Message><![CDATA[");
  remove_all(body, "]]></log4j:Message>");
  remove_all(body, "<log4j:Throwable><![CDATA[");
  remove_all(body, "]]></log4j:Throwable>");
  // The first non-blank line is trimmed because it follows the header on the same line. Later ones
  // keep their indentation, as in stack traces, and blank ones are skipped.
  if (state.pending.empty()) {
    std::string_view trimmed = text::trim(body);
    if (!trimmed.empty()) state.pending.emplace_back(trimmed);
  } else if (!is_blank(body)) {
    state.pending.push_back(std::move(body));
  }
}

void read_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
  char buf[kReadBufferBytes];
  std::string current;
  uint64_t dropped = 0;
  // The last byte of the line so far was a carriage return counted in `dropped`; it may be the
  // last byte of one read and its line feed the first of the next.
  bool cr_dropped = false;
  auto deliver = [&](bool at_line_feed) {
    // Once bytes were dropped, the end of current is not the end of the line, so a carriage return
    // there is content and stays.
    if (at_line_feed && dropped == 0 && !current.empty() && current.back() == '\r') current.pop_back();
    if (dropped > 0) {
      dropped += cut_to_boundary(current);
      current += fmt::format(" … [{} bytes cut]", dropped);
    }
    if (text::is_valid_utf8(current)) {
      // The view points into current, which is cleared right after, so on_line must not keep it.
      on_line(current);
    } else {
      on_line(text::to_valid_utf8(current));
    }
    current.clear();
    dropped = 0;
    cr_dropped = false;
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; any other error ends the loop like the end of the
    // stream.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      // With 65530 bytes held, room is 6: a piece of 10 bytes adds 6 and counts 4 as dropped.
      size_t room = kMaxLineBytes - std::min(kMaxLineBytes, current.size());
      current.append(piece.substr(0, room));
      if (piece.size() > room) dropped += piece.size() - room;
      // An empty piece leaves the flag alone, since the line feed may open a chunk whose carriage
      // return came in the previous read.
      if (!piece.empty()) cr_dropped = piece.size() > room && piece.back() == '\r';
      if (nl == std::string_view::npos) break;
      // A carriage return cut off with the rest of a long line still ends it.
      if (cr_dropped) --dropped;
      deliver(true);
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!current.empty() || dropped > 0) deliver(false);
  ::close(fd);
}

void run_output_reader(int fd, const std::string& instance_id) {
  // Each call has its own state, so events on the two streams of one game, read by separate tasks,
  // cannot mix.
  EventState state;
  const LineSink push = [&](const std::string& line) { push_game_log_line(instance_id, line); };
  read_lines(fd, [&](std::string_view line) { parse_game_output_line(state, line, push); });
}

}  // namespace cv::launch
