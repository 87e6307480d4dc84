// Figures for the clip library: listing 1,000 small clips cold (every file probed) and warm (the
// probe cache answers), the bytes read to probe a 200 MB clip whose index sits at the end against
// the size of that index, and the time to the last of 50 queued thumbnails while listing keeps
// answering. Prints its figures; asserts nothing. Needs /usr/bin/ffmpeg.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clips/library/library.hpp"
#include "clips/library/mp4.hpp"
#include "clips/library/thumbs.hpp"
#include "clips/mod/state.hpp"
#include "support/test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds a test clip through the shell. With `moov_first`, `+faststart` puts the index ahead of
// the media data; without it, ffmpeg leaves the index at the end. A failed run is only reported on
// stderr, and the benchmark carries on.
void make_clip(const stdfs::path& out, bool moov_first, int secs) {
  const std::string cmd = "/usr/bin/ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=160x90:r=25:d=" +
                          std::to_string(secs) + " -f lavfi -i sine=d=" + std::to_string(secs) +
                          " -c:v libx264 -preset ultrafast -c:a aac " +
                          (moov_first ? "-movflags +faststart " : "") + "-f mp4 '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed: %s\n", cmd.c_str());
}

// A file that can't be opened reads as an empty string.
std::string read_all(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes as a big-endian number, the order MP4 box sizes use: 00 00 00 10 gives 16. The
// casts through uint8_t keep bytes above 0x7f from sign-extending where char is signed. The caller
// must make sure that `at + 4` lies within `s`.
uint32_t be32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

}  // namespace

int main() {
  using namespace cv::clips;
  cv::test::IsolatedHome home;
  const stdfs::path clips = home.root() / "clips";
  stdfs::create_directories(clips);
  const stdfs::path first = home.root() / "first.mp4", last = home.root() / "last.mp4";
  make_clip(first, true, 2);
  make_clip(last, false, 2);

  for (int i = 0; i < 1000; ++i) {
    // Ten folders of 100 clips. As 10 is even, each folder holds one kind: even numbers get
    // index-first copies, odd ones index-last.
    const stdfs::path dir = clips / ("Game " + std::to_string(i % 10));
    stdfs::create_directories(dir);
    const stdfs::path to = dir / ("clip " + std::to_string(i) + ".mp4");
    stdfs::copy_file(i % 2 ? last : first, to);
  }
  ClipsSettings s = default_clips_settings();
  s.clipsDir = clips.string();
  auto state = std::make_shared<ClipsState>(s);

  // Without an empty cache the first listing could skip probes and not count as cold; that listing
  // then fills it for the warm runs.
  clear_clip_probe_cache();
  auto start = Clock::now();
  size_t n = list_clips(*state).size();
  const double cold = ms_since(start);
  start = Clock::now();
  const int warm_runs = 10;
  for (int i = 0; i < warm_runs; ++i) list_clips(*state);
  const double warm = ms_since(start) / warm_runs;
  std::printf("clips_list over %zu clips: cold %.1f ms, warm %.1f ms (aim: warm under 50 ms)\n", n, cold,
              warm);

  // A 200 MB clip with its index at the end: the small clip's "moov" behind a 200 MB "mdat" hole.
  const std::string small = read_all(last);
  std::string moov;
  // Steps over the top-level boxes, each a 4-byte size that includes its header, then a 4-byte
  // type. A size below 8 ends the walk, since 0 would never advance.
  for (size_t off = 0; off + 8 <= small.size();) {
    const uint32_t size = be32(small, off);
    if (small.compare(off + 4, 4, "moov") == 0) moov = small.substr(off, size);
    if (size < 8) break;
    off += size;
  }
  const stdfs::path big = home.root() / "big.mp4";
  {
    const uint64_t mdat = 200ull << 20;
    // The literal is split so that `\x10` doesn't swallow the "f" of "ftyp" as another hex digit,
    // and the length 16 is given because the text contains NULs.
    std::string head = std::string(
        "\0\0\0\x10"
        "ftypisom\0\0\0\0",
        16);
    // 200 MiB is 0x0c800000, so the size bytes are 0c 80 00 00.
    head += std::string{char(mdat >> 24), char(mdat >> 16), char(mdat >> 8), char(mdat)} + "mdat";
    std::ofstream out(big, std::ios::binary);
    out << head;
    // The mdat size counts its own 8-byte header, so the box starting at 16 ends at 16 + mdat,
    // where moov must begin. Seeking there leaves the gap unwritten.
    out.seekp(std::streamoff(16 + mdat));
    out << moov;
  }
  uint64_t bytes = 0;
  const auto info = read_mp4_info(big, &bytes);
  std::printf("probe of a %.0f MB clip, index at the end: %llu bytes read for a %zu-byte moov (%s)\n",
              double(stdfs::file_size(big)) / 1e6, static_cast<unsigned long long>(bytes), moov.size(),
              info ? "read" : "NOT READ");

  // 50 clips without thumbnails, the worker making them while listing goes on.
  const stdfs::path thumbs_dir = home.root() / "thumbs-lib";
  ClipsSettings t = s;
  t.clipsDir = thumbs_dir.string();
  // A state of its own, so the listings timed below cover just these 50 clips.
  auto tstate = std::make_shared<ClipsState>(t);
  stdfs::create_directories(thumbs_dir);
  for (int i = 0; i < 50; ++i) {
    const stdfs::path to = thumbs_dir / ("clip " + std::to_string(i) + ".mp4");
    stdfs::copy_file(first, to);
    stdfs::last_write_time(to,
                           stdfs::file_time_type::clock::now() - std::chrono::seconds(i));  // distinct keys
  }
  // Must come before the loop, which stops as soon as it sees `thumb_pending` empty.
  list_clips(*tstate);
  start = Clock::now();
  std::thread worker =
      start_thumbnail_worker(tstate, [] { return std::optional<stdfs::path>("/usr/bin/ffmpeg"); });
  double worst_list = 0;
  int lists = 0;
  for (;;) {
    {
      // The lock is held for this check alone, not through the listing or the sleep.
      std::lock_guard lock(tstate->thumb_mu);
      if (tstate->thumb_pending.empty()) break;
    }
    const auto l = Clock::now();
    list_clips(*tstate);
    worst_list = std::max(worst_list, ms_since(l));
    ++lists;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Polled, so the figure can run over by about one listing plus the 20 ms sleep.
  const double all_thumbs = ms_since(start);
  // The queue is closed before the join, and the join must happen before `worker` is destroyed, or
  // std::terminate is called.
  tstate->thumb_jobs.close();
  worker.join();
  std::printf("50 queued thumbnails: last one after %.0f ms; %d listings meanwhile, slowest %.1f ms\n",
              all_thumbs, lists, worst_list);
  return 0;
}
