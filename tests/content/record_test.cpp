// The content record: reading leniently-but-whole, writing in byte order, pins, project removal,
// damaged records kept aside, and one lock per instance for read-change-write.
#include "content/record.hpp"

#include <thread>

#include "content/kind.hpp"
#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

// Checks the map of tracked files that each instance keeps as JSON, keyed by folder and file name,
// such as "mods/a.jar". SetUp makes the instance first; a test then seeds the record, either as
// raw text to get malformed input or through the save function, runs one operation and reads back
// the record, the files on disk, or both. Loading, pinning, project removal and concurrent changes
// all work on that one file.
class RecordTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  sfs::path record_path() { return game() / ".corvane" / "content.json"; }
  void write_record(const std::string& text) { put(".corvane/content.json", text); }
};

TEST_F(RecordTest, MissingRecordIsEmptyAndAPinCreatesIt) {
  EXPECT_TRUE(load_tracked_content("inst").empty());
  EXPECT_TRUE(tracked_project_ids("inst").empty());
  // No entry exists for x.jar and pinning does not invent one, but the map is still saved, so the
  // file appears holding an empty object.
  set_tracked_pinned("inst", "mod", "x.jar", true);
  EXPECT_EQ(read_text(record_path()), "{}");
}

TEST_F(RecordTest, AnyMalformedEntryMakesTheWholeRecordEmpty) {
  // In the first text a.jar is valid and is still lost because b.jar has a null title. The others
  // have a wrongly typed pin, an array at the top, an entry that is not an object, and text that
  // does not parse.
  for (const char* text :
       {R"({"mods/a.jar": {"title": "A"}, "mods/b.jar": {"title": null}})",
        R"({"mods/a.jar": {"pinned": "yes"}})", R"([{"title": "A"}])", R"({"mods/a.jar": 5})", "{not json"}) {
    SCOPED_TRACE(text);
    write_record(text);
    EXPECT_TRUE(load_tracked_content("inst").empty());
  }
}

TEST_F(RecordTest, ExtraMembersAreDroppedAndMissingOnesDefaultOnTheNextSave) {
  write_record(R"({"mods/a.jar": {"title": "A", "sha1": "abc", "projectId": "P"}})");
  auto record = load_tracked_content("inst");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record["mods/a.jar"].title, "A");
  EXPECT_FALSE(record["mods/a.jar"].pinned);
  save_tracked_content("inst", record);
  // The comparison is exact: two-space indent, members sorted by name, no newline at the end. The
  // sha1 member is gone, and the absent strings and pin are written out with their defaults.
  EXPECT_EQ(read_text(record_path()), R"({
  "mods/a.jar": {
    "iconUrl": "",
    "kind": "",
    "pinned": false,
    "projectId": "P",
    "source": "",
    "title": "A",
    "versionId": "",
    "versionNumber": ""
  }
})");
}

TEST_F(RecordTest, KeysAreWrittenInByteOrder) {
  TrackedMap record;
  for (const char* k : {"mods/b.jar", "mods/a.jar", "mods/B.jar"}) record[k] = tracked("p");
  save_tracked_content("inst", record);
  const std::string text = read_text(record_path());
  // Upper-case B is byte 0x42 and lower-case a is 0x61, so B comes first, where a case-blind sort
  // would put it after a.
  EXPECT_LT(text.find("mods/B.jar"), text.find("mods/a.jar"));
  EXPECT_LT(text.find("mods/a.jar"), text.find("mods/b.jar"));
}

TEST_F(RecordTest, KeysDropEveryDisabledSuffixAndKindsPickFolders) {
  // Stripping the suffix gives a file the same key whether it is enabled or disabled, so its entry
  // survives the switch.
  EXPECT_EQ(tracked_key("mods", "a.jar.disabled.disabled"), "mods/a.jar");
  EXPECT_EQ(folder_for_kind("shader"), "shaderpacks");
  EXPECT_EQ(folder_for_kind("resourcepack"), "resourcepacks");
  EXPECT_EQ(folder_for_kind("modpack"), "modpacks");
  // Kinds match exactly, and whatever is not recognised falls back to the mods folder.
  for (const char* other : {"mod", "", "Shader", "datapack"})
    EXPECT_EQ(folder_for_kind(other), "mods") << other;
}

