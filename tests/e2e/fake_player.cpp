// A desktop media player for the end-to-end tests: it joins the session bus of the test run
// ($DBUS_SESSION_BUS_ADDRESS) as org.mpris.MediaPlayer2.<name>, plays one track, toggles between
// playing and paused on PlayPause, prints "ready" and then every method it is asked to run, one
// per line, and ends when its standard input closes.
// usage: cv_e2e_fake_player <name> [cover.png]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/peers/fake_mpris.hpp"

int main(int argc, char** argv) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (argc < 2 || !address) {
    std::fprintf(stderr, "usage: cv_e2e_fake_player <name> [cover.png] (with a session bus)\n");
    return 2;
  }
  std::string metadata =
      "{'mpris:trackid': <objectpath '/org/corvane/track/1'>, 'xesam:title': <'Night Drive'>, "
      "'xesam:artist': <['Corvane Test Band']>, 'xesam:album': <'End to End'>, 'mpris:length': <int64 "
      "245000000>";
  if (argc > 2) metadata += std::string(", 'mpris:artUrl': <'file://") + argv[2] + "'>";
  metadata += "}";

  cv::test::FakePlayer::Options o;
  o.bus_address = address;
  o.properties = {{"Identity", "'E2E Player'"}, {"PlaybackStatus", "'Playing'"},
                  {"Metadata", metadata},       {"Position", "int64 61000000"},
                  {"CanGoNext", "true"},        {"CanGoPrevious", "true"},
                  {"CanSeek", "true"}};
  std::mutex mu;
  bool playing = true;
  cv::test::FakePlayer* self = nullptr;
  o.on_call = [&](const std::string& call) {
    std::lock_guard lock(mu);
    if (call == "PlayPause" && self) {
      playing = !playing;
      self->set("PlaybackStatus", playing ? "'Playing'" : "'Paused'");
    }
    std::printf("%s\n", call.c_str());
    std::fflush(stdout);
  };
  cv::test::FakePlayer player(std::string("org.mpris.MediaPlayer2.") + argv[1], o);
  {
    std::lock_guard lock(mu);
    self = &player;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
