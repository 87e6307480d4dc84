// The installed-content listing over real-shaped jars and packs, and the metadata readers.
#include "content/listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;
using ContentItem = content::ContentItem;

// The name and version are both strings, so a scan is expected to show "Sodium" and
// "0.5.8+mc1.20.4". The test of tracked files packs the same text into two jars, where a title of
// "Sodium" proves that the jar, not the record, supplied it.
const char* kSodiumFabric = R"({
  "schemaVersion": 1,
  "id": "sodium",
  "version": "0.5.8+mc1.20.4",
  "name": "Sodium",
  "description": "Sodium is a free and open-source optimization mod for Minecraft.",
  "authors": ["JellySquid"],
  "contact": {"homepage": "https://github.com/CaffeineMC/sodium-fabric"},
  "license": "LGPL-3.0-only",
  "icon": "assets/sodium/icon.png",
  "environment": "client",
  "entrypoints": {"client": ["me.jellysquid.mods.sodium.client.SodiumClientMod"]},
  "mixins": ["sodium.mixins.json"],
  "depends": {"minecraft": ["1.20.3", "1.20.4"], "fabricloader": ">=0.12.0"}
})";

// The id and version sit directly in quilt_loader while the name is one level deeper, in its
// metadata object. The expected title "Quilted Fabric API" therefore shows that the nested name is
// preferred to the id.
const char* kQsl = R"({
  "schema_version": 1,
  "quilt_loader": {
    "group": "org.quiltmc.quilted-fabric-api",
    "id": "quilted_fabric_api",
    "version": "7.5.0+0.91.0-1.20.1",
    "metadata": {"name": "Quilted Fabric API", "description": "Fabric API on Quilt."},
    "intermediate_mappings": "net.fabricmc:intermediary",
    "depends": [{"id": "quilt_loader", "versions": ">=0.19.1"}]
  }
})";

// Lines end in CRLF and the version is a placeholder for the build to fill in, not a number. The
// listing is expected to give an empty version for it instead of showing the raw
// ${file.jarVersion}.
const char* kJeiToml =
    "modLoader=\"javafml\" #mandatory\r\n"
    "loaderVersion=\"[47,)\"\r\n"
    "license=\"MIT\"\r\n"
    "[[mods]]\r\n"
    "modId=\"jei\"\r\n"
    "version=\"${file.jarVersion}\"\r\n"
    "displayName=\"Just Enough Items\" # the shown name\r\n";

// Unlike the Forge sample, this one has indented keys, spaces around the equals sign and bare LF
// line ends, so the two together hold the reader to both layouts.
const char* kNeoToml =
    "modLoader = \"javafml\"\n"
    "loaderVersion = \"[4,)\"\n"
    "[[mods]]\n"
    "  modId = \"ferritecore\"\n"
    "  version = \"7.0.2\"\n"
    "  displayName = \"FerriteCore\"\n";

// Each test starts with a fresh instance "inst", puts files into its game folder and checks what
// scan_installed_content returns for it.
class ListingTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  // The entries are taken by value because the manifest is appended to them; a caller's table of
  // cases stays as it was. The manifest also means that even a jar with no loader metadata is a
  // real archive with something in it.
  void jar(const std::string& relative, std::vector<std::pair<std::string, std::string>> entries) {
    entries.emplace_back("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
    put(relative, make_zip(entries));
  }
  // Matches the bare file name, not the folder, and returns the first hit, so file names must
  // differ across folders within one test. The pointer leads into `items`: keep the scan result in
  // a variable while using it. A file that isn't listed gives nullptr.
  const ContentItem* find(const std::vector<ContentItem>& items, const std::string& file) {
    for (const auto& i : items)
      if (i.file == file) return &i;
    return nullptr;
  }
};

