// Now-playing state and media control against real D-Bus: a private dbus-daemon with fake MPRIS
// players that serve their properties in the types real players use.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/commands.hpp"
#include "media/commands.hpp"
#include "media/control.hpp"
#include "media/mpris.hpp"
#include "media/state.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "support/peers/fake_mpris.hpp"
#include "support/peers/private_bus.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace cv::media {
namespace {

using test::FakePlayer;

constexpr const char* kPng = "\x89PNG\r\n\x1a\n-cover-";

// Each test gets bus names of its own, so that nothing it sees comes from another test.
std::string player_name(const std::string& stem) {
  static std::atomic<int> n{0};
  return fmt::format("org.mpris.MediaPlayer2.{}.t{}", stem, n++);
}

FakePlayer::Options player(std::string status, std::string metadata = "@a{sv} {}") {
  FakePlayer::Options o;
  o.properties = {{"PlaybackStatus", "'" + status + "'"},
                  {"Metadata", metadata},
                  {"Position", "int64 0"},
                  {"CanGoNext", "true"},
                  {"CanGoPrevious", "false"},
                  {"CanSeek", "true"}};
  return o;
}

// The listed session with bus name `id`. The listing keeps the bus's own order of names, which
// the test's bus daemon, shared by every test of the process, does not keep stable.
const MediaSession& session_of(const MediaState& st, const std::string& id) {
  auto it =
      std::find_if(st.sessions.begin(), st.sessions.end(), [&](const MediaSession& s) { return s.id == id; });
  if (it == st.sessions.end()) throw std::runtime_error("no session " + id);
  return *it;
}

void set_language(const std::string& lang) {
  Settings s = current_settings();
  s.language = lang;
  store_settings(s);
}

class Media : public ::testing::Test {
 protected:
  // The fake players run in this test process, so the listing must not take them for the
  // launcher's own; the test of that rule sets its own process.
  void SetUp() override {
    test::private_session_bus();
    saved_own_ = set_own_process(0);
  }
  void TearDown() override { set_own_process(saved_own_); }

  MediaState read(std::optional<std::string> prefer = std::nullopt,
                  std::optional<std::string> known = std::nullopt) {
    auto st = read_media_state(prefer, known);
    EXPECT_TRUE(st.has_value());
    return st.value_or(MediaState{});
  }

  OrderedJson command(const std::string& name, Json args) {
    CommandRegistry registry;
    register_commands(registry);
    return registry.find(name)->body(Args(name, std::move(args)), CommandContext{});
  }

