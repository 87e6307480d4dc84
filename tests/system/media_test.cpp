/*
 * Checks the listing and deleting of screenshots, videos and replays that lie in the game folders
 * of instances. The fixture builds two instances with different last-played times and one with a
 * broken instance.json, and the tests add files with fixed modification times because the listing
 * is sorted by them, newest first. Replay archives are real zip files written with libzip, so
 * their metadata is read as it would be in use. Deletion is tried with paths that lead out of the
 * instances, directly or through links.
 */
#include "system/media.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv::system {
namespace {

namespace sfs = std::filesystem;

// The ASSERT macros return from this helper only; the calling test runs on after a failure here.
void make_zip(const sfs::path& path, const std::map<std::string, std::string>& entries) {
  sfs::create_directories(path.parent_path());
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves the buffer with the caller, and libzip reads it only in
    // zip_close. The entries must therefore stay alive until then, which the reference to the
    // caller's map ensures.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// The time is set after the content is written, since writing would replace it with the current
// time. The default content is one byte, which is the size expected in the listing.
void touch(const sfs::path& path, int64_t unix_secs, const std::string& data = "x") {
  test::write_text(path, data);
  const auto when =
      sfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
  sfs::last_write_time(path, when);
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    instances_ = home_.data_dir() / "instances";
    instance("older", "Older One", 100);
    instance("newer", "Newer One", 200);
    // Invalid JSON next to the good instances: the listings below must still work and show nothing
    // from it.
    test::write_text(instances_ / "broken/instance.json", "{not json");
  }
  void instance(const std::string& id, const std::string& name, int played) {
    // The values are pasted into the JSON unescaped, so an id or name must not contain quotes or
    // backslashes.
    test::write_text(instances_ / id / "instance.json", R"({"id":")" + id + R"(","name":")" + name +
                                                            R"(","created":1,"lastPlayed":)" +
                                                            std::to_string(played) + "}");
  }
  sfs::path game(const std::string& id) { return instances_ / id / "minecraft"; }
  std::vector<std::string> listed_names(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& item : list_media(kind)) out.push_back(item["name"].get<std::string>());
    return out;
  }

  test::IsolatedHome home_;
  sfs::path instances_;
};

TEST_F(Media, KindsFoldersAndExtensions) {
  // The times fall from file to file, so the expected names below stand in the order in which the
  // files are created.
  touch(game("newer") / "screenshots/shot.png", 50);
  touch(game("newer") / "replay_recordings/clip.MP4", 49);  // capitals still a video
  touch(game("newer") / "recordings/movie.mkv", 48);
  touch(game("newer") / "replay_recordings/match.mcpr", 47);
  touch(game("newer") / "replay_recordings/loose.zip", 46);  // a zip outside flashback
  touch(game("newer") / "flashback/notes.txt", 45);
  touch(game("newer") / "screenshots/noext", 44);
  // A name that is only a dot and letters does not count as a picture, and neither does noext,
  // which has no extension at all.
  touch(game("newer") / "screenshots/.png", 43);
  make_zip(game("newer") / "flashback/sub/run.zip", {{"chunk0.bin", "x"}});
  touch(game("newer") / "other/elsewhere.png", 42);  // not a media folder
  // A fresh archive carries the current time and would be listed first; 10 moves it behind all the
  // others.
  sfs::last_write_time(
      game("newer") / "flashback/sub/run.zip",
      sfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(10))));

  struct Case {
    std::string kind;
    std::vector<std::string> names;
  };
  // An empty kind selects everything, while an unknown one such as "screenshots" gives an empty
  // list and no error.
  const std::vector<Case> cases = {
      {"screenshot", {"shot"}},     {"video", {"clip", "movie"}},
      {"replay", {"match", "run"}}, {"", {"shot", "clip", "movie", "match", "run"}},
      {"screenshots", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_names(c.kind), c.names) << c.kind;

  const OrderedJson items = list_media("screenshot");
  ASSERT_EQ(items.size(), 1u);
  const auto path = (game("newer") / "screenshots/shot.png").string();
  // The name comes without its extension and the time in Unix seconds. Duration and world are
  // present for a screenshot too, as null and an empty string.
  EXPECT_EQ(dump_compact(items[0]), R"({"instance":"newer","instanceName":"Newer One","path":")" + path +
                                        R"(","name":"shot","kind":"screenshot","size":1,"modified":50,)"
                                        R"("durationSecs":null,"world":""})");
}