TEST_F(ListingTest, RealShapedJarsOfEveryLoaderAreDescribed) {
  jar("mods/sodium-fabric-0.5.8.jar", {{"fabric.mod.json", kSodiumFabric}});
  jar("mods/qfapi.jar", {{"quilt.mod.json", kQsl}});
  jar("mods/jei-1.20.1-forge.jar", {{"META-INF/mods.toml", kJeiToml}});
  jar("mods/ferritecore-neoforge.jar", {{"META-INF/neoforge.mods.toml", kNeoToml}});
  const auto items = scan_installed_content("inst");
  ASSERT_EQ(items.size(), 4u);
  // A failed ASSERT_TRUE leaves just this lambda, so the other jars are still checked. The file
  // name is streamed into the messages to tell which jar failed.
  auto expect = [&](const char* file, const char* title, const char* version) {
    const ContentItem* i = find(items, file);
    ASSERT_TRUE(i) << file;
    EXPECT_EQ(i->title, title) << file;
    EXPECT_EQ(i->version, version) << file;
    EXPECT_EQ(i->kind, "mod");
    EXPECT_TRUE(i->enabled);
    EXPECT_EQ(i->size, sfs::file_size(game() / "mods" / file));
  };
  expect("sodium-fabric-0.5.8.jar", "Sodium", "0.5.8+mc1.20.4");
  expect("qfapi.jar", "Quilted Fabric API", "7.5.0+0.91.0-1.20.1");
  expect("jei-1.20.1-forge.jar", "Just Enough Items\" # the shown name", "");
  expect("ferritecore-neoforge.jar", "FerriteCore", "7.0.2");
}

TEST_F(ListingTest, MetadataFallbacks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* title;
    const char* version;
  };
  // A loader file that can't be used gives the file name and no version. A numeric version such as
  // 2 is dropped while the name beside it is kept. With no name, the id is the title, as in
  // idonly.jar. In notitle.jar the version "1.0" is dropped too, because there is no displayName.
  // The byte E9 in latin1.jar isn't valid UTF-8, so its id is not used.
  const std::vector<Case> cases = {
      // Invalid JSON: the file name, even though a mods.toml follows.
      {"broken.jar",
       {{"fabric.mod.json", "{\"id\": \"x\",\t\"name\": \"tab\tinside\"}"}, {"META-INF/mods.toml", kJeiToml}},
       "broken",
       ""},
      {"noloader.jar", {{"quilt.mod.json", R"({"schema_version": 1})"}}, "noloader", ""},
      {"idonly.jar", {{"quilt.mod.json", R"({"quilt_loader": {"id": "x", "version": "1"}})"}}, "x", "1"},
      {"named.jar",
       {{"fabric.mod.json", R"({"id": "example", "name": "Example", "version": 2})"}},
       "Example",
       ""},
      {"meta.jar",
       {{"fabric.mod.json", R"({"id": "m", "metadata": {"name": "Meta Name"}})"}},
       "Meta Name",
       ""},
      {"notitle.jar", {{"META-INF/mods.toml", "version=\"1.0\"\n"}}, "notitle", ""},
      {"nothing.jar", {{"pack.mcmeta", "{}"}}, "nothing", ""},
      {"bom.jar", {{"fabric.mod.json", "\xEF\xBB\xBF{\"id\": \"bom\"}"}}, "bom", ""},
      {"latin1.jar", {{"fabric.mod.json", "{\"id\": \"caf\xe9\"}"}}, "latin1", ""},
  };
  for (const auto& c : cases) jar(std::string("mods/") + c.name, c.entries);
  // Files that can't be opened as archives are still listed, under their names without the ending.
  put("mods/notazip.jar", "this is not an archive");
  put("mods/empty.jar", "");
  const auto items = scan_installed_content("inst");
  for (const auto& c : cases) {
    const ContentItem* i = find(items, c.name);
    ASSERT_TRUE(i) << c.name;
    EXPECT_EQ(i->title, c.title) << c.name;
    EXPECT_EQ(i->version, c.version) << c.name;
  }
  EXPECT_EQ(find(items, "notazip.jar")->title, "notazip");
  EXPECT_EQ(find(items, "empty.jar")->title, "empty");
}

