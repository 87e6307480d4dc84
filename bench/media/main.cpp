// Figures for the now-playing state: one reading of five players against the same number of bare
// D-Bus round trips (the floor a reading cannot beat), and the cost of cover art the first time
// and once the page holds it. Prints its figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "media/mpris.hpp"
#include "media/state.hpp"
#include "support/peers/fake_mpris.hpp"
#include "support/peers/private_bus.hpp"
#include "support/test_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  using cv::test::FakePlayer;
  cv::test::private_session_bus();
  cv::test::TempDir dir;
  // A 5 MB "PNG" cover: the signature and filler, enough for the art rule.
  std::string png(5u << 20, 'x');
  png.replace(0, 8, "\x89PNG\r\n\x1a\n");
  cv::test::write_text(dir / "cover.png", png);

  std::vector<std::unique_ptr<FakePlayer>> players;
  for (int i = 0; i < 5; ++i) {
    FakePlayer::Options o;
    o.properties = {{"Identity", "'Player " + std::to_string(i) + "'"},
                    {"PlaybackStatus", i == 3 ? "'Playing'" : "'Paused'"},
                    {"Metadata", "{'xesam:title': <'Track " + std::to_string(i) +
                                     "'>, 'xesam:artist': <['Artist']>, 'mpris:length': <int64 200000000>, "
                                     "'mpris:artUrl': <'file://" +
                                     (dir / "cover.png").string() + "'>}"},
                    {"Position", "int64 1000000"},
                    {"CanGoNext", "true"},
                    {"CanGoPrevious", "true"},
                    {"CanSeek", "true"}};
    players.push_back(std::make_unique<FakePlayer>("org.mpris.MediaPlayer2.bench" + std::to_string(i), o));
  }
  auto bus = cv::media::session_bus();

  // Floor: bare property reads, one round trip each.
  const int bare = 2000;
  auto start = Clock::now();
  for (int i = 0; i < bare; ++i) cv::media::mpris_is_playing(bus, players[i % 5]->name());
  const double per_call = ms_since(start) / bare;

  int before = 0;
  for (const auto& p : players) before += p->property_reads();
  cv::media::read_media_state(std::nullopt, std::string("*"));
  int reads = 0;
  for (const auto& p : players) reads += p->property_reads();
  const int round_trips = reads - before + 2;  // and the two listings

  const int readings = 300;
  start = Clock::now();
  for (int i = 0; i < readings; ++i) cv::media::read_media_state(std::nullopt, std::string("*"));
  const double per_reading = ms_since(start) / readings;
  std::printf("media_state, 5 players: %.3f ms per reading (%d round trips); floor %.3f ms; ratio %.2f\n",
              per_reading, round_trips, round_trips * per_call, per_reading / (round_trips * per_call));

  start = Clock::now();
  auto first = cv::media::read_media_state(std::nullopt, std::nullopt);
  const double first_ms = ms_since(start);
  const size_t first_size = cv::media::media_state_to_page(*first).dump().size();
  start = Clock::now();
  const int held = 100;
  size_t held_size = 0;
  for (int i = 0; i < held; ++i) {
    auto again = cv::media::read_media_state(std::nullopt, first->thumbKey);
    held_size = cv::media::media_state_to_page(*again).dump().size();
  }
  std::printf(
      "5 MB cover: first reading %.1f ms (%zu bytes to the page); held by the page %.3f ms (%zu bytes)\n",
      first_ms, first_size, ms_since(start) / held, held_size);
  return 0;
}
