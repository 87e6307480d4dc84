/*
 * Checks how asset downloads are planned from an index and how a whole install behaves against a
 * local mirror. The first test feeds parsed objects straight to collect_asset_downloads. The
 * others publish an index and its contents on the mirror, pass the resulting version document to
 * install_assets, and then look at the files on disk, the progress events and the mirror's request
 * count. Objects are found by the SHA-1 of their content, so a test can locate one without knowing
 * its asset name. The index file on disk outlives an install, and tests that publish a changed
 * index under the same id remove it first.
 */
#include "minecraft/assets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "minecraft/layout.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "support/fsync_spy.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

namespace stdfs = std::filesystem;

TEST(CollectAssetDownloads, Entries) {
  test::EndpointOverride resources{"RESOURCES", "http://127.0.0.1:9"};
  // 2 + 38 gives the 40 characters of a SHA-1 in hex. The first two, 0a, are expected as the
  // folder in both the URL and the destination.
  const std::string h0a = "0a" + std::string(38, 'b');
  Json objects = Json::parse(R"({
    "b/second": {"hash": ")" +
                             h0a + R"(", "size": 3},
    "a/first": {"hash": ")" + h0a +
                             R"("},
    "numeric": {"hash": 12, "size": 1},
    "neg": {"hash": ")" + std::string(40, 'c') +
                             R"(", "size": -1},
    "not-object": 5})");
  auto jobs = collect_asset_downloads(objects, "/root");
  // Five entries give three jobs. A hash that is not a string and an entry that is not an object
  // are dropped, while a negative size costs "neg" only its size, not its job.
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].url, "http://127.0.0.1:9/0a/" + h0a);
  EXPECT_EQ(jobs[0].dest, stdfs::path("/root/objects/0a") / h0a);
  EXPECT_FALSE(jobs[0].size);  // "a/first" comes first and has no size
  EXPECT_EQ(jobs[0].sha1, h0a);
  EXPECT_EQ(jobs[1].size, 3u);
  // Two names with one hash stay two jobs with the same destination at this stage; the plan does
  // not merge them.
  EXPECT_EQ(jobs[1].dest, jobs[0].dest);
  EXPECT_FALSE(jobs[2].size);

  EXPECT_TRUE(collect_asset_downloads(Json::object(), "/root").empty());
  // An array where an object is expected gives an empty plan rather than an error.
  EXPECT_TRUE(collect_asset_downloads(Json::array({1}), "/root").empty());
  // The hash becomes part of a path, so its form is checked before it is used: one climbs at once,
  // one is far too short, and one climbs after a believable 0a folder.
  for (const char* bad : {"../../../../etc/x", "a", "0a/../../../../../../tmp/evil/aaaaaaaaaaaaaaaa"}) {
    try {
      collect_asset_downloads({{"sound", {{"hash", bad}}}}, "/root");
      FAIL() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), std::string("asset sound has an invalid hash ") + bad);
    }
  }
}

class Assets : public test::GameTest {
 protected:
  test::VendorMirror mirror;
  // Derived from home, which the base class has ready before these members are initialised.
  stdfs::path game = home.root() / "game";
  // Tests install from the document the mirror returns, not from the bare one built here. The id
  // idx is what names the index file, indexes/idx.json.
  Json version_with(const Json& index) {
    Json v = {{"id", "v"}, {"assetIndex", {{"id", "idx"}}}};
    return mirror.add_version(v, index);
  }
  // Maps content to objects/<first two hex characters>/<hash>. Equal contents give the same path
  // whatever the assets are called.
  stdfs::path object(const std::string& content) {
    std::string h = hash::sha1_hex(content);
    return assets_dir() / "objects" / h.substr(0, 2) / h;
  }
};

