#pragma once
// Desktop notifications, page toasts and the completion sound of clip saving.
#include <cstdint>
#include <string>

namespace cv::clips {

struct ClipNotification {
  std::string kind;  // "saved" or "error"
  std::string title;
  std::string body;
};

// Shows the notification on a thread of its own; returns at once.
void show_clip_notification(const ClipNotification& n);
// Waits until every notification shown so far has finished (its notify-send has ended). Whoever
// is about to change the environment, which the spawn reads, waits here first.
void wait_for_notifications();
// Runs notify-send (replacing the previous clip notification) and waits for it; a tool that
// rejects the replacement options gets a plain second call.
void notify_desktop(const std::string& title, const std::string& body, const std::string& icon);
// The identifier of the last clip notification, 0 for none.
uint32_t notification_replace_id();
void reset_notification_replace_id();
// Emits `clips-toast` {kind, text}.
void emit_clips_toast(const std::string& kind, const std::string& text);
// Plays the desktop's "complete" sound without waiting.
void play_completion_sound();

}  // namespace cv::clips