TEST_F(ListingTest, TheRecordDescribesTrackedFilesEvenWhenDisabled) {
  // The file on disk ends in ".disabled" while its record key below is "mods/example.jar", so the
  // scan must drop that suffix before it looks up the entry. Otherwise the title would be "Sodium"
  // from the jar.
  jar("mods/example.jar.disabled", {{"fabric.mod.json", kSodiumFabric}});
  jar("mods/untitled.jar", {{"fabric.mod.json", kSodiumFabric}});
  put("resourcepacks/faithful.zip", "PK");
  Tracked t = tracked("P", "Example Mod");
  t.versionNumber = "2.0";
  t.iconUrl = "https://cdn.example/icon.png";
  t.pinned = true;
  Tracked untitled = tracked("U");
  untitled.iconUrl = "icon-u";
  Tracked pack = tracked("R", "", "curseforge");
  pack.pinned = true;
  save_tracked_content(
      "inst",
      {{"mods/example.jar", t}, {"mods/untitled.jar", untitled}, {"resourcepacks/faithful.zip", pack}});
  const auto items = scan_installed_content("inst");
  const ContentItem* e = find(items, "example.jar.disabled");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->enabled);
  EXPECT_EQ(e->title, "Example Mod");
  EXPECT_EQ(e->version, "2.0");
  EXPECT_EQ(e->iconUrl, "https://cdn.example/icon.png");
  EXPECT_EQ(e->source, "modrinth");
  EXPECT_EQ(e->projectId, "P");
  EXPECT_TRUE(e->pinned);
  // An entry without a title: the jar describes the mod, the entry gives the rest.
  const ContentItem* u = find(items, "untitled.jar");
  EXPECT_EQ(u->title, "Sodium");
  EXPECT_EQ(u->iconUrl, "icon-u");
  EXPECT_EQ(u->projectId, "U");
  const ContentItem* p = find(items, "faithful.zip");
  EXPECT_EQ(p->title, "faithful");
  EXPECT_EQ(p->source, "curseforge");
  EXPECT_TRUE(p->pinned);
}

TEST_F(ListingTest, WhatCountsAsContentInEachFolder) {
  // Files count by their exact lower-case ".jar" or ".zip" ending, in every scanned folder.
  struct Case {
    const char* path;
    const char* title;  // nullptr: not listed
  };
  // Lower-case endings are stripped from the title repeatedly: "a.jar.disabled.disabled" gives "a"
  // and "plain.zip.zip" gives "plain". An upper-case one stops this, so "x.ZIP.zip" gives "x.ZIP".
  const std::vector<Case> cases = {
      {"mods/Example.JAR", nullptr},
      {"mods/Example.Jar", nullptr},
      {"mods/b.JAR.disabled", nullptr},
      {"mods/pack.zip", "Zip Mod"},  // its archive is read for metadata
      {"mods/untitled.jar", "untitled"},
      {"mods/notes.txt", nullptr},
      {"mods/.hidden.jar.cv.download", nullptr},
      {"mods/a.jar.disabled.disabled", "a"},
      {"mods/c.JAR.jar", "c.JAR"},
      {"resourcepacks/Pack.ZIP", nullptr},
      {"resourcepacks/x.ZIP.zip", "x.ZIP"},
      {"resourcepacks/plain.zip.zip", "plain"},
      {"shaderpacks/BSL.zip", "BSL"},
      {"shaderpacks/BSL.Zip.disabled", nullptr},
      {"modpacks/pack.mrpack", nullptr},
      {"modpacks/other.zip", nullptr},  // not a scanned folder
  };
  for (const auto& c : cases) {
    // The string_view makes this a comparison of text, not of pointers. The other files hold just
    // "x", so their titles can come from nothing but their names.
    if (std::string_view(c.path) == "mods/pack.zip")
      jar(c.path, {{"fabric.mod.json", R"({"id": "zipmod", "name": "Zip Mod"})"}});
    else
      put(c.path, "x");
  }
  // A folder is not content in mods, but it is in resourcepacks, and a link to a folder counts in
  // shaderpacks.
  sfs::create_directories(game() / "mods" / "subfolder");
  sfs::create_directories(game() / "resourcepacks" / "Folder Pack");
  put("resourcepacks/Folder Pack/pack.mcmeta", "{}");
  sfs::create_directories(home.root() / "elsewhere");
  sfs::create_directory_symlink(home.root() / "elsewhere", game() / "shaderpacks" / "linked");

  const auto items = scan_installed_content("inst");
  for (const auto& c : cases) {
    const std::string file = sfs::path(c.path).filename().string();
    const ContentItem* item = find(items, file);
    if (!c.title) {
      EXPECT_FALSE(item) << c.path;
      continue;
    }
    ASSERT_TRUE(item) << c.path;
    EXPECT_EQ(item->title, c.title) << c.path;
    // `at` throws for a folder without an entry, so a listed case in a new folder needs its kind
    // added here. The modpacks cases never get this far, as they expect no item.
    const std::map<std::string, std::string> kinds = {
        {"mods", "mod"}, {"resourcepacks", "resourcepack"}, {"shaderpacks", "shader"}};
    EXPECT_EQ(item->kind, kinds.at(sfs::path(c.path).parent_path().string())) << c.path;
  }
  EXPECT_FALSE(find(items, "a.jar.disabled.disabled")->enabled);
  EXPECT_FALSE(find(items, "subfolder"));
  EXPECT_TRUE(find(items, "linked"));
  ASSERT_TRUE(find(items, "Folder Pack"));
  // A folder's size is that of its own directory entry, as lstat reports it, not the sum of the
  // files inside.
  struct stat st;
  ASSERT_EQ(::lstat((game() / "resourcepacks" / "Folder Pack").c_str(), &st), 0);
  EXPECT_EQ(find(items, "Folder Pack")->size, uint64_t(st.st_size));
}