TEST_F(Assets, ColdThenWarm) {
  std::map<std::string, std::string> assets;
  for (int i = 0; i < 60; ++i)
    assets["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = "sound " + std::to_string(i);
  // The map now has 61 names but 60 different contents, which is why the totals below are 60.
  assets["minecraft/sounds/copy.ogg"] = "sound 1";  // shares its object with s1
  Json v = version_with(mirror.make_index(assets));
  test::RecordingEvents events;
  EXPECT_EQ(install_assets(v, game, Task("inst")), assets_dir());
  for (const auto& [name, content] : assets) EXPECT_EQ(test::read_text(object(content)), content) << name;
  EXPECT_TRUE(stdfs::exists(assets_dir() / "indexes" / "idx.json"));
  auto progress = events.named("progress");
  ASSERT_EQ(progress.size(), 61u);  // 0/60 .. 60/60: one transfer per object
  EXPECT_EQ(progress.front().payload["label"], "Stahuji assety");
  EXPECT_EQ(progress.back().payload["done"], 60);
  EXPECT_EQ(progress.back().payload["total"], 60);

  // A new recorder and a cleared request count make the zeros below speak of the second run alone.
  test::RecordingEvents again;
  mirror.server.clear_requests();
  EXPECT_EQ(install_assets(v, game, Task("inst")), assets_dir());
  EXPECT_EQ(mirror.server.total_requests(), 0u);
  EXPECT_TRUE(again.events().empty());

  // Three objects lost: only they are fetched.
  for (int i : {3, 17, 42}) stdfs::remove(object("sound " + std::to_string(i)));
  test::RecordingEvents some;
  install_assets(v, game, Task("inst"));
  std::vector<int> done;
  for (const auto& e : some.named("progress")) {
    EXPECT_EQ(e.payload["total"], 3);
    done.push_back(e.payload["done"]);
  }
  // The total counts what is missing, not the whole index. Three lost objects give four events,
  // because the first one reports 0 before a transfer is done.
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(Assets, LegacyCopies) {
  std::map<std::string, std::string> assets = {{"sound/step/grass1.ogg", "grass"},
                                               {"music/calm1.ogg", "calm"}};
  struct Case {
    Json flags;
    stdfs::path folder;
  };
  // With "virtual" alone the copies go to the launcher's own folder, with "map_to_resources" to
  // the game's. When both are set, the game folder wins.
  const Case cases[] = {
      {{{"virtual", true}}, home.data_dir() / "meta/assets/virtual/idx"},
      {{{"map_to_resources", true}}, game / "resources"},
      {{{"map_to_resources", true}, {"virtual", true}}, game / "resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.dump());
    // The last two cases share game/resources. Without this, copies made by the second would
    // satisfy the third even if it made none.
    stdfs::remove_all(c.folder);
    // Each case publishes its index under the id idx, so the file of the case before has to go for
    // this case's flags to be the ones read.
    stdfs::remove(assets_dir() / "indexes" / "idx.json");
    Json v = version_with(mirror.make_index(assets, c.flags));
    // The returned path is the folder holding the copies, where an index without either flag
    // returns assets_dir().
    EXPECT_EQ(install_assets(v, game, Task("inst")), c.folder);
    for (const auto& [name, content] : assets) EXPECT_EQ(test::read_text(c.folder / name), content);
  }
  // An existing copy is kept as it is.
  test::write_text(game / "resources/music/calm1.ogg", "mine");
  install_assets(version_with(mirror.make_index(assets, {{"map_to_resources", true}})), game, Task("inst"));
  EXPECT_EQ(test::read_text(game / "resources/music/calm1.ogg"), "mine");
}

// The legacy copies reach the disk together once the layout is complete, not one sync per file.
TEST_F(Assets, LegacyCopiesAreSyncedOnceTogether) {
  constexpr int kAssets = 20;
  std::map<std::string, std::string> assets;
  for (int i = 0; i < kAssets; ++i) assets[fmt::format("sound/s{}.ogg", i)] = fmt::format("sound {}", i);
  const stdfs::path folder = game / "resources";
  // The spy stands before the install starts, so the syncs of the whole layout fall within its
  // life.
  const test::FsyncSpy spy(folder, game);
  install_assets(version_with(mirror.make_index(assets, {{"map_to_resources", true}})), game, Task("inst"));
  for (const auto& [name, content] : assets) EXPECT_TRUE(spy.synced(folder / name, true)) << name;
  // With 20 copies the count may reach 19. That leaves room for syncs covering the layout as a
  // whole, but not for one per copy.
  EXPECT_LT(spy.fsyncs(), std::size_t(kAssets)) << "one sync per copy";
}

// In the launcher's own folder a copy that an earlier layout left empty or short is made again
// rather than taken for done, and it is on the disk whole before it has its name.
TEST_F(Assets, ACopyLeftEmptyOrShortIsMadeAgain) {
  const std::map<std::string, std::string> assets = {{"music/calm1.ogg", "calm music"}};
  const stdfs::path folder = home.data_dir() / "meta/assets/virtual/idx";
  const stdfs::path copy = folder / "music/calm1.ogg";
  struct Case {
    const char* standing;
    bool sized;  // the index gives the size; without it the object's size is the measure
  };
  // The complete copy is 10 bytes, so "calm" is short by 6 and "" by all 10. Both are tried with
  // and without a size in the index.
  const Case cases[] = {{"", true}, {"calm", true}, {"", false}, {"calm", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.standing + (c.sized ? "\" sized" : "\" unsized"));
    Json index = mirror.make_index(assets, {{"virtual", true}});
    // Erased before version_with publishes the index, so the installer reads the edited form and
    // not the one with the size.
    if (!c.sized) index["objects"]["music/calm1.ogg"].erase("size");
    stdfs::remove(assets_dir() / "indexes" / "idx.json");
    const Json v = version_with(index);
    // The first install leaves a whole object and a whole copy. Overwriting just the copy
    // afterwards means the second install meets a bad copy beside a good object.
    install_assets(v, game, Task("inst"));
    test::write_text(copy, c.standing);
    const test::FsyncSpy spy(copy, folder);
    install_assets(v, game, Task("inst"));
    EXPECT_EQ(test::read_text(copy), "calm music");
    EXPECT_TRUE(spy.synced(copy, false));
  }
}

// A game folder's "resources" is the user's: whatever stands at an asset's name there (a file
// edited to another size, a link, one leading nowhere) stays as it is. A missing copy is on the
// disk whole before it has its name, and what a layout cut short left goes.
TEST_F(Assets, TheUsersResourcesStayAsTheyStand) {
  // Each asset meets a different state in the folder: a longer file, a link to a real file, a link
  // to nothing, and no file at all. Only sound/c.ogg is left for the layout to create.
  const std::map<std::string, std::string> assets = {{"music/calm1.ogg", "calm music"},
                                                     {"sound/a.ogg", "a sound"},
                                                     {"sound/b.ogg", "b sound"},
                                                     {"sound/c.ogg", "c sound"}};
  const stdfs::path res = game / "resources";
  test::write_text(res / "music/calm1.ogg", "my own, longer calm music");
  test::write_text(home.root() / "elsewhere.ogg", "x");
  stdfs::create_directories(res / "sound");
  stdfs::create_symlink(home.root() / "elsewhere.ogg", res / "sound/a.ogg");
  // An existence check that follows links reports this name as absent. Writing to it on that basis
  // would create nowhere.ogg outside the folder.
  stdfs::create_symlink(home.root() / "nowhere.ogg", res / "sound/b.ogg");
  // The staging folder of a layout whose process ended (its lock went with it).
  test::write_text(res / ".corvane-assets-left01/0", "half a copy");

  const test::FsyncSpy spy(res / "sound/c.ogg", game);
  install_assets(version_with(mirror.make_index(assets, {{"map_to_resources", true}})), game, Task("inst"));
  EXPECT_EQ(test::read_text(res / "music/calm1.ogg"), "my own, longer calm music");
  // read_symlink looks at the link itself. Reading through it would not tell a kept link from a
  // regular file with the same text.
  EXPECT_EQ(stdfs::read_symlink(res / "sound/a.ogg"), home.root() / "elsewhere.ogg");
  EXPECT_EQ(test::read_text(home.root() / "elsewhere.ogg"), "x");
  EXPECT_EQ(stdfs::read_symlink(res / "sound/b.ogg"), home.root() / "nowhere.ogg");
  EXPECT_FALSE(stdfs::exists(home.root() / "nowhere.ogg"));
  EXPECT_EQ(test::read_text(res / "sound/c.ogg"), "c sound");
  EXPECT_TRUE(spy.synced(res / "sound/c.ogg", false));
  std::set<std::string> names;
  // The whole top level is compared, so a staging folder left by this run would show up as well as
  // the one planted above.
  for (const auto& e : stdfs::directory_iterator(res)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"music", "sound"}));
}

TEST_F(Assets, NamesThatLeaveTheirFolderAreRefused) {
  // The hash and content are in order here; it is the asset's name that climbs. The name matters
  // because "virtual" turns it into a path below the layout folder.
  Json v = version_with(mirror.make_index({{"../../../escape.txt", "x"}}, {{"virtual", true}}));
  try {
    install_assets(v, game, Task("inst"));
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "asset ../../../escape.txt leaves its folder");
  }
  EXPECT_FALSE(stdfs::exists(assets_dir() / "escape.txt"));

  // An id has to be a single path component. Even "a/b", which would stay below the indexes
  // folder, is refused.
  for (const char* id : {"..", "../x", "a/b"}) {
    try {
      install_assets({{"assetIndex", {{"id", id}, {"url", mirror.url("/x")}}}}, game, Task("inst"));
      FAIL() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), std::string("asset index id ") + id + " leaves its folder");
    }
  }
}

