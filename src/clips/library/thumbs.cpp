/*
 * Makes clip pictures in the background. A clip listing pushes jobs, and the worker takes them one
 * by one, runs ffmpeg and announces each finished picture with a "clips-thumb" event. The pending
 * set, guarded by thumb_mu, holds a clip's normalized path from queuing until its job ends, so
 * repeated listings do not queue it twice.
 */
#include "clips/library/thumbs.hpp"

#include <pthread.h>

#include <cstring>

#include "clips/library/ffmpeg.hpp"
#include "clips/library/library.hpp"
#include "clips/library/mp4.hpp"
#include "clips/mod/state.hpp"
#include "core/events.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"

namespace cv::clips {

namespace stdfs = std::filesystem;

namespace {

// Writes the low byte first whatever the host's byte order: 258 in 8 bytes becomes 02 01 and six
// zeros. At most 16 bytes, or the shift would exceed the value's width.
void put_le(unsigned char* p, unsigned __int128 v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// Hashes 32 bytes (size, a marker of 1, time) or, when the time is missing or negative, 16 bytes
// (size, a marker of 0). Changing this layout renames every thumbnail and strip.
std::string thumb_key(uint64_t size, std::optional<__int128> mtime_ns) {
  unsigned char msg[32];
  size_t n = 0;
  put_le(msg, size, 8);
  n = 8;
  if (mtime_ns && *mtime_ns >= 0) {
    put_le(msg + 8, 1, 8);
    put_le(msg + 16, static_cast<unsigned __int128>(*mtime_ns), 16);
    n = 32;
  } else {
    put_le(msg + 8, 0, 8);
    n = 16;
  }
  // SipHash-1-3 with the all-zero key.
  const uint64_t h = hash::siphash13({0, 0}, std::string_view(reinterpret_cast<const char*>(msg), n));
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::string thumb_key(const struct stat& st) {
  // Widened before multiplying, so large second counts cannot overflow 64 bits; 2 s and 5 ns give
  // 2000000005.
  const __int128 ns = __int128(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return thumb_key(uint64_t(st.st_size), ns);
}

stdfs::path thumb_path(const stdfs::path& clips_dir, const struct stat& st) {
  return clips_dir / ".thumbs" / (thumb_key(st) + ".jpg");
}

std::string thumb_seek_text(double d) {
  // 10 gives "7.00", 4 gives "2.00", and 0 gives "0.00", the clip's start.
  const double seek = d > 4 ? d - 3 : d * 0.5;
  char out[64];
  std::snprintf(out, sizeof out, "%.2f", seek);
  return out;
}

void queue_missing_thumbnails(ClipsState& state, const stdfs::path& clips_dir,
                              const std::vector<ClipEntry>& entries) {
  for (const ClipEntry& e : entries) {
    if (e.thumb) continue;
    struct stat st {};
    if (::stat(e.path.c_str(), &st) != 0) continue;
    {
      std::lock_guard lock(state.thumb_mu);
      // Marked before the push: otherwise the worker could finish and erase first, leaving the
      // path pending for good.
      if (!state.thumb_pending.insert(stdfs::path(e.path).lexically_normal().native()).second) continue;
    }
    state.thumb_jobs.push(ThumbJob{clips_dir, stdfs::path(e.path), thumb_path(clips_dir, st)});
  }
}

void thumbnail_worker(ClipsState& state, const FfmpegLookup& lookup) {
  while (auto job = state.thumb_jobs.pop()) {
    // The lambda lets each early return still reach the erase below; a failed clip can then be
    // queued by a later listing.
    [&] {
      const auto ffmpeg = lookup();
      if (!ffmpeg) return;
      // The clip may have been replaced since it was listed: ffmpeg reads only a clip's file.
      struct stat clip {};
      if (::stat(job->clip.c_str(), &clip) != 0 || !is_single_file(clip)) return;
      const stdfs::path folder = job->clips_dir / ".thumbs";
      struct stat st {};
      if (::stat(folder.c_str(), &st) != 0) {
        std::error_code ec;
        stdfs::create_directories(folder, ec);
        if (ec) return;
      }
      const double d = probe_mp4(job->clip).value_or(std::make_pair(0.0, uint32_t(0))).first;
      try {
        run_ffmpeg(*ffmpeg,
                   {"-ss", thumb_seek_text(d), "-i", job->clip.native(), "-frames:v", "1", "-vf",
                    "scale=480:-2", "-q:v", "4", "-threads", "2", job->thumb.native()},
                   nullptr, kThumbTimeLimit);
      } catch (const Error&) {
        return;
      }
      OrderedJson payload = OrderedJson::object();
      payload["path"] = text::to_valid_utf8(job->clip.native());
      payload["thumb"] = text::to_valid_utf8(job->thumb.native());
      emit_event("clips-thumb", payload);
    }();
    std::lock_guard lock(state.thumb_mu);
    state.thumb_pending.erase(job->clip.lexically_normal().native());
  }
}

std::thread start_thumbnail_worker(std::shared_ptr<ClipsState> state, FfmpegLookup lookup,
                                   const ThreadStarter& start) {
  // The thread's own shared_ptr keeps the state alive while the worker uses it by reference.
  return start_thread(start, "thumbs thread", [state = std::move(state), lookup = std::move(lookup)] {
    pthread_setname_np(pthread_self(), "thumbs");
    thumbnail_worker(*state, lookup);
  });
}

}  // namespace cv::clips