TEST_F(RecordTest, PinningADisabledFileFindsItsEntryAndKindsAreExact) {
  save_tracked_content("inst", {{"mods/example.jar", tracked("p")}, {"shaderpacks/s.zip", tracked("s")}});
  set_tracked_pinned("inst", "mod", "example.jar.disabled", true);
  set_tracked_pinned("inst", "Shader", "s.zip", true);  // "Shader" means mods: no entry there
  auto record = load_tracked_content("inst");
  EXPECT_TRUE(record["mods/example.jar"].pinned);
  EXPECT_FALSE(record["shaderpacks/s.zip"].pinned);
}

TEST_F(RecordTest, RemovingAProjectDeletesItsFilesInItsFolderOnly) {
  put("mods/a.jar", "a");
  put("mods/a.jar.disabled", "a-off");
  put("mods/other.jar", "o");
  put("resourcepacks/p.zip", "p");
  // renamed.jar has an entry but no file on disk; removal must drop the entry without failing.
  save_tracked_content("inst", {{"mods/a.jar", tracked("P")},
                                {"mods/renamed.jar", tracked("P")},
                                {"resourcepacks/p.zip", tracked("P")},
                                {"mods/other.jar", tracked("Q")}});
  // One key stands for both the enabled and the disabled file, so a.jar and a.jar.disabled both
  // go.
  remove_tracked_project_files("inst", "mods", "P");
  EXPECT_FALSE(has("mods/a.jar"));
  EXPECT_FALSE(has("mods/a.jar.disabled"));
  EXPECT_TRUE(has("mods/other.jar"));
  EXPECT_TRUE(has("resourcepacks/p.zip"));  // another folder's key deletes nothing
  auto record = load_tracked_content("inst");
  // The folder limits which files are deleted, not which entries are dropped: p.zip stays on disk
  // while its entry for P goes, leaving only the entry for Q.
  EXPECT_EQ(record.size(), 1u);
  EXPECT_TRUE(record.count("mods/other.jar"));
}

TEST_F(RecordTest, AHandEditedKeyNeverDeletesOutsideTheFolder) {
  put("config/keep.txt", "k");
  put("mods/sub/x.jar", "x");
  // The first key would resolve to config/keep.txt and the second lies in a subfolder. Neither
  // names a file directly inside mods, so both files stay while their entries are still removed.
  save_tracked_content("inst", {{"mods/../config/keep.txt", tracked("P")}, {"mods/sub/x.jar", tracked("P")}});
  remove_tracked_project_files("inst", "mods", "P");
  EXPECT_TRUE(has("config/keep.txt"));
  EXPECT_TRUE(has("mods/sub/x.jar"));
  EXPECT_TRUE(load_tracked_content("inst").empty());
}

TEST_F(RecordTest, ADamagedRecordIsSetAsideBeforeItIsReplaced) {
  write_record(R"({"mods/a.jar": {"title": null}})");
  // The damaged record loads as empty, so the save that follows would wipe out the old text if it
  // were not first kept under another name.
  set_tracked_pinned("inst", "mod", "a.jar", true);
  EXPECT_EQ(read_text(game() / ".corvane" / "content.json.corrupt"), R"({"mods/a.jar": {"title": null}})");
  EXPECT_EQ(read_text(record_path()), "{}");
  write_record("{broken");
  save_tracked_content("inst", {});
  // A second damaged record gets a numbered name, so the copy set aside earlier is not
  // overwritten. This time a plain save triggered it, not a pin.
  EXPECT_EQ(read_text(game() / ".corvane" / "content.json.corrupt.1"), "{broken");
}

TEST_F(RecordTest, ConcurrentChangesOfOneRecordAllStick) {
  constexpr int kWriters = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by copy because the loop variable changes while the thread
    // runs.
    threads.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        // Load, change and save happen as one step around the callback. With separate load and
        // save calls, two writers could start from the same map and the later save would drop the
        // other's entry.
        modify_tracked_content("inst", [&](TrackedMap& r) {
          r["mods/" + std::to_string(w) + "-" + std::to_string(i) + ".jar"] = tracked("p");
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  // Names combine writer and step, so none collide and 8 times 25 gives 200 entries.
  EXPECT_EQ(load_tracked_content("inst").size(), size_t(kWriters * kEach));
}

TEST_F(RecordTest, PlainFileNames) {
  for (const char* ok : {"a.jar", "mod name (1).jar", "ü.zip", "a..b.jar"})
    EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  // The last name holds a null byte. It needs the explicit length 7, and a list of std::string,
  // because a C string would end after the first letter.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", ".hidden.jar", "a/b.jar", "a\\b.jar",
                                                         std::string("a\0b.jar", 7)})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

}  // namespace
}  // namespace cv::test
