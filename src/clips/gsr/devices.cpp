#include "clips/gsr/devices.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "clips/settings/settings.hpp"
#include "platform/text.hpp"

extern char** environ;

namespace cv::clips {

namespace {

// Standard output of `program option`, or nothing when it cannot be started.
std::optional<std::string> run_listing(const std::filesystem::path& program, const char* option) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(option), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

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
  if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
  int32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string listing_text(const char* option) {
  const auto program = find_recorder();
  if (!program) return {};
  return text::to_valid_utf8(run_listing(*program, option).value_or(""));
}

}  // namespace

std::optional<std::filesystem::path> find_recorder() { return find_on_path("gpu-screen-recorder"); }

std::vector<CaptureTarget> parse_capture_options(std::string_view listing) {
  std::vector<CaptureTarget> out;
  for (std::string_view line : lines_of(listing)) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const std::string_view rest = line.substr(bar + 1);
    const size_t x = rest.find('x');
    if (x == std::string_view::npos) continue;
    const auto width = read_i32(rest.substr(0, x));
    const auto height = read_i32(rest.substr(x + 1));
    if (!width || !height) continue;
    CaptureTarget t;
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
  j["defaultOutput"] = nullptr;
  j["defaultInput"] = nullptr;
  return j;
}

}  // namespace cv::clips
