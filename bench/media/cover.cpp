// Figures for the covers the in-game bridge sends, for an ordinary cover (a 1200x1200 progressive
// JPEG) and the two kinds a player can publish to make a decoder work long: a PNG that declares
// 160000x160000 over rows of zeros (3 MB) and a 5000x5000 JPEG written with one coefficient per
// scan, 1000 scans (120 KB); and the same JPEG in 64 scans, the most a cover may have.
//   decode: the time and peak memory of making the thumbnail, from a file and from a data URL;
//   polls:  a player publishing that art and three GET /media polls asking at once: each poll's
//           time, how long the page's music state (a reading on the blocking pool) and a bare job
//           on that pool wait meanwhile, the most threads the process ran and its peak memory.
// Pinned to two cores (taskset -c 0,1) the blocking pool has two workers, as on a small machine.
// Prints its figures; asserts nothing. bench/media/run.sh asks the real launcher the same.
// usage: bench_cover            all figures
//        bench_cover <dir>      only writes the pictures into <dir> (for run.sh)
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/routes.hpp"
#include "common/peak_memory.hpp"
#include "core/runtime.hpp"
#include "core/task.hpp"
#include "media/mpris.hpp"
#include "media/state.hpp"
#include "media/thumbnail.hpp"
#include "platform/hash.hpp"
#include "support/peers/fake_mpris.hpp"
#include "support/peers/private_bus.hpp"
#include "support/pictures/pictures.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using cv::bench::Clock;
using cv::bench::seconds;

struct Picture {
  const char* what;
  const char* file;
  const char* type;
  std::string bytes;
};

std::vector<Picture> pictures() {
  std::vector<Picture> out;
  out.push_back({"ordinary cover, 1200x1200 progressive JPEG", "cover.jpg", "image/jpeg",
                 cv::test::progressive_jpeg(1200, 1200)});
  out.push_back({"PNG declaring 160000x160000 over rows of zeros", "huge.png", "image/png",
                 cv::test::zero_png(160000, 160000)});
  out.push_back(
      {"5000x5000 JPEG of 1000 scans", "scans.jpg", "image/jpeg", cv::test::jpeg_in_scans(5000, 5000, 1000)});
  // The most a cover may cost now: as many pixels and scans as are still decoded.
  out.push_back(
      {"5000x5000 JPEG of 64 scans", "scans64.jpg", "image/jpeg", cv::test::jpeg_in_scans(5000, 5000, 64)});
  return out;
}

int threads_now() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

const char* outcome(const std::optional<std::string>& thumb) { return thumb ? "thumbnail" : "refused"; }

void decode_figures(const Picture& p, const fs::path& file) {
  std::optional<std::string> thumb;
  auto [wall, mb] =
      cv::bench::measure([&] { thumb = cv::media::art_thumbnail_for_url("file://" + file.string()); });
  std::printf("  decode from a file:     %8.3f s  %7.1f MB at peak  (%s)\n", wall, mb, outcome(thumb));
  const std::string url = std::string("data:") + p.type + ";base64," + cv::hash::base64_encode(p.bytes);
  std::tie(wall, mb) = cv::bench::measure([&] { thumb = cv::media::art_thumbnail_for_url(url); });
  std::printf("  decode from a data URL: %8.3f s  %7.1f MB at peak  (%s)\n", wall, mb, outcome(thumb));
}

void poll_figures(const Picture& p, const fs::path& file, int round) {
  cv::test::FakePlayer::Options o;
  o.properties = {{"PlaybackStatus", "'Playing'"},
                  {"Metadata", "{'xesam:title': <'" + std::string(p.file) + "'>, 'mpris:artUrl': <'file://" +
                                   file.string() + "'>}"},
                  {"Position", "int64 0"}};
  cv::test::FakePlayer player("org.mpris.MediaPlayer2.benchcover" + std::to_string(round), o);

  const int before = threads_now();
  std::atomic<bool> sampling{true};
  std::atomic<int> most{before};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), threads_now());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<double> polls(3);
  double state_wait = 0, job_wait = 0;
  auto [wall, mb] = cv::bench::measure([&] {
    std::vector<std::thread> askers;
    const auto start = Clock::now();
    for (auto& t : polls)
      askers.emplace_back([&t, start] {
        cv::bridge::dispatch_bridge_request(nullptr, "GET", "/media");
        t = seconds(Clock::now() - start);
      });
    // Once the polls are at work: what the page and other jobs wait meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto t0 = Clock::now();
    cv::run_blocking_and_wait([] { return cv::media::read_media_state(std::nullopt, std::nullopt); });
    state_wait = seconds(Clock::now() - t0);
    t0 = Clock::now();
    cv::run_blocking_and_wait([] {});
    job_wait = seconds(Clock::now() - t0);
    for (auto& t : askers) t.join();
  });
  sampling = false;
  sampler.join();
  std::sort(polls.begin(), polls.end());
  std::printf(
      "  three polls at once:    %.3f / %.3f / %.3f s; music state waited %.3f s, a bare job %.3f s;\n"
      "                          threads %d before, %d at most; %.1f MB at peak\n",
      polls[0], polls[1], polls[2], state_wait, job_wait, before, most.load(), mb);
}

}  // namespace

int main(int argc, char** argv) {
  auto list = pictures();
  if (argc > 1) {
    for (const auto& p : list) cv::test::write_text(fs::path(argv[1]) / p.file, p.bytes);
    return 0;
  }
  cv::test::private_session_bus();
  cv::media::set_own_process(0);  // the player runs in this process
  cv::test::TempDir dir;
  std::printf("blocking pool: %u workers\n", cv::blocking_pool_size());
  int round = 0;
  for (const auto& p : list) {
    const fs::path file = dir / p.file;
    cv::test::write_text(file, p.bytes);
    std::printf("%s (%zu bytes)\n", p.what, p.bytes.size());
    decode_figures(p, file);
    poll_figures(p, file, round++);
  }
  return 0;
}
