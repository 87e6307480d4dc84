/*
 * Runs the screen recorder with a listing option, parses the text it prints into capture targets
 * or audio devices, and turns those into JSON for callers. Running and parsing are separate, so
 * the parsers work on any text. A missing recorder or a run without a result becomes an empty text
 * and so an empty list, with no error raised here. Nothing is cached: each listing looks the
 * program up and runs it again.
 */
#include "clips/gsr/devices.hpp"

#include <charconv>

#include "clips/settings/settings.hpp"
#include "platform/run_program.hpp"
#include "platform/text.hpp"

namespace cv::clips {

namespace {

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, while blank lines in between are kept for the parsers to skip.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// An optional sign and decimal digits only, within 32 bits.
std::optional<int32_t> read_i32(std::string_view s) {
  s = text::trim(s);
  bool plus = false;
  if (!s.empty() && s.front() == '+') {
    plus = true;
    s.remove_prefix(1);
  }
  // from_chars reads a minus but no plus, so the plus is stripped by hand; without this test "+-5"
  // would pass as -5.
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both tests are needed: "1080p" parses but stops at the "p", and a number beyond 32 bits sets
  // ec.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string listing_text(const char* option) {
  const auto program = find_recorder();
  if (!program) return {};
  const auto run = run_program(*program, {option});
  return run ? text::to_valid_utf8(run->out) : std::string();
}

}  // namespace

std::optional<std::filesystem::path> find_recorder() { return find_on_path("gpu-screen-recorder"); }

std::vector<CaptureTarget> parse_capture_options(std::string_view listing) {
  std::vector<CaptureTarget> out;
  for (std::string_view line : lines_of(listing)) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view rest = line.substr(bar + 1);
    // The "x" is sought only after the bar, so one in the name does no harm: "DP-1|2560x1440"
    // gives 2560 and 1440.
    const size_t x = rest.find('x');
    if (x == std::string_view::npos) continue;
    const auto width = read_i32(rest.substr(0, x));
    const auto height = read_i32(rest.substr(x + 1));
    if (!width || !height) continue;
    CaptureTarget t;
    // Counts the targets kept, not the lines read, so skipped lines leave no gaps and the first
    // kept target is the primary one.
    t.index = uint32_t(out.size());
    t.name = std::string(line.substr(0, bar));
    t.width = *width;
    t.height = *height;
    t.primary = t.index == 0;
    out.push_back(std::move(t));
  }
  return out;
}

AudioDevices parse_audio_devices(std::string_view listing) {
  AudioDevices out;
  for (std::string_view line : lines_of(listing)) {
    // Without a bar, find gives npos and substr takes the whole line as the name.
    const std::string_view name = text::trim(line.substr(0, line.find('|')));
    if (name.empty()) continue;
    if (name.size() >= 8 && text::starts_with(name, "default_")) continue;
    if (name.size() >= 8 && text::ends_with(name, ".monitor"))
      out.outputs.emplace_back(name);
    else
      out.inputs.emplace_back(name);
  }
  return out;
}

std::vector<CaptureTarget> list_capture_options() {
  // The temporary listing lives until this full expression ends, and the parser copies the names
  // out of it, so no view dangles.
  return parse_capture_options(listing_text("--list-capture-options"));
}

AudioDevices list_audio_devices() { return parse_audio_devices(listing_text("--list-audio-devices")); }

OrderedJson capture_targets_to_json(const std::vector<CaptureTarget>& targets) {
  OrderedJson arr = OrderedJson::array();
  for (const CaptureTarget& t : targets) {
    OrderedJson j = OrderedJson::object();
    j["index"] = t.index;
    j["name"] = t.name;
    j["width"] = t.width;
    j["height"] = t.height;
    j["primary"] = t.primary;
    arr.push_back(std::move(j));
  }
  return arr;
}

OrderedJson audio_devices_to_json(const AudioDevices& d) {
  OrderedJson j = OrderedJson::object();
  j["outputs"] = d.outputs;
  j["inputs"] = d.inputs;
  // The parser drops the "default_" entries, so no default is known here; the keys are still sent,
  // as null.
  j["defaultOutput"] = nullptr;
  j["defaultInput"] = nullptr;
  return j;
}

}  // namespace cv::clips
