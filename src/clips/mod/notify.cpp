#include "clips/mod/notify.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <thread>
#include <vector>

#include "clips/settings/settings.hpp"
#include "core/events.hpp"
#include "platform/child_process.hpp"
#include "platform/text.hpp"

namespace cv::clips {
namespace {

std::atomic<uint32_t> g_replace_id{0};

// Runs `name` from PATH with `args` and waits; its exit code and standard output, or nothing when
// it could not be started or did not exit normally.
std::optional<std::pair<int, std::string>> run_capture(const char* name,
                                                       const std::vector<std::string>& args) {
  const auto program = find_on_path(name);
  if (!program) return std::nullopt;
  std::shared_ptr<ChildProcess> child;
  try {
    child = ChildProcess::spawn(*program, args, {});
  } catch (...) {
    return std::nullopt;
  }
  std::string out;
  const int fd = child->take_stdout();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  ::close(child->take_stderr());  // nothing of it is used; a write into it only fails
  const ExitStatus status = child->wait();
  if (!status.code) return std::nullopt;
  return std::make_pair(*status.code, std::move(out));
}

std::string notification_icon() {
  for (const char* p : {"/usr/share/icons/hicolor/128x128/apps/corvane-client.png",
                        "/usr/share/icons/hicolor/256x256/apps/corvane-client.png"}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  return "corvane-client";
}

}  // namespace

uint32_t notification_replace_id() { return g_replace_id.load(); }
void reset_notification_replace_id() { g_replace_id.store(0); }

void notify_desktop(const std::string& title, const std::string& body, const std::string& icon) {
  std::vector<std::string> args = {"-a",
                                   "Corvane Clips",
                                   "-i",
                                   icon,
                                   "-t",
                                   "3500",
                                   "-p",
                                   "-h",
                                   "string:x-canonical-private-synchronous:corvane-clips",
                                   "-h",
                                   "string:x-dunst-stack-tag:corvane-clips"};
  if (const uint32_t id = g_replace_id.load()) {
    args.push_back("-r");
    args.push_back(std::to_string(id));
  }
  args.push_back(title);
  args.push_back(body);
  const auto ran = run_capture("notify-send", args);
  if (ran && ran->first == 0) {
    const std::string_view printed = text::trim(ran->second);
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(printed.data(), printed.data() + printed.size(), id);
    if (ec == std::errc() && end == printed.data() + printed.size() && !printed.empty())
      g_replace_id.store(id);
    return;
  }
  run_capture("notify-send", {"-a", "Corvane Clips", "-i", icon, "-t", "3500", title, body});
}

void show_clip_notification(const ClipNotification& n) {
  std::thread([title = n.title, body = n.body, icon = notification_icon()] {
    notify_desktop(title, body, icon);
  }).detach();
}

void emit_clips_toast(const std::string& kind, const std::string& text) {
  OrderedJson payload = {{"kind", kind}, {"text", text}};
  emit_event("clips-toast", payload);
}

void play_completion_sound() {
  const auto program = find_on_path("canberra-gtk-play");
  if (!program) return;
  try {
    auto child = ChildProcess::spawn(*program, {"-i", "complete"}, {}, ChildProcess::Output::Inherit);
    // Reaped on a thread of its own so that it leaves no zombie behind.
    std::thread([child] { child->wait(); }).detach();
  } catch (...) {
  }
}

}  // namespace cv::clips
