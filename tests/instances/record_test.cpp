// The instance record, its file and its page form.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "instances/instance.hpp"

namespace cv::test {
namespace {

using instances::Instance;
using instances::load_instance;
using instances::save_instance;

using RecordTest = InstancesTest;

// A record needs none of its keys except those a test cares about: missing texts load as empty,
// missing times and counters as 0, and the optional numbers as no value at all. The id comes from
// the folder name.
TEST_F(RecordTest, SparseFileLoadsWithDefaults) {
  write_record("x", R"({"name": "A"})");
  const Instance r = load_instance("x");
  EXPECT_EQ(r.id, "x");
  EXPECT_EQ(r.name, "A");
  EXPECT_EQ(r.loader, "");
  EXPECT_FALSE(r.ramMb || r.width || r.height);
  EXPECT_EQ(r.created, 0);
  EXPECT_EQ(r.lastPlayed, 0);
  EXPECT_EQ(r.playtimeSecs, 0u);
  EXPECT_FALSE(r.recordingMode || r.lightMode || r.noCorvaneMod);
  EXPECT_TRUE(r.modProfiles.empty());
}

TEST_F(RecordTest, FolderNameIsTheIdAndUnknownKeysGoAtTheNextSave) {
  // The id in the file disagrees with the folder and the folder wins. A null `ramMb` is accepted
  // as "not set" and is written back as null.
  write_record("x", R"({"id": "y", "name": "A", "notes": "mine", "ramMb": null})");
  Instance r = load_instance("x");
  EXPECT_EQ(r.id, "x");
  save_instance(r);
  const Json saved = parse_json(read_text(dir("x") / "instance.json"));
  EXPECT_EQ(saved["id"], "x");
  EXPECT_FALSE(saved.contains("notes"));
  EXPECT_TRUE(saved["ramMb"].is_null());
}

// The saved file: every key, sorted, absent numbers as null, profiles in name order.
TEST_F(RecordTest, SavedFileIsTheSortedWholeRecord) {
  Instance r;
  r.id = "pack";
  r.name = "Pack";
  r.mcVersion = "1.21.1";
  r.loader = "fabric";
  r.ramMb = 4096;
  r.created = 100;
  r.playtimeSecs = 7;
  r.template_ = "smp";
  // Profile names sort by byte value, so "Build" with its capital comes before "pvp". The jars
  // inside a profile keep the order they were given, b.jar before a.jar.
  r.modProfiles = {{"pvp", {"b.jar", "a.jar"}}, {"Build", {}}};
  r.lightMode = true;
  save_instance(r);
  // Saving creates the game folder too, not just the record.
  EXPECT_TRUE(std::filesystem::is_directory(game("pack")));
  // The comparison is on the exact text, so a renamed key, another indent or another key order
  // fails here. The field `template_` is stored under the key "template".
  EXPECT_EQ(read_text(dir("pack") / "instance.json"), R"({
  "created": 100,
  "group": "",
  "height": null,
  "icon": "",
  "id": "pack",
  "installedId": "",
  "javaPath": "",
  "jvmArgs": "",
  "lastPlayed": 0,
  "lightMode": true,
  "loader": "fabric",
  "loaderVersion": "",
  "mcVersion": "1.21.1",
  "modProfile": "",
  "modProfiles": {
    "Build": [],
    "pvp": [
      "b.jar",
      "a.jar"
    ]
  },
  "name": "Pack",
  "noCorvaneMod": false,
  "playtimeSecs": 7,
  "ramMb": 4096,
  "recordingMode": false,
  "template": "smp",
  "width": null
})");
  // The page form holds the same values but in an order of its own, starting with the id and name,
  // and without line breaks.
  EXPECT_EQ(dump_compact(instances::instance_to_page(load_instance("pack"))),
            R"({"id":"pack","name":"Pack","icon":"","group":"","mcVersion":"1.21.1","loader":"fabric",)"
            R"("loaderVersion":"","installedId":"","ramMb":4096,"javaPath":"","jvmArgs":"","width":null,)"
            R"("height":null,"created":100,"lastPlayed":0,"playtimeSecs":7,"template":"smp","modProfile":"",)"
            R"("modProfiles":{"Build":[],"pvp":["b.jar","a.jar"]},"recordingMode":false,"lightMode":true,)"
            R"("noCorvaneMod":false})");
}

TEST_F(RecordTest, ValuesOfTheWrongKindMakeTheRecordUnreadable) {
  struct Case {
    const char* json;
    const char* key;
  };
  // Each record is valid JSON with one unfit value. 4294967296 is 2^32, one more than a 32-bit
  // number holds, and 2048.5 must not be cut to 2048. Null is allowed for `ramMb` but not for
  // `icon` or `modProfiles`.
  const Case cases[] = {
      {R"({"ramMb": 4294967296})", "ramMb"},
      {R"({"ramMb": -1})", "ramMb"},
      {R"({"ramMb": 2048.5})", "ramMb"},
      {R"({"width": "800"})", "width"},
      {R"({"icon": null})", "icon"},
      {R"({"created": "today"})", "created"},
      {R"({"playtimeSecs": -5})", "playtimeSecs"},
      {R"({"lightMode": 1})", "lightMode"},
      {R"({"modProfiles": {"a": "x.jar"}})", "modProfiles"},
      {R"({"modProfiles": null})", "modProfiles"},
  };
  for (const Case& c : cases) {
    write_record("x", c.json);
    const std::string err = error_text([] { load_instance("x"); });
    // The error must name the key in backquotes, and must not claim that the instance doesn't
    // exist.
    EXPECT_NE(err.find(std::string("`") + c.key + "`"), std::string::npos) << c.json << " -> " << err;
    EXPECT_EQ(err.find("neexistuje"), std::string::npos) << c.json;
  }
  // The bounds themselves are fine.
  write_record("x", R"({"ramMb": 4294967295, "width": 0, "icon": "", "created": -3})");
  EXPECT_EQ(load_instance("x").ramMb, 4294967295u);
}

TEST_F(RecordTest, AnUnreadableFileIsAMissingInstanceInTheUsersLanguage) {
  // A file that is not JSON at all gives the same message as no file, unlike a wrong value, which
  // is reported by its key.
  write_record("x", "[");
  EXPECT_EQ(error_text([] { load_instance("x"); }), "Instance x neexistuje");
  use_language("en");
  EXPECT_EQ(error_text([] { load_instance("x"); }), "Instance x doesn't exist");
  EXPECT_EQ(error_text([] { load_instance("nothing-here"); }), "Instance nothing-here doesn't exist");
}

TEST_F(RecordTest, SavingIntoADeletedFolderMakesItAgain) {
  Instance r = put("gone", "Gone");
  // Someone may delete the folder while the record is still held in memory, and the save must not
  // depend on it being there.
  std::filesystem::remove_all(dir("gone"));
  save_instance(r);
  EXPECT_TRUE(std::filesystem::is_directory(game("gone")));
  EXPECT_EQ(load_instance("gone").name, "Gone");
}

// A stored record that no longer reads is kept beside the new one, never silently replaced.
TEST_F(RecordTest, AnUnreadableRecordIsSetAsideBeforeItIsReplaced) {
  // The two ways to be unreadable: valid JSON with a value of the wrong kind, and JSON that breaks
  // off.
  for (const char* text : {R"({"name": "Old", "ramMb": "lots"})", "{\"name\": "}) {
    write_record("x", text);
    put("x", "New");
    EXPECT_EQ(read_text(dir("x") / "instance.json.corrupt"), text);
    EXPECT_EQ(load_instance("x").name, "New");
    // Removed so that the second round has to make its own copy and cannot pass on the first one.
    std::filesystem::remove(dir("x") / "instance.json.corrupt");
  }
}

TEST_F(RecordTest, OnlyPlainFolderNamesAreIds) {
  // The explicit length of 3 keeps the zero byte in the last id. Built as a C string it would end
  // at "a" and test nothing.
  for (const std::string& id : std::vector<std::string>{"", ".", "..", "...", ".hidden", ".staging-x", "a/b",
                                                        "/etc", std::string("a\0b", 3)}) {
    EXPECT_FALSE(instances::is_valid_instance_id(id)) << id;
    // Loading and saving must both refuse the id, since either would otherwise build a path from
    // it.
    EXPECT_NE(error_text([&] { load_instance(id); }).find("Neplatné id instance"), std::string::npos) << id;
    Instance r;
    r.id = id;
    EXPECT_THROW(save_instance(r), Error) << id;
  }
  // These are the places where the ids "..", and "" or ".", would have put a record.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "instance.json"));
  EXPECT_FALSE(std::filesystem::exists(root() / "instance.json"));
  // Dots inside or at the end, blanks and brackets are fine; a dot at the start is not.
  for (const char* id : {"moje-instance", "a.b", "x.", "My Pack (kopie)"})
    EXPECT_TRUE(instances::is_valid_instance_id(id));
}

TEST_F(RecordTest, ModifyKeepsConcurrentChanges) {
  put("x", "X");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      // Four threads add 1 ten times each. If reading and saving were not one step, two threads
      // could start from the same number and the sum would end below 40.
      for (int k = 0; k < 10; ++k) instances::modify_instance("x", [](Instance& r) { r.playtimeSecs += 1; });
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_instance("x").playtimeSecs, 40u);
}

}  // namespace
}  // namespace cv::test
