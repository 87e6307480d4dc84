/*
 * Finds the duration, the number of audio tracks and the video codec of an MP4 file without
 * reading its media data. It steps from one top-level box header to the next until it meets the
 * moov box, loads that box into memory up to a cap, and searches its nested boxes there. The
 * nested boxes are views into that buffer, while the result holds copies, so it outlives the
 * buffer.
 */
#include "clips/library/mp4.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"

namespace cv::clips {

namespace {

uint32_t be32(const unsigned char* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const unsigned char* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

// Owns nothing: `type` and `data` point into the parent's buffer, and `data` starts after the
// header.
struct Box {
  std::string_view type;
  const unsigned char* data;
  size_t size;
};

// The children of a payload; a child that claims more than what remains ends the list.
std::vector<Box> children(const unsigned char* p, size_t n) {
  std::vector<Box> out;
  size_t off = 0;
  while (n - off >= 8) {
    uint64_t size = be32(p + off);
    size_t header = 8;
    // A 32-bit size of 1 means the real size follows in 8 more bytes, and 0 means the box runs to
    // the end. With fewer than 16 bytes left a size of 1 stays and fails the check below.
    if (size == 1 && n - off >= 16) {
      size = be64(p + off + 8);
      header = 16;
    } else if (size == 0) {
      size = n - off;
    }
    // This keeps `off` within `n`, so `n - off` cannot wrap, and makes each step at least 8 bytes.
    if (size < header || size > n - off) break;
    out.push_back({std::string_view(reinterpret_cast<const char*>(p + off + 4), 4), p + off + header,
                   size_t(size) - header});
    off += size_t(size);
  }
  return out;
}

std::vector<Box> named(const Box& parent, std::string_view type) {
  std::vector<Box> out;
  for (const Box& b : children(parent.data, parent.size))
    if (b.type == type) out.push_back(b);
  return out;
}

// All `n` bytes or failure: short reads are continued, and the end of the file counts as failure.
// The counter, when given, also includes the bytes of a read that fails later.
bool read_at(int fd, void* buf, size_t n, uint64_t off, uint64_t* counter) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, p + done, n - done, off_t(off + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
    if (counter) *counter += uint64_t(got);
  }
  return true;
}

Mp4Info read_moov(const Box& moov) {
  Mp4Info info;
  for (const Box& mvhd : named(moov, "mvhd")) {
    // Version 1 is the longer layout, its duration ending at byte 24 + 8 = 32; shorter boxes are
    // skipped whichever version they carry.
    if (mvhd.size < 32) continue;
    uint32_t scale;
    uint64_t duration;
    if (mvhd.data[0] == 1) {
      scale = be32(mvhd.data + 20);
      duration = be64(mvhd.data + 24);
    } else {
      scale = be32(mvhd.data + 12);
      duration = be32(mvhd.data + 16);
    }
    // Ticks over ticks per second: 12500 at a scale of 1000 is 12.5 s. A zero scale gives 0
    // instead of a division by zero.
    info.duration = scale != 0 ? double(duration) / double(scale) : 0;
  }
  for (const Box& trak : named(moov, "trak")) {
    bool audio = false, video = false;
    std::string codec;
    for (const Box& mdia : named(trak, "mdia")) {
      for (const Box& hdlr : named(mdia, "hdlr")) {
        if (hdlr.size < 12) continue;
        const std::string_view handler(reinterpret_cast<const char*>(hdlr.data + 8), 4);
        audio = audio || handler == "soun";
        video = video || handler == "vide";
      }
      // The first sample entry's type sits at byte 12 of stsd, after version and flags, entry
      // count and entry size, hence the 16 bytes needed. The first one found in the track is kept.
      for (const Box& minf : named(mdia, "minf"))
        for (const Box& stbl : named(minf, "stbl"))
          for (const Box& stsd : named(stbl, "stsd"))
            if (codec.empty() && stsd.size >= 16)
              codec.assign(reinterpret_cast<const char*>(stsd.data + 12), 4);
    }
    if (audio) ++info.audio_tracks;
    if (video && info.video_codec.empty()) info.video_codec = codec;
  }
  return info;
}

}  // namespace

std::optional<Mp4Info> read_mp4_info(const std::filesystem::path& path, uint64_t* bytes_read) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before the type check could turn it
  // down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  const Fd closer(fd);
  struct stat st {};
  // Only regular files: a FIFO or a device would block or never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t length = uint64_t(st.st_size);
  if (length < 8) return std::nullopt;
  uint64_t off = 0;
  // `off` never passes `length`, so the subtractions below cannot wrap. With a 32-byte ftyp first,
  // the next header is read at 32.
  while (off + 8 <= length) {
    unsigned char head[16];
    if (!read_at(fd, head, 8, off, bytes_read)) return std::nullopt;
    uint64_t size = be32(head);
    uint64_t header = 8;
    if (size == 1) {
      if (!read_at(fd, head + 8, 8, off + 8, bytes_read)) return std::nullopt;
      size = be64(head + 8);
      header = 16;
    } else if (size == 0) {
      size = length - off;
    }
    // A size smaller than its own header would make the walk stall or land inside the header.
    if (size < header) return std::nullopt;
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      // Past the cap only the front of moov is parsed; children() stops at the box the cut falls
      // in, so tracks from there on are not counted.
      const uint64_t payload = std::min(size - header, kMoovReadCap);
      // A box claiming more than the file holds cannot be read: fail before allocating for it.
      if (payload > length - off - header) return std::nullopt;
      std::vector<unsigned char> data(payload);
      if (payload && !read_at(fd, data.data(), payload, off + header, bytes_read)) return std::nullopt;
      return read_moov(Box{"moov", data.data(), data.size()});
    }
    if (size > length - off) break;
    off += size;
  }
  return std::nullopt;
}

std::optional<std::pair<double, uint32_t>> probe_mp4(const std::filesystem::path& path) {
  // The empty result covers files that cannot be opened as well as those without a readable moov;
  // cached_probe stores either as 0 s and 0 tracks.
  const auto info = read_mp4_info(path);
  if (!info) return std::nullopt;
  return std::make_pair(info->duration, info->audio_tracks);
}

}  // namespace cv::clips