TEST_F(Media, FlashbackMetadata) {
  struct Case {
    std::map<std::string, std::string> entries;
    std::string name;
    OrderedJson duration;
    std::string world;
  };
  // Twenty ticks make a second and the rest is dropped: 1234 ticks give 61 and 40 give 2. Where
  // both spellings of a key are present, the one with underscores wins. A negative or fractional
  // count gives null, a world that is no string gives an empty one, and a missing or empty name
  // falls back to the file name.
  const std::vector<Case> cases = {
      {{{"metadata.json", R"({"totalTicks":1234,"worldName":"Spawn"})"}}, "a", 61, "Spawn"},
      {{{"metadata.json", R"({"total_ticks":40,"totalTicks":1234,"world_name":"One","worldName":"Two"})"}},
       "b",
       2,
       "One"},
      {{{"metadata.json", R"({"name":"Boss fight","total_ticks":-5,"worldName":7})"}},
       "Boss fight",
       nullptr,
       ""},
      {{{"metadata.json", R"({"name":"","totalTicks":19.5})"}}, "d", nullptr, ""},
      {{{"other.json", "{}"}}, "e", nullptr, ""},
      {{{"metadata.json", "not json"}}, "f", nullptr, ""},
  };
  const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto path = game("newer") / "flashback" / (files[i] + ".zip");
    make_zip(path, cases[i].entries);
    // The times run from 100 down to 95, so the newest-first listing has the same order as the
    // cases and can be compared by index.
    sfs::last_write_time(path, sfs::file_time_type::clock::from_sys(
                                   std::chrono::sys_seconds(std::chrono::seconds(100 - int(i)))));
  }
  // The oldest time puts this one last. An unreadable archive is still listed, under its file name
  // and without a duration.
  touch(game("newer") / "flashback/broken.zip", 1, "not a zip at all");

  const OrderedJson items = list_media("replay");
  ASSERT_EQ(items.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(items[i]["name"], cases[i].name) << i;
    EXPECT_EQ(items[i]["durationSecs"], cases[i].duration) << i;
    EXPECT_EQ(items[i]["world"], cases[i].world) << i;
  }
  EXPECT_EQ(items.back()["name"], "broken");
  EXPECT_TRUE(items.back()["durationSecs"].is_null());
}

TEST_F(Media, DepthLimitAndOrdering) {
  // Four folders below screenshots are still searched, a fifth is not: deep4 is listed and deep5
  // is missing.
  touch(game("newer") / "screenshots/1/2/3/4/deep4.png", 5);
  touch(game("newer") / "screenshots/1/2/3/4/5/deep5.png", 5);
  // Equal times keep the collection order: the more recently played instance first.
  touch(game("older") / "screenshots/same-older.png", 7);
  touch(game("newer") / "screenshots/same-newer.png", 7);
  touch(game("older") / "screenshots/latest.jpeg", 9);
  EXPECT_EQ(listed_names("screenshot"),
            (std::vector<std::string>{"latest", "same-newer", "same-older", "deep4"}));
}

TEST_F(Media, DeleteInsideInstancesOnly) {
  touch(game("newer") / "screenshots/shot.png", 1);
  test::write_text(home_.data_dir() / "accounts.json", "{}");
  test::write_text(home_.root() / "outside.png", "keep");
  sfs::create_symlink(home_.root() / "outside.png", game("newer") / "screenshots/link.png");
  // Through this link the path of outside.png begins inside an instance but ends outside, so
  // comparing the path text alone would not be enough to refuse it.
  sfs::create_directory_symlink(home_.root(), game("newer") / "escape");

  struct Case {
    sfs::path path;
    std::string error;  // empty: deleted
  };
  const std::string refused = "Soubor není v žádné instanci";
  // Parent segments are judged by where they lead: the one that reaches accounts.json is refused,
  // the one that stays within screenshots is accepted. Relative and empty paths count as outside.
  // Inside an instance, the system's own error text comes through for a directory or a missing
  // file.
  const std::vector<Case> cases = {
      {home_.data_dir() / "accounts.json", refused},
      {instances_ / "../accounts.json", refused},
      {game("newer") / "escape/outside.png", refused},  // through a link out of the instances
      {"relative/shot.png", refused},
      {"", refused},
      {game("newer") / "screenshots", "Is a directory (os error 21)"},
      {game("newer") / "screenshots/missing.png", "No such file or directory (os error 2)"},
      {game("newer") / "screenshots/link.png", ""},  // the link goes, its target stays
      {game("newer") / "screenshots/../screenshots/shot.png", ""},
  };
  for (const auto& c : cases) {
    try {
      delete_media(c.path.string());
      // Reached only when nothing was thrown, so a case that expects an error fails here if the
      // deletion went through.
      EXPECT_EQ(c.error, "") << c.path;
    } catch (const PlainError& e) {
      EXPECT_EQ(e.text(), c.error) << c.path;
    }
  }
  EXPECT_TRUE(sfs::exists(home_.data_dir() / "accounts.json"));
  EXPECT_EQ(test::read_text(home_.root() / "outside.png"), "keep");
  // symlink_status looks at the link itself, where a plain exists would follow it to its target.
  EXPECT_FALSE(sfs::exists(sfs::symlink_status(game("newer") / "screenshots/link.png")));
  EXPECT_FALSE(sfs::exists(game("newer") / "screenshots/shot.png"));

  // The refusal text follows the language setting, and a change applies to the very next call.
  Settings s = current_settings();
  s.language = "en";
  store_settings(s);
  try {
    delete_media((home_.data_dir() / "accounts.json").string());
    // Without an exception the test has to fail explicitly, since the check in the handler would
    // never run.
    FAIL();
  } catch (const PlainError& e) {
    EXPECT_EQ(e.text(), "That file isn't inside any instance");
  }
}

}  // namespace
}  // namespace cv::system