TEST_F(Assets, MissingAssetIndex) {
  // No index at all, a string in place of the object, and an id that is a number all end in the
  // same error.
  for (const char* v : {R"({})", R"({"assetIndex":"29"})", R"({"assetIndex":{"id":29}})"}) {
    try {
      install_assets(Json::parse(v), game, Task("inst"));
      FAIL() << v;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "missing assetIndex");
    }
  }
  // The documents are refused before the mirror is asked for anything.
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

TEST_F(Assets, DamagedIndexIsFetchedAgain) {
  Json v = version_with(mirror.make_index({{"a", "a"}}));
  const auto index_file = assets_dir() / "indexes" / "idx.json";
  test::write_text(index_file, "{\"objects\":{");  // cut short
  install_assets(v, game, Task("inst"));
  // One object shows that the file was replaced by the mirror's index, since the cut text does not
  // parse.
  EXPECT_EQ(read_json(index_file)["objects"].size(), 1u);
  EXPECT_EQ(mirror.server.count("/data/indexes/idx.json"), 1u);

  // Without a SHA-1 in the version, a valid index on disk is used as it is...
  v["assetIndex"].erase("sha1");
  // This index differs from the mirror's, so zero requests show that it was kept. Its empty object
  // list also leaves nothing else to fetch.
  write_json(index_file, {{"objects", Json::object()}});
  // The count is not cleared again below, so the final count of one covers both remaining
  // installs.
  mirror.server.clear_requests();
  install_assets(v, game, Task("inst"));
  EXPECT_EQ(mirror.server.total_requests(), 0u);
  // ...and one that does not parse is fetched again once.
  test::write_text(index_file, "{");
  install_assets(v, game, Task("inst"));
  EXPECT_EQ(mirror.server.count("/data/indexes/idx.json"), 1u);
}

TEST_F(Assets, FailedObjectsFailTheInstallAfterAllRan) {
  std::map<std::string, std::string> assets;
  for (int i = 0; i < 10; ++i) assets[fmt::format("f{}", i)] = fmt::format("content {}", i);
  Json v = version_with(mirror.make_index(assets));
  for (int i : {2, 7}) {
    std::string h = hash::sha1_hex("content " + std::to_string(i));
    // The bytes are served under the address of the true hash, so the transfer itself succeeds and
    // the content is what does not match.
    mirror.put("/resources/" + h.substr(0, 2) + "/" + h, "wrong bytes");
  }
  EXPECT_THROW(install_assets(v, game, Task("inst")), Error);
  int present = 0;
  for (const auto& [name, content] : assets) present += stdfs::exists(object(content));
  // 10 assets less the 2 with wrong bytes. An install that stopped at its first failure could
  // leave fewer than 8, and one that kept unchecked bytes would leave 10.
  EXPECT_EQ(present, 8);
}

}  // namespace
}  // namespace cv::minecraft