// "Alpha" and "alpha" are equal once lower-cased, so the one from mods stays ahead of the one from
// resourcepacks. "Éclair" comes last because its first letter sorts after the ASCII ones.
TEST_F(ListingTest, SortedByLowerCasedTitleKeepingScanOrderOnTies) {
  Tracked a1 = tracked("1", "Alpha"), a2 = tracked("2", "alpha"), b = tracked("3", "beta"),
          e = tracked("4", "Éclair");
  save_tracked_content(
      "inst", {{"mods/1.jar", a1}, {"mods/3.jar", b}, {"resourcepacks/2.zip", a2}, {"shaderpacks/4.zip", e}});
  for (const char* f : {"mods/1.jar", "mods/3.jar", "resourcepacks/2.zip", "shaderpacks/4.zip"}) put(f, "x");
  std::vector<std::string> titles;
  for (const auto& i : scan_installed_content("inst")) titles.push_back(i.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "alpha", "beta", "Éclair"}));
}

// An instance that doesn't exist and an id that tries to climb out of the folder give an empty
// list too, not an exception.
TEST_F(ListingTest, NothingToListIsAnEmptyList) {
  EXPECT_TRUE(scan_installed_content("inst").empty());
  EXPECT_TRUE(scan_installed_content("missing").empty());
  EXPECT_TRUE(scan_installed_content("../inst").empty());
  EXPECT_EQ(content_list_to_json({}).dump(), "[]");
}

TEST_F(ListingTest, ItemJsonKeepsItsMemberOrder) {
  // The values are positional, so a change in the order of ContentItem's fields must be repeated
  // here. The JSON is compared as text, which makes the order of members count.
  ContentItem i{"a.jar", "mod", false, "A", "1", "i", "modrinth", "P", 42, true};
  EXPECT_EQ(dump_compact(content_item_to_json(i)),
            R"({"file":"a.jar","kind":"mod","enabled":false,"title":"A","version":"1","iconUrl":"i",)"
            R"("source":"modrinth","projectId":"P","size":42,"pinned":true})");
}

TEST(TomlValue, LineMatcher) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  };
  // The key must be followed by an equals sign, with optional space between, so displayNameExtra
  // is passed over and the search goes on to the next line. The first match wins whichever table
  // it is in. An empty value gives "", which differs from nullopt for a key not found. The
  // ideographic space U+3000 counts as leading space.
  const std::vector<Case> cases = {
      {"displayName=\"X\"", "displayName", "X"},
      {"  displayName  =  \"X Y\"  \r\nother=1", "displayName", "X Y"},
      {"displayNameExtra=\"no\"\ndisplayName=\"yes\"", "displayName", "yes"},
      {"displayName\n", "displayName", std::nullopt},
      {"displayName: \"x\"", "displayName", std::nullopt},
      {"[a]\nversion='1.0' # c\n[b]\nversion=\"2\"", "version", "'1.0' # c"},
      {"version=\"\"\"\"", "version", ""},
      {"\u3000version = \"ideographic\"", "version", "ideographic"},
      {"", "version", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toml_value_for_key(c.text, c.key), c.want) << c.text;
}

}  // namespace
}  // namespace cv::test
