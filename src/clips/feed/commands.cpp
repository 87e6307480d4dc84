// The clip feed's page commands.
#include "core/commands.hpp"

#include "clips/feed/publish.hpp"
#include "clips/library/library.hpp"
#include "clips/library/own_message.hpp"
#include "clips/mod/state.hpp"
#include "clips/settings/settings.hpp"
#include "settings/settings.hpp"
#include "social/api.hpp"

namespace cv::clips {

namespace {

// publish_clip takes the path as already checked, so check_clip_path has to stay ahead of it.
// ffmpeg is looked up before any transcoding or upload starts, and only the publication itself
// runs inside own_message.
OrderedJson publish_cmd(const Args& a, const CommandContext&) {
  PublishReq req;
  req.path = a.text("path");
  req.title = a.text("title");
  req.description = a.text("description");
  req.tags = a.texts("tags");
  req.hashtags = a.texts("hashtags");
  req.durationMs = a.i64("durationMs");
  req.captured = a.i64("captured");
  const auto state = require_clips_state();
  check_clip_path(*state, req.path);
  const std::filesystem::path ffmpeg = require_ffmpeg(state->settings->get().ffmpegPath);
  return to_ordered(own_message([&] { return publish_clip(ffmpeg, req); }));
}

// The feed's thin calls fail like every command with a JSON answer: the cause chain, logged.
OrderedJson feed_cmd(const Args& a, const CommandContext&) {
  const uint32_t offset = a.u32("offset");
  const std::string hashtag = a.text("hashtag");
  const std::string player = a.text("player");
  const bool mine = a.boolean("mine");
  // The texts go in raw because feed_request_path percent-encodes them; encoding here too would
  // double it. An unused filter stays in the query as an empty value: offset 0 alone gives
  // "/clips/feed?offset=0&hashtag=&player=&mine=false".
  return to_ordered(social::social_request("GET", feed_request_path(offset, hashtag, player, mine)));
}

OrderedJson like_cmd(const Args& a, const CommandContext&) {
  const Json body = {{"id", a.text("id")}};
  return to_ordered(social::social_request("POST", "/clips/like", body));
}

OrderedJson report_cmd(const Args& a, const CommandContext&) {
  // One inner pair per member: the body is an object with "id" and "reason".
  const Json body = {{"id", a.text("id")}, {"reason", a.text("reason")}};
  return to_ordered(social::social_request("POST", "/clips/report", body));
}

OrderedJson feed_delete_cmd(const Args& a, const CommandContext&) {
  const Json body = {{"id", a.text("id")}};
  return to_ordered(social::social_request("POST", "/clips/delete", body));
}

}  // namespace

// The handlers wait for the service's answer, and clips_publish first for ffmpeg runs bounded at
// ten minutes and one minute, so all five are registered as tasks.
void register_feed_commands(CommandRegistry& r) {
  r.add("clips_publish", RunsOn::Task, publish_cmd);
  r.add("clips_feed", RunsOn::Task, feed_cmd);
  r.add("clips_like", RunsOn::Task, like_cmd);
  r.add("clips_report", RunsOn::Task, report_cmd);
  r.add("clips_feed_delete", RunsOn::Task, feed_delete_cmd);
}

}  // namespace cv::clips
