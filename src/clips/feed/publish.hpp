#pragma once
// Publishing clips to the maker's public clip feed, and the feed's own calls (browse, like,
// report, delete one's own). A publication is a short web-friendly copy of the clip (60 s at
// most, 720 lines, H.264 and AAC) and a poster, made by ffmpeg in a private temporary folder,
// uploaded, then announced with its texts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace cv {
class CommandRegistry;
}

namespace cv::clips {

// Bounds on the two ffmpeg runs of a publication.
inline constexpr std::chrono::milliseconds kTranscodeTimeLimit{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds kPosterTimeLimit{std::chrono::minutes(1)};

struct PublishReq {
  std::string path;
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> hashtags;
  int64_t durationMs = 0;
  int64_t captured = 0;
};

// The files of one publication.
struct FeedUpload {
  std::filesystem::path video;
  std::filesystem::path poster;
  bool poster_made = false;
};

// A folder only this user can enter (0700), made inside the temporary folder (TMPDIR, else
// "/tmp") and removed with everything in it when the value goes.
class PrivateTempDir {
 public:
  PrivateTempDir();  // throws cv::Error with the OS error
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now; failures are ignored.
  void remove();

 private:
  std::filesystem::path path_;
};

// The temporary folder: TMPDIR when set, else "/tmp".
std::filesystem::path temp_base();

// Makes "corvane-feed-{ms}.mp4" and ".jpg" in `folder`. Blocking. Throws cv::Error with ffmpeg's
// error text when the video cannot be made; a poster that cannot be made is left out.
FeedUpload prepare_feed_upload(const std::filesystem::path& ffmpeg, const std::string& clip,
                               const std::filesystem::path& folder);

// The body announced to the service once the video (and perhaps the poster) are uploaded.
Json publication_body(const PublishReq& req, const std::string& url, const std::string& thumb);

// Transcodes, uploads and announces the clip (already checked against the clips folder); answers
// the service's reply. Throws cv::Error with the failing step's message.
Json publish_clip(const std::filesystem::path& ffmpeg, const PublishReq& req);

// "/clips/feed?offset=..&hashtag=..&player=..&mine=..", the texts percent-encoded.
std::string feed_request_path(uint32_t offset, const std::string& hashtag, const std::string& player,
                              bool mine);

// clips_publish, clips_feed, clips_like, clips_report, clips_feed_delete.
void register_feed_commands(CommandRegistry& registry);

}  // namespace cv::clips
