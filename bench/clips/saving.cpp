// Figures for clip saving and the recorder supervisor, with the stand-in recorder of the tests:
// the time from a save request to `clips-saved` with the path the recorder prints and with the
// folder scan, against the recorder's own time to write the replay plus the fixed waits of a
// save (one 100 ms poll, and 400 ms to let a found file be finished); and the launcher's CPU
// while the supervisor keeps a recorder running. Prints its figures; asserts nothing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "clips/gsr/supervisor.hpp"
#include "clips/mod/hooks.hpp"
#include "clips/mod/state.hpp"
#include "common/bench_util.hpp"
#include "core/events.hpp"
#include "support/recorder_standin.hpp"
#include "support/test_support.hpp"

namespace {

using cv::bench::Clock;
using namespace std::chrono_literals;

std::mutex g_mu;
std::condition_variable g_cv;
int g_saved = 0;

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from SIGUSR1 until the recorder printed the replay's path: its own writing time.
double recorder_write_ms(cv::clips::Recorder& r) {
  {
    std::lock_guard lock(r.paths_mu);
    r.reported_paths.clear();
  }
  const auto start = Clock::now();
  {
    std::lock_guard lock(r.process_mu);
    cv::clips::signal_recorder(*r.process, SIGUSR1);
  }
  for (;;) {
    {
      std::lock_guard lock(r.paths_mu);
      if (!r.reported_paths.empty()) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  return cv::bench::seconds(Clock::now() - start) * 1000;
}

double save_ms(cv::clips::ClipsState& state) {
  {
    std::lock_guard lock(state.save_mu);
    state.last_save_request.reset();  // no debounce between rounds
  }
  std::unique_lock lock(g_mu);
  const int before = g_saved;
  const auto start = Clock::now();
  cv::clips::request_clip_save(false);
  g_cv.wait(lock, [&] { return g_saved > before; });
  return cv::bench::seconds(Clock::now() - start) * 1000;
}

}  // namespace

int main() {
  cv::test::TempDir home;
  cv::test::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  cv::test::RecorderStandin standin;
  // The stand-in writes each replay with this "ffmpeg", a copy of one clip made once by the real
  // ffmpeg, so that the figures hold the launcher's part and not the encoder's.
  const auto fixture = home / "fixture.mp4";
  std::system(
      ("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30:duration=2 -f lavfi -i "
       "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
       fixture.string() + "'")
          .c_str());
  cv::test::write_text(home / "copy-ffmpeg",
                       "#!/bin/sh\nfor last; do :; done\ncp '" + fixture.string() + "' \"$last\"\n");
  std::filesystem::permissions(home / "copy-ffmpeg", std::filesystem::perms::owner_all);
  standin.set("FFMPEG", (home / "copy-ffmpeg").string());
  cv::set_event_sink([](const std::string& name, const cv::OrderedJson&) {
    if (name != "clips-saved") return;
    std::lock_guard lock(g_mu);
    ++g_saved;
    g_cv.notify_all();
  });
  cv::clips::ClipsSettings s;
  s.clipsDir = (home / "Clips").string();
  s.postSecs = 0;
  s.overlay = false;
  s.sound = false;
  auto state = std::make_shared<cv::clips::ClipsState>(s);
  cv::clips::install_clips_state(state);
  cv::clips::Recorder& r = *state->recorder;

  cv::clips::start_recorder(state->recorder);
  std::this_thread::sleep_for(1500ms);  // the stand-in sets up its signal handling
  cv::clips::set_clips_status(r, "recording", std::nullopt);

  const int rounds = 5;
  std::vector<double> write, printed, scanned;
  for (int i = 0; i < rounds; ++i) write.push_back(recorder_write_ms(r));
  for (int i = 0; i < rounds; ++i) printed.push_back(save_ms(*state));
  standin.set("PRINT", "none");
  cv::clips::stop_recorder(r);
  cv::clips::start_recorder(state->recorder);
  std::this_thread::sleep_for(1500ms);
  cv::clips::set_clips_status(r, "recording", std::nullopt);
  for (int i = 0; i < rounds; ++i) scanned.push_back(save_ms(*state));
  cv::clips::stop_recorder(r);

  const double w = median(write);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("stand-in recorder writing a replay (median of %d): %.0f ms\n", rounds, w);
  std::printf(
      "save request to clips-saved, printed path: %.0f ms (writing + 100 ms poll = %.0f ms; over it %.0f "
      "ms)\n",
      median(printed), w + 100, median(printed) - w - 100);
  std::printf(
      "save request to clips-saved, folder scan:  %.0f ms (writing + 100 ms poll + 400 ms settle = %.0f ms; "
      "over it %.0f ms)\n",
      median(scanned), w + 500, median(scanned) - w - 500);

  // The supervisor polling a running recorder with the real clock.
  state->recorder->paused.store(false);
  std::thread supervisor(cv::clips::gsr_supervisor, state->recorder);
  std::this_thread::sleep_for(2500ms);  // started and recording
  const double cpu0 = cpu_seconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(10s);
  const double cpu = cpu_seconds() - cpu0;
  const double wall = cv::bench::seconds(Clock::now() - t0);
  std::printf(
      "launcher CPU while recording (supervisor and readers, %.0f s): %.2f ms per second (%.3f %% of a "
      "core), "
      "state %s\n",
      wall, cpu * 1000 / wall, cpu * 100 / wall, cv::clips::clips_status_snapshot(r).state.c_str());
  state->recorder->exiting.store(true);
  cv::clips::stop_recorder(r);
  supervisor.join();
  cv::clear_event_sink();
  cv::clips::install_clips_state(nullptr);
  return 0;
}
