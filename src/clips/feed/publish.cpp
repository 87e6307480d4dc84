#include "clips/feed/publish.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "clips/library/ffmpeg.hpp"
#include "core/task.hpp"
#include "platform/error.hpp"
#include "social/api.hpp"
#include "social/uploads.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

stdfs::path temp_base() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? stdfs::path(dir) : stdfs::path("/tmp");
}

PrivateTempDir::PrivateTempDir() {
  std::string pattern = (temp_base() / "corvane-feed-XXXXXX").native();
  // mkdtemp makes the folder 0700 under a name nobody could have taken before.
  if (::mkdtemp(pattern.data()) == nullptr) throw os_error(errno);
  path_ = pattern;
}

PrivateTempDir::~PrivateTempDir() { remove(); }

void PrivateTempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  stdfs::remove_all(path_, ec);
  path_.clear();
}

FeedUpload prepare_feed_upload(const stdfs::path& ffmpeg, const std::string& clip,
                               const stdfs::path& folder) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms =
      std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::string stem = "corvane-feed-" + std::to_string(ms);
  FeedUpload out{folder / (stem + ".mp4"), folder / (stem + ".jpg"), false};
  run_ffmpeg(ffmpeg,
             {"-i",      clip,      "-t",       "60",   "-vf",       "scale=-2:720", "-c:v",
              "libx264", "-preset", "veryfast", "-crf", "23",        "-pix_fmt",     "yuv420p",
              "-c:a",    "aac",     "-b:a",     "128k", "-movflags", "+faststart",   out.video.native()},
             nullptr, kTranscodeTimeLimit);
  try {
    run_ffmpeg(ffmpeg, {"-ss", "1", "-i", clip, "-frames:v", "1", "-vf", "scale=-2:360", out.poster.native()},
               nullptr, kPosterTimeLimit);
    // ffmpeg may end well without a picture (a clip shorter than the seek).
    struct stat st {};
    out.poster_made = ::stat(out.poster.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  } catch (const Error&) {
    // A publication goes out without a poster rather than not at all.
  }
  return out;
}

Json publication_body(const PublishReq& req, const std::string& url, const std::string& thumb) {
  // Json keeps its keys in ascending byte order, the order the service expects.
  Json body = Json::object();
  body["captured"] = req.captured;
  body["description"] = req.description;
  body["durationMs"] = req.durationMs;
  body["hashtags"] = req.hashtags;
  body["height"] = 720;
  body["tags"] = req.tags;
  body["thumb"] = thumb;
  body["title"] = req.title;
  body["url"] = url;
  return body;
}

Json publish_clip(const stdfs::path& ffmpeg, const PublishReq& req) {
  // Everything of the publication lives in this folder, removed on every way out.
  PrivateTempDir temp;
  const FeedUpload files =
      run_blocking_and_wait([&] { return prepare_feed_upload(ffmpeg, req.path, temp.path()); });
  const Json video = social::upload_to_social(files.video.native());
  std::string thumb;
  if (files.poster_made) {
    try {
      const Json poster = social::upload_to_social(files.poster.native());
      if (poster.is_object() && poster.contains("url") && poster["url"].is_string()) thumb = poster["url"];
    } catch (const Error&) {
      // The clip is published without its poster.
    }
  }
  temp.remove();
  if (!video.is_object() || !video.contains("url") || !video["url"].is_string())
    throw Error("upload returned no url");
  return social::social_request("POST", "/clips/publish", publication_body(req, video["url"], thumb));
}

std::string feed_request_path(uint32_t offset, const std::string& hashtag, const std::string& player,
                              bool mine) {
  return "/clips/feed?offset=" + std::to_string(offset) + "&hashtag=" + social::percent_encode(hashtag) +
         "&player=" + social::percent_encode(player) + "&mine=" + (mine ? "true" : "false");
}

}  // namespace cv::clips
