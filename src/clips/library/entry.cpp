/*
 * Builds a clip's entry from its file metadata, its MP4 boxes and its name, and picks free names
 * for new clips. The probe steps over the top-level boxes by their sizes and loads only the movie
 * box, which a small parser searches for the duration and the sound tracks. A file that cannot be
 * probed still gets an entry, with duration and track count left at 0. The game comes from the
 * text before a time stamp in the file name, or failing that from the sub-folder.
 */
#include "clips/library/entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::clips {
namespace stdfs = std::filesystem;

namespace {

// Limits how much of a movie box is read into memory to 64 MiB. A larger box is cut there, and
// each_child stops at the first child that no longer fits.
constexpr uint64_t kMoovCap = uint64_t(64) << 20;

// MP4 numbers are big-endian. The casts come before the shifts because a byte of 128 or more
// shifted left by 24 would overflow a signed int.
uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t be64(const unsigned char* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

// Both members are views into the buffer being parsed, so a Box must not outlive it.
struct Box {
  std::string_view type;
  std::string_view payload;
};

// Calls `fn` for each child box of `payload`, stopping at the first malformed size.
template <class F>
void each_child(std::string_view payload, F&& fn) {
  while (payload.size() >= 8) {
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    uint64_t size = be32(p);
    size_t header = 8;
    // A size of 1 means the real size follows as 64 bits, and 0 means the box runs to the end of
    // its parent.
    if (size == 1 && payload.size() >= 16) {
      size = be64(p + 8);
      header = 16;
    } else if (size == 0) {
      size = payload.size();
    }
    // The size includes the header, so a smaller one is malformed. Returning here also prevents an
    // underflow in the subtraction below and a loop that never advances.
    if (size < header || size > payload.size()) return;
    fn(Box{payload.substr(4, 4), payload.substr(header, size - header)});
    payload.remove_prefix(size);
  }
}

std::pair<double, uint32_t> read_moov(std::string_view moov) {
  double duration = 0;
  uint32_t audio = 0;
  each_child(moov, [&](const Box& b) {
    // The version 1 layout has 64-bit times, which moves the scale to offset 20 and the duration
    // to 24..31, hence the minimum of 32 bytes. A duration of 90000 at a scale of 1000 gives 90 s.
    if (b.type == "mvhd" && b.payload.size() >= 32) {
      const auto* p = reinterpret_cast<const unsigned char*>(b.payload.data());
      const bool v1 = p[0] == 1;
      const uint32_t scale = be32(p + (v1 ? 20 : 12));
      const uint64_t d = v1 ? be64(p + 24) : be32(p + 16);
      duration = scale != 0 ? static_cast<double>(d) / scale : 0;
    } else if (b.type == "trak") {
      bool sound = false;
      each_child(b.payload, [&](const Box& mdia) {
        if (mdia.type != "mdia") return;
        // The handler type sits after 8 bytes of other fields. A track counts once however many
        // handlers match.
        each_child(mdia.payload, [&](const Box& hdlr) {
          if (hdlr.type == "hdlr" && hdlr.payload.size() >= 12 && hdlr.payload.substr(8, 4) == "soun")
            sound = true;
        });
      });
      audio += sound ? 1 : 0;
    }
  });
  return {duration, audio};
}

// Repeats short and interrupted reads until all `n` bytes are in; reaching the end of the file
// first counts as failure.
bool read_at(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<char*>(buf);
  while (n) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    off += static_cast<uint64_t>(r);
  }
  return true;
}

int64_t millis(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Expects exactly the last 19 characters of a name. It checks only the places of digits, dashes
// and the space, so an impossible month or hour still passes.
bool has_stamp_form(std::string_view tail) {
  for (size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i];
    const bool ok = (i == 4 || i == 7 || i == 13 || i == 16) ? c == '-'
                    : i == 10                                ? c == ' '
                                                             : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

OrderedJson clip_entry_json(const ClipEntry& e) {
  OrderedJson j = {{"path", e.path},
                   {"name", e.name},
                   {"game", e.game},
                   {"size", e.size},
                   {"modified", e.modified},
                   {"duration", e.duration},
                   {"audioTracks", e.audioTracks},
                   {"thumb", nullptr}};
  if (e.thumb) j["thumb"] = *e.thumb;
  return j;
}

std::optional<std::pair<double, uint32_t>> probe_mp4(const stdfs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 8) return std::nullopt;
  const auto length = static_cast<uint64_t>(st.st_size);
  uint64_t off = 0;
  while (off + 8 <= length) {
    unsigned char h[16];
    if (!read_at(fd, h, 8, off)) return std::nullopt;
    uint64_t size = be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (!read_at(fd, h + 8, 8, off + 8)) return std::nullopt;
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = length - off;
    }
    if (size < header) return std::nullopt;
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      const uint64_t want = std::min(size - header, kMoovCap);
      // In a truncated file the box may claim more than is there: with 1000 bytes claimed and 300
      // left, 300 are read and parsed.
      const uint64_t have = std::min(want, length - std::min(length, off + header));
      std::string moov(have, '\0');
      if (!read_at(fd, moov.data(), moov.size(), off + header)) return std::nullopt;
      return read_moov(moov);
    }
    // Stops at a box that claims to run past the end of the file, which also keeps `off` from
    // overflowing on a huge 64-bit size.
    if (size > length - off) break;
    off += size;
  }
  return std::nullopt;
}

ClipEntry read_clip_entry(const stdfs::path& clips_dir, const stdfs::path& clip) {
  struct stat st {};
  if (::stat(clip.c_str(), &st) != 0) throw os_error(errno);
  ClipEntry e;
  e.path = text::to_valid_utf8(clip.string());
  e.name = text::to_valid_utf8(clip.stem().string());
  e.size = static_cast<uint64_t>(st.st_size);
  e.modified = millis(st.st_mtim);
  if (auto probe = probe_mp4(clip)) std::tie(e.duration, e.audioTracks) = *probe;
  // At least one character must precede the 19 of the stamp. For "Desktop " plus a stamp, 27
  // characters in all, the first 8 are kept and trimmed to "Desktop".
  if (e.name.size() >= 20 && has_stamp_form(std::string_view(e.name).substr(e.name.size() - 19))) {
    e.game = std::string(text::trim(std::string_view(e.name).substr(0, e.name.size() - 19)));
  }
  // A clip directly in the clips folder has no sub-folder to name the game, so the field stays
  // empty.
  if (e.game.empty() && clip.has_parent_path() && clip.parent_path() != clips_dir) {
    e.game = text::to_valid_utf8(clip.parent_path().filename().string());
  }
  return e;
}

// Nothing is reserved, so another file may take the name before the caller uses it. The caller has
// to create or rename without overwriting, as move_into does.
stdfs::path unique_clip_path(const stdfs::path& folder, const std::string& stem) {
  stdfs::path candidate = folder / (stem + ".mp4");
  struct stat st {};
  for (unsigned n = 2; ::stat(candidate.c_str(), &st) == 0; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ").mp4");
  }
  return candidate;
}

}  // namespace cv::clips
