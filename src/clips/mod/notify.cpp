/*
 * Tells the user how clip saving went, over three separate channels: a desktop notification from
 * notify-send, a clips-toast event for the page, and a sound from canberra-gtk-play. A
 * notification runs on a detached thread that shown() counts, which is what wait_for_notifications
 * waits on. The identifier notify-send prints is kept in g_replace_id and handed to the next call,
 * so a new message takes the place of the last. A tool that is not on the path is skipped
 * silently.
 */
#include "clips/mod/notify.hpp"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <thread>
#include <vector>

#include "clips/settings/settings.hpp"
#include "core/events.hpp"
#include "core/in_flight.hpp"
#include "platform/child_process.hpp"
#include "platform/run_program.hpp"
#include "platform/text.hpp"

namespace cv::clips {
namespace {

// Notification threads write it while others read it, hence the atomic; 0 means there is nothing
// to replace, and -r is then left out.
std::atomic<uint32_t> g_replace_id{0};

// Notifications run on threads of their own, counted so that one can wait for them. Never
// destroyed: a notification may still run while the process exits.
InFlight& shown() {
  static InFlight* s = new InFlight;
  return *s;
}

// A notification server that never answers costs a few seconds, not a thread for good.
constexpr RunLimits kNotifyLimits{.timeout = std::chrono::seconds(5)};

std::string notification_icon() {
  for (const char* p : {"/usr/share/icons/hicolor/128x128/apps/corvane-client.png",
                        "/usr/share/icons/hicolor/256x256/apps/corvane-client.png"}) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) return p;
  }
  // An icon name instead of a path: the notification server looks it up in its own theme.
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
  const auto program = find_on_path("notify-send");
  if (!program) return;
  const auto ran = run_program(*program, args, kNotifyLimits);
  if (ran && ran->status.code == 0) {
    const std::string_view printed = text::trim(ran->out);
    uint32_t id = 0;
    const auto [end, ec] = std::from_chars(printed.data(), printed.data() + printed.size(), id);
    // Only output that is one whole number counts: "42" is stored, while "42 x" stops short of the
    // end, and empty or over-large output sets ec. The old identifier then stays.
    if (ec == std::errc() && end == printed.data() + printed.size() && !printed.empty())
      g_replace_id.store(id);
    return;
  }
  // Without -p no identifier is printed, so g_replace_id keeps its value here.
  run_program(*program, {"-a", "Corvane Clips", "-i", icon, "-t", "3500", title, body}, kNotifyLimits);
}

void show_clip_notification(const ClipNotification& n) {
  // The texts are copied into the closure because `n` may be gone before the thread runs.
  shown().start(
      [](InFlight::Work work) { std::thread(std::move(work)).detach(); },
      [title = n.title, body = n.body, icon = notification_icon()] { notify_desktop(title, body, icon); });
}

void wait_for_notifications() { shown().wait(); }

void emit_clips_toast(const std::string& kind, const std::string& text) {
  OrderedJson payload = {{"kind", kind}, {"text", text}};
  emit_event("clips-toast", payload);
}

void play_completion_sound() {
  const auto program = find_on_path("canberra-gtk-play");
  if (!program) return;
  // A sound that cannot be started must not disturb the caller, so every exception ends here.
  try {
    auto child = ChildProcess::spawn(*program, {"-i", "complete"}, {}, ChildProcess::Output::Inherit);
    // Reaped on a thread of its own so that it leaves no zombie behind.
    std::thread([child] { child->wait(); }).detach();
  } catch (...) {
  }
}

}  // namespace cv::clips