  test::IsolatedHome home_;
  int saved_own_ = 0;
};

TEST_F(Media, NoPlayerGivesNullStateAndControlFailsInTheUsersLanguage) {
  EXPECT_FALSE(read_media_state(std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(command("media_state", Json::object()), OrderedJson(nullptr));
  EXPECT_FALSE(pick_mpris_player(session_bus(), std::string("org.mpris.MediaPlayer2.x")).has_value());

  // Every command, an unknown one too, is refused with the no-player text.
  for (const auto& [lang, text] : std::vector<std::pair<std::string, std::string>>{
           {"en", "Nothing is playing"}, {"cs", "Nic nehraje"}, {"EN", "Nic nehraje"}}) {
    set_language(lang);
    EXPECT_EQ(test::error_text([] { control_media("next", std::nullopt, std::nullopt); }), text) << lang;
    EXPECT_EQ(test::error_text([] { control_media("bogus", std::nullopt, std::nullopt); }), text) << lang;
  }
}

TEST_F(Media, PlayerChoiceFollowsPreferThenPlayingThenCompanionThenFirst) {
  FakePlayer first(player_name("first"), player("Paused"));
  auto companion_opts = player("Paused");
  companion_opts.properties["Identity"] = "'Ombresca'";
  FakePlayer companion(player_name("companion"), companion_opts);

  EXPECT_EQ(read().id, companion.name());
  EXPECT_EQ(read().source, "Ombresca");

  first.set("PlaybackStatus", "'Playing'");
  EXPECT_EQ(read().id, first.name());
  EXPECT_TRUE(read().playing);

  // A listed preference wins over a playing player; an unlisted one is ignored.
  EXPECT_EQ(read(companion.name()).id, companion.name());
  EXPECT_EQ(read(std::string("org.mpris.MediaPlayer2.gone")).id, first.name());

  const MediaState st = read();
  ASSERT_EQ(st.sessions.size(), 2u);
  EXPECT_TRUE(session_of(st, first.name()).playing);
  EXPECT_EQ(session_of(st, companion.name()).source, "Ombresca");
  EXPECT_FALSE(session_of(st, companion.name()).playing);
}

TEST_F(Media, DisplayNames) {
  auto bare = player("Stopped");
  FakePlayer musicbox("org.mpris.MediaPlayer2.musicbox.instance7", bare);
  EXPECT_EQ(mpris_player_name(session_bus(), musicbox.name()), "musicbox");

  for (const auto& [identity, shown] :
       std::vector<std::pair<std::string, std::string>>{{"''", ""},
                                                        {"'VLC media player'", "VLC media player"},
                                                        {"'The PeLMoX app'", "Ombresca"},
                                                        {"int32 5", "identity"}}) {
    auto o = player("Stopped");
    o.properties["Identity"] = identity;
    FakePlayer p(player_name("identity"), o);
    EXPECT_EQ(mpris_player_name(session_bus(), p.name()), shown) << identity;
  }
}

TEST_F(Media, MetadataValuesInTheirSeveralTypes) {
  struct Case {
    const char* metadata;
    const char* title;
    const char* artist;
    double duration;
  };
  const Case cases[] = {
      {"{'xesam:title': <'Song'>, 'xesam:artist': <['A', 'B']>, 'mpris:length': <int64 180000000>}", "Song",
       "A, B", 180},
      {"{'xesam:artist': <[<'A'>, <'B'>]>, 'mpris:length': <uint64 180000000>}", "", "A, B", 180},
      {"{'xesam:title': <<'Wrapped'>>, 'xesam:artist': <'Solo'>, 'mpris:length': <180.0>}", "", "", 0},
      {"{'xesam:artist': <[5]>}", "", "", 0},
      {"{'xesam:artist': <@as []>}", "", "", 0},
      {"{'xesam:artist': <[<'A'>, <5>]>}", "", "", 0},
  };
  for (const auto& c : cases) {
    FakePlayer p(player_name("meta"), player("Playing", c.metadata));
    const MediaState st = read(p.name(), "*");
    EXPECT_EQ(st.title, c.title) << c.metadata;
    EXPECT_EQ(st.artist, c.artist) << c.metadata;
    EXPECT_EQ(st.duration, c.duration) << c.metadata;
    EXPECT_EQ(st.thumbKey, p.name() + "|" + c.title + "|" + c.artist);
  }
  // A Metadata that is not a map at all counts as empty.
  auto o = player("Playing", "'not a map'");
  FakePlayer odd(player_name("meta"), o);
  EXPECT_EQ(read(odd.name(), "*").title, "");
}

// A player may put anything into its Metadata: an 8 MB byte array under a key nobody reads, an
// endless artist list, texts of any length. Only the keys in use are converted, and those within
// bounds, so one such player costs no more than a well-behaved one.
TEST_F(Media, AHostilePlayersMetadataIsReadWithinBounds) {
  // Megabytes through the bus of a loaded test machine: the answer counts here, not its speed.
  const auto previous = set_dbus_call_timeout(std::chrono::seconds(60));
  const std::string eight_mb(8u << 20, 'x');
  std::string names = "[";
  for (int i = 0; i < 100000; ++i) names += i ? ", 'n'" : "'n'";
  names += "]";
  // "é" is two bytes: the cut must not split it.
  const std::string long_title = std::string(kMaxMetadataText - 1, 't') + "\u00e9" + std::string(100, 't');
  const std::string long_track = "/" + std::string(kMaxMetadataText, 'a');
  const std::string metadata = "{'cover:raw': <b'" + eight_mb + "'>, 'xesam:title': <'" + long_title +
                               "'>, 'xesam:artist': <" + names + ">, 'mpris:trackid': <objectpath '" +
                               long_track + "'>, 'xesam:album': <'Al'>}";
  auto o = player("Playing", metadata);
  o.properties["Identity"] = "'" + std::string(100000, 'i') + "'";
  FakePlayer p(player_name("hostile"), o);

  const Metadata meta = mpris_metadata(session_bus(), p.name());
  std::vector<std::string> keys;
  for (const auto& [k, v] : meta) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mpris:trackid", "xesam:album", "xesam:artist", "xesam:title"}));
  ASSERT_EQ(meta.count("xesam:artist"), 1u);
  EXPECT_EQ(meta.at("xesam:artist").items.size(), kMaxMetadataItems);
  EXPECT_EQ(metadata_text(meta, "xesam:title"), std::string(kMaxMetadataText - 1, 't'));
  EXPECT_EQ(metadata_track_id(meta), std::nullopt);

  const MediaState st = read(p.name(), "*");
  EXPECT_EQ(st.title, std::string(kMaxMetadataText - 1, 't'));
  EXPECT_EQ(st.album, "Al");
  EXPECT_EQ(st.artist.size(), kMaxMetadataItems * 3 - 2);  // "n, n, …, n"
  EXPECT_EQ(st.source, std::string(kMaxMetadataText, 'i'));

  // The first of a repeated key counts, and keys past the bound on entries are not looked at.
  std::string many = "{'xesam:title': <'First'>, 'xesam:title': <'Second'>";
  for (size_t i = 0; i < kMaxMetadataEntries; ++i) many += fmt::format(", 'k{}': <0>", i);
  many += ", 'xesam:album': <'Late'>}";
  p.set("Metadata", many);
  const Metadata bounded = mpris_metadata(session_bus(), p.name());
  EXPECT_EQ(metadata_text(bounded, "xesam:title"), "First");
  EXPECT_EQ(bounded.count("xesam:album"), 0u);
  set_dbus_call_timeout(previous);
}

// The launcher's web view registers a player of its own when the page plays a sound (in a child
// process of the launcher): such players are never listed, shown or steered. The fake player is
// this test process's, so it is ours when this process or its parent counts as the launcher,
// and a stranger's when an unrelated process does.
TEST_F(Media, PlayersOfThisProcessAndItsChildrenAreLeftOut) {
  set_language("en");
  FakePlayer own(player_name("corvane"), player("Playing", "{'xesam:title': <'Click'>}"));

  pid_t unrelated = -1;
  const char* argv[] = {"sleep", "60", nullptr};
  ASSERT_EQ(posix_spawnp(&unrelated, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);

  struct Case {
    const char* launcher;
    int pid;
    bool listed;
  };
  const Case cases[] = {
      {"this process", static_cast<int>(::getpid()), false},
      {"its parent", static_cast<int>(::getppid()), false},
      {"an unrelated process", static_cast<int>(unrelated), true},
  };
  for (const auto& c : cases) {
    set_own_process(c.pid);
    const auto st = read_media_state(std::nullopt, "*");
    EXPECT_EQ(st.has_value(), c.listed) << c.launcher;
    EXPECT_EQ(list_mpris_players(session_bus()).size(), c.listed ? 1u : 0u) << c.launcher;
    EXPECT_EQ(test::error_text([] { control_media("next", std::nullopt, std::nullopt); }),
              c.listed ? "<no error>" : "Nothing is playing")
        << c.launcher;
  }
  EXPECT_EQ(own.calls(), (std::vector<std::string>{"Next"}));
  ::kill(unrelated, SIGKILL);
  ::waitpid(unrelated, nullptr, 0);
}

TEST_F(Media, PositionIsClampedToADurationAndZeroWhenUnreadable) {
  auto o = player("Playing", "{'mpris:length': <int64 60000000>}");
  o.properties["Position"] = "int64 90000000";
  FakePlayer p(player_name("pos"), o);
  EXPECT_EQ(read(p.name(), "*").position, 60);

  p.set("Metadata", "@a{sv} {}");
  EXPECT_EQ(read(p.name(), "*").position, 90);
  p.set("Position", "int64 1500000");
  EXPECT_EQ(read(p.name(), "*").position, 1.5);
  p.set("Position", "1.5");
  EXPECT_EQ(read(p.name(), "*").position, 0);
  p.unset("Position");
  EXPECT_EQ(read(p.name(), "*").position, 0);

  // Capabilities of the wrong type read as false.
  p.set("CanGoNext", "'yes'");
  const MediaState st = read(p.name(), "*");
  EXPECT_FALSE(st.canNext);
  EXPECT_FALSE(st.canPrev);
  EXPECT_TRUE(st.canSeek);
}

TEST(MediaArt, UrlRules) {
  test::TempDir dir;
  test::write_text(dir / "a b.png", kPng);
  test::write_text(dir / "cover.PNG", kPng);
  test::write_text(dir / "cover.jpg", "\xff\xd8\xff\xe0jpeg");
  const std::string png_b64 = "data:image/png;base64," + std::string("iVBORw0KGgotY292ZXIt");

  auto file_url = [&](const std::string& name) { return "file://" + (dir / name).string(); };
  EXPECT_EQ(art_for_url("file://" + dir.path().string() + "/a%20b.png"), png_b64);
  EXPECT_EQ(art_for_url(file_url("cover.PNG")), "data:image/jpeg;base64,iVBORw0KGgotY292ZXIt");
  EXPECT_EQ(art_for_url(file_url("cover.jpg")).value().substr(0, 23), "data:image/jpeg;base64,");
  EXPECT_EQ(art_for_url(file_url("missing.png")), std::nullopt);
  EXPECT_EQ(art_for_url("https://img.example/a.png"), "https://img.example/a.png");
  EXPECT_EQ(art_for_url("http://img.example/a.png"), "http://img.example/a.png");
  EXPECT_EQ(art_for_url("data:image/png;base64,AAAA"), "data:image/png;base64,AAAA");
  EXPECT_EQ(art_for_url("ftp://img.example/a.png"), std::nullopt);
  EXPECT_EQ(art_for_url(""), std::nullopt);
  EXPECT_EQ(art_for_url("https:/"), std::nullopt);
}

TEST(MediaArt, OnlyRegularImagesUpToTheCapAreRead) {
  test::TempDir dir;
  // A secret of the user's, a FIFO (which would block a reader for good), a device, a folder
  // and a picture one byte over the cap: none of them reaches the page.
  test::write_text(dir / "id_ed25519.png", "-----BEGIN OPENSSH PRIVATE KEY-----");
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::string big(kMaxArtBytes + 1, 'x');
  big.replace(0, 8, "\x89PNG\r\n\x1a\n");
  test::write_text(dir / "big.png", big);
  std::string fits = big.substr(0, kMaxArtBytes);
  test::write_text(dir / "fits.png", fits);

  EXPECT_EQ(art_for_url("file://" + (dir / "id_ed25519.png").string()), std::nullopt);
  EXPECT_EQ(art_for_url("file://" + (dir / "fifo.png").string()), std::nullopt);
  EXPECT_EQ(art_for_url("file:///dev/zero"), std::nullopt);
  EXPECT_EQ(art_for_url("file://" + dir.path().string()), std::nullopt);
  EXPECT_EQ(art_for_url("file://" + (dir / "big.png").string()), std::nullopt);
  EXPECT_TRUE(art_for_url("file://" + (dir / "fits.png").string()).has_value());
}

TEST_F(Media, ArtIsSentOncePerTrackAndCachedByTrack) {
  test::TempDir dir;
  test::write_text(dir / "one.png", kPng);
  test::write_text(dir / "two.png", "\x89PNG\r\n\x1a\n-other-");
  auto meta = [&](const std::string& file) {
    return "{'xesam:title': <'T'>, 'xesam:artist': <['A']>, 'mpris:artUrl': <'file://" +
           (dir / file).string() + "'>}";
  };
  FakePlayer p(player_name("art"), player("Playing", meta("one.png")));

  const MediaState first = read(p.name());
  ASSERT_TRUE(first.thumb.has_value());
  EXPECT_EQ(first.thumb->substr(0, 22), "data:image/png;base64,");

  // The caller holds the art: only the key comes back.
  const MediaState again = read(p.name(), first.thumbKey);
  EXPECT_EQ(again.thumb, std::nullopt);
  EXPECT_EQ(again.thumbKey, first.thumbKey);

  // Same track, new art address: the art first computed for the track stays.
  p.set("Metadata", meta("two.png"));
  EXPECT_EQ(read(p.name()).thumb, first.thumb);

  // "*" neither reads nor fills the cache: a new track read with "*" and then normally gets
  // its own art computed.
  p.set("Metadata", "{'xesam:title': <'U'>, 'mpris:artUrl': <'file://" + (dir / "two.png").string() + "'>}");
  EXPECT_EQ(read(p.name(), "*").thumb, std::nullopt);
  ASSERT_TRUE(read(p.name()).thumb.has_value());
  EXPECT_NE(read(p.name()).thumb, first.thumb);
}

TEST_F(Media, APlayerThatNeverAnswersCostsOneTimeoutPerReading) {
  auto previous = set_dbus_call_timeout(std::chrono::milliseconds(300));
  auto hung_opts = player("Playing");
  hung_opts.never_reply = true;
  FakePlayer hung(player_name("hung"), hung_opts);
  FakePlayer fine(player_name("fine"), player("Playing", "{'xesam:title': <'Fine'>}"));

  const MediaState st = read();
  EXPECT_EQ(st.id, fine.name());
  EXPECT_EQ(st.title, "Fine");
  ASSERT_EQ(st.sessions.size(), 2u);
  EXPECT_EQ(session_of(st, hung.name()).source, "hung");  // the default name
  EXPECT_EQ(hung.property_reads(), 1);

  // Steering the hung player fails within the limit instead of hanging.
  EXPECT_NE(test::error_text([&] { control_media("next", std::nullopt, hung.name()); }), "<no error>");
  set_dbus_call_timeout(previous);
}

TEST_F(Media, PlayPauseNextPrevious) {
  FakePlayer p(player_name("ctl"), player("Playing"));
  control_media("playPause", std::nullopt, std::nullopt);
  control_media("next", 3.0, std::nullopt);  // the value only matters to seek
  control_media("previous", std::nullopt, std::nullopt);
  EXPECT_EQ(p.calls(), (std::vector<std::string>{"PlayPause", "Next", "Previous"}));

  EXPECT_EQ(command("media_command", {{"command", "next"}, {"value", nullptr}}), OrderedJson(nullptr));
  EXPECT_EQ(p.calls().back(), "Next");

  for (const std::string bad : {"PlayPause", "Next", ""}) {
    EXPECT_EQ(test::error_text([&] { control_media(bad, std::nullopt, std::nullopt); }),
              "unknown media command " + bad);
  }
  EXPECT_EQ(p.calls().size(), 4u);
}

TEST_F(Media, SeekUsesTheTrackIdOrARelativeOffset) {
  const char* with_track = "{'mpris:trackid': <objectpath '/org/mpris/MediaPlayer2/Track/7'>}";
  auto o = player("Playing", with_track);
  o.properties["Position"] = "int64 10000000";
  FakePlayer p(player_name("seek"), o);

  control_media("seek", 12.5, std::nullopt);
  control_media("seek", std::nullopt, std::nullopt);
  control_media("seek", 1e13, std::nullopt);
  control_media("seek", -5.0, std::nullopt);
  EXPECT_EQ(p.calls(),
            (std::vector<std::string>{
                "SetPosition (objectpath '/org/mpris/MediaPlayer2/Track/7', int64 12500000)",
                "SetPosition (objectpath '/org/mpris/MediaPlayer2/Track/7', int64 0)",
                "SetPosition (objectpath '/org/mpris/MediaPlayer2/Track/7', int64 9223372036854775807)",
                "SetPosition (objectpath '/org/mpris/MediaPlayer2/Track/7', int64 -5000000)",
            }));

  // A track id sent as a plain string is no track id: Seek by the difference.
  p.set("Metadata", "{'mpris:trackid': <'/org/mpris/MediaPlayer2/Track/7'>}");
  control_media("seek", 30.0, std::nullopt);
  control_media("seek", std::nullopt, std::nullopt);
  p.set("Position", "int64 -10000000");
  control_media("seek", 1e13, std::nullopt);  // saturates instead of overflowing
  p.unset("Position");
  control_media("seek", 4.0, std::nullopt);
  auto calls = p.calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[4], "Seek (int64 20000000,)");
  EXPECT_EQ(calls[5], "Seek (int64 -10000000,)");
  EXPECT_EQ(calls[6], "Seek (int64 9223372036854775807,)");
  EXPECT_EQ(calls[7], "Seek (int64 4000000,)");
}

TEST(MediaSeek, TargetsAndOffsetsSaturate) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(seek_target_us(std::nullopt), 0);
  EXPECT_EQ(seek_target_us(12.5), 12500000);
  EXPECT_EQ(seek_target_us(-1e-7), 0);  // truncation toward zero
  EXPECT_EQ(seek_target_us(1.0000005), 1000000);
  EXPECT_EQ(seek_target_us(1e13), max);
  EXPECT_EQ(seek_target_us(-1e13), min);
  EXPECT_EQ(seek_target_us(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(seek_target_us(std::numeric_limits<double>::infinity()), max);
  EXPECT_EQ(saturating_sub(max, -5), max);
  EXPECT_EQ(saturating_sub(min, 5), min);
  EXPECT_EQ(saturating_sub(30, 10), 20);
}

TEST_F(Media, CommandArgumentsAreCheckedBeforeTheBus) {
  FakePlayer p(player_name("args"), player("Playing"));
  try {
    command("media_command", {{"command", "seek"}, {"value", "12"}});
    FAIL();
  } catch (const ArgError& e) {
    EXPECT_EQ(e.text().rfind("invalid args `value` for command `media_command`: ", 0), 0u) << e.text();
  }
  try {
    command("media_state", {{"prefer", 5}});
    FAIL();
  } catch (const ArgError& e) {
    EXPECT_EQ(e.text().rfind("invalid args `prefer` for command `media_state`: ", 0), 0u) << e.text();
  }
  EXPECT_TRUE(p.calls().empty());
}

TEST_F(Media, PageAndBridgeForms) {
  FakePlayer p(player_name("forms"), player("Playing", "{'xesam:title': <'T'>, 'xesam:album': <'Al'>}"));
  OrderedJson page = command("media_state", {{"prefer", p.name()}, {"knownThumb", nullptr}});
  std::vector<std::string> keys;
  for (const auto& [k, v] : page.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "title", "artist", "album", "thumb", "thumbKey",
                                            "position", "duration", "playing", "canNext", "canPrev",
                                            "canSeek", "sessions"}));
  EXPECT_EQ(page["thumb"], nullptr);
  EXPECT_EQ(page["album"], "Al");
  EXPECT_EQ(page["sessions"][0].dump(),
            R"({"id":")" + p.name() + R"(","source":"forms","title":"T","playing":true})");

  MediaState st = read(p.name(), "*");
  st.position = std::numeric_limits<double>::infinity();
  const Json bridge = media_state_json(st);
  EXPECT_EQ(bridge.begin().key(), "album");
  EXPECT_EQ(bridge["position"], nullptr);
  EXPECT_EQ(bridge["sessions"][0].begin().key(), "id");
}

// The connection is opened once per process, so this runs in a process of its own: a bus address
// whose listener accepts and never speaks must not hold the opening (and every reading) for long.
TEST(MediaBus, AnOpeningThatNeverCompletesIsAbandoned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::TempDir dir;
        const std::string sock = (dir / "mute.sock").string();
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
          std::_Exit(3);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock).c_str(), 1);
        set_dbus_call_timeout(std::chrono::milliseconds(300));
        const std::string err = test::error_text([] { session_bus(); });
        std::_Exit(err == "the session bus did not answer" ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace cv::media
