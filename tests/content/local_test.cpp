// Switching, removing and adding content files from the content tab.
#include "content/local.hpp"

#include <map>
#include <set>

#include "content/listing.hpp"
#include "core/user_paths.hpp"
#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

// Runs the content tab's file operations on real files: put() writes below the game folder, an
// operation runs, and has(), read_text() and the tracked record show what changed. SetUp creates
// the instance first, because every test names "inst". Errors are compared as text through
// error_text(), which answers "<no error>" when nothing was thrown; the messages are Czech until
// use_language("en") is called. add_local_files takes a path outside the launcher's data folder
// only after note_user_paths has noted it for PickPurpose::Content, so the tests note their
// sources before adding them.
class LocalTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
};

TEST_F(LocalTest, ToggleRenamesBothWaysAndIsIdempotent) {
  put("mods/a.jar", "a");
  set_content_enabled("inst", "mod", "a.jar", false);
  EXPECT_TRUE(has("mods/a.jar.disabled"));
  EXPECT_FALSE(has("mods/a.jar"));
  set_content_enabled("inst", "mod", "a.jar", false);  // already off
  // The name may be given with its suffix already on. Switching it off again must not append a
  // second one, which would leave a.jar.disabled.disabled.
  set_content_enabled("inst", "mod", "a.jar.disabled", false);
  EXPECT_TRUE(has("mods/a.jar.disabled"));
  set_content_enabled("inst", "mod", "a.jar.disabled", true);
  // By now the file is called a.jar, so the name passed here no longer exists. The call still
  // succeeds, because the wanted state is already reached.
  set_content_enabled("inst", "mod", "a.jar.disabled", true);
  EXPECT_TRUE(has("mods/a.jar"));
  EXPECT_FALSE(has("mods/a.jar.disabled"));
  put("shaderpacks/s.zip", "s");
  set_content_enabled("inst", "shader", "s.zip", false);
  EXPECT_TRUE(has("shaderpacks/s.zip.disabled"));
}

TEST_F(LocalTest, ToggleKeepsTheRecordAndReportsARenameFailure) {
  put("mods/a.jar", "a");
  save_tracked_content("inst", {{"mods/a.jar", tracked("P", "A")}});
  set_content_enabled("inst", "mod", "a.jar", false);
  // The record's key is the name without .disabled, so it stays mods/a.jar while the file on disk
  // is a.jar.disabled. If the key followed the file, the project and version would be lost on each
  // toggle.
  EXPECT_EQ(load_tracked_content("inst").count("mods/a.jar"), 1u);
  // The new name would be longer than the file system allows.
  const std::string longest(251, 'b');
  // 251 letters plus ".jar" make 255, the longest name common Linux file systems take, so this
  // file can still be created. With ".disabled" it would be 264.
  put("mods/" + longest + ".jar", "b");
  EXPECT_NE(error_text([&] { set_content_enabled("inst", "mod", longest + ".jar", false); }).find("os error"),
            std::string::npos);
  // A rename that fails leaves the file under its old name.
  EXPECT_TRUE(has("mods/" + longest + ".jar"));
}

TEST_F(LocalTest, ToggleNeverReplacesTheOtherCopy) {
  // Two different copies under both names, a folder pack in the way too.
  put("mods/x.jar", "new copy");
  // A plain POSIX rename replaces an existing target without a word, so the operation has to look
  // for the other name first or this copy would be lost.
  put("mods/x.jar.disabled", "old copy");
  put("resourcepacks/p.zip", "zip");
  put("resourcepacks/p.zip.disabled/pack.mcmeta", "folder");
  use_language("en");
  const std::string refused =
      "Can't rename x.jar to x.jar.disabled: a file of that name already exists. Delete or rename one of the "
      "two first.";
  EXPECT_EQ(error_text([] { set_content_enabled("inst", "mod", "x.jar", false); }), refused);
  // The check works in both directions, and the message names the two files in the order of the
  // attempted rename.
  EXPECT_EQ(
      error_text([] { set_content_enabled("inst", "mod", "x.jar.disabled", true); }),
      "Can't rename x.jar.disabled to x.jar: a file of that name already exists. Delete or rename one of "
      "the two first.");
  EXPECT_NE(error_text([] { set_content_enabled("inst", "resourcepack", "p.zip", false); }), "<no error>");
  use_language("cs");
  EXPECT_EQ(
      error_text([] { set_content_enabled("inst", "mod", "x.jar", false); }),
      "Nejde přejmenovat x.jar na x.jar.disabled: soubor s tím názvem už existuje. Nejdřív jeden z nich "
      "smaž nebo přejmenuj.");
  // Contents are compared because both names would also exist if one copy had been written over
  // the other.
  EXPECT_EQ(read_text(game() / "mods/x.jar"), "new copy");
  EXPECT_EQ(read_text(game() / "mods/x.jar.disabled"), "old copy");
  EXPECT_EQ(read_text(game() / "resourcepacks/p.zip"), "zip");
  EXPECT_EQ(read_text(game() / "resourcepacks/p.zip.disabled/pack.mcmeta"), "folder");
}

TEST_F(LocalTest, NamesFromThePageMustBePlain) {
  // Seen from the mods folder, "../config/options.jar" is this very file, so a removal that
  // followed the name would show at the end of the test.
  put("config/options.jar", "keep");
  for (const char* bad : {"../config/options.jar", "..", "", ".hidden", "a/b.jar"}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(error_text([&] { remove_content("inst", "mod", bad); }).find("Neplatný název souboru"),
              std::string::npos);
    EXPECT_NE(error_text([&] { set_content_enabled("inst", "mod", bad, false); }), "<no error>");
  }
  EXPECT_TRUE(has("config/options.jar"));
  // The instance id is checked as well. "a.jar" is a plain name and removing an absent file is no
  // error, so the refusal comes from the id.
  EXPECT_NE(error_text([] { remove_content("../escape", "mod", "a.jar"); }), "<no error>");
}

TEST_F(LocalTest, RemoveDeletesFilesFoldersAndTheirEntries) {
  put("mods/a.jar.disabled", "a");
  put("resourcepacks/Folder/pack.mcmeta", "{}");
  put("resourcepacks/Folder/assets/x.png", "png");
  save_tracked_content("inst", {{"mods/a.jar", tracked("A")}, {"mods/b.jar", tracked("B")}});
  // Removal takes the name as it is on disk, but drops the entry mods/a.jar, whose key has no
  // suffix.
  remove_content("inst", "mod", "a.jar.disabled");
  EXPECT_FALSE(has("mods/a.jar.disabled"));
  remove_content("inst", "resourcepack", "Folder");
  EXPECT_FALSE(has("resourcepacks/Folder"));
  remove_content("inst", "mod", "b.jar");  // no file: the entry still goes
  EXPECT_TRUE(load_tracked_content("inst").empty());
  put("mods/c.jar", "c");
  remove_content("inst", "Mod", "c.jar");  // any other kind word means mods
  EXPECT_FALSE(has("mods/c.jar"));
}

TEST_F(LocalTest, RemovingALinkedPackRemovesTheLinkOnly) {
  const sfs::path outside = home.root() / "my-packs" / "Shared";
  sfs::create_directories(outside);
  write_text(outside / "pack.mcmeta", "{}");
  sfs::create_directories(game() / "resourcepacks");
  sfs::create_directory_symlink(outside, game() / "resourcepacks" / "Shared");
  // A recursive delete that followed the link would empty the user's own folder, so the link
  // itself has to be removed.
  remove_content("inst", "resourcepack", "Shared");
  EXPECT_FALSE(has("resourcepacks/Shared"));
  EXPECT_TRUE(sfs::exists(outside / "pack.mcmeta"));
}

TEST_F(LocalTest, AddLocalFilesSortsByExtensionAndArchive) {
  const auto src = home.root() / "downloads";
  const std::string shaders =
      make_zip({{"shaders/final.fsh", "void main(){}"}, {"shaders/lang/en_us.lang", ""}});
  const std::string pack = make_zip({{"pack.mcmeta", "{}"}, {"assets/minecraft/textures/a.png", "x"}});
  struct Case {
    const char* name;
    std::string bytes;
    const char* lands;  // where the copy lands in the game folder; nullptr: skipped
  };
  // A copy takes the lower-case extension the listing goes by.
  const std::vector<Case> cases = {
      {"Mod.JAR", "jar", "mods/Mod.jar"},
      {"a.b.JaR", "jar", "mods/a.b.jar"},
      {"shaders.zip", shaders, "shaderpacks/shaders.zip"},
      {"Shaders2.Zip", shaders, "shaderpacks/Shaders2.zip"},
      {"pack.zip", pack, "resourcepacks/pack.zip"},
      {"broken.ZIP", "not a zip", "resourcepacks/broken.zip"},
      {".jar", "no extension", nullptr},
      {"notes.txt", "t", nullptr},
      {"README", "r", nullptr},
      {"old.jar.disabled", "jar", nullptr},
  };
  std::vector<std::string> dropped;
  for (const auto& c : cases) {
    write_text(src / c.name, c.bytes);
    dropped.push_back((src / c.name).string());
  }
  // All ten paths are noted, so the ones that are not copied are skipped for their extension and
  // not for where they came from.
  note_user_paths(PickPurpose::Content, dropped);
  // Two jars and four zips count. A zip holding shaders/ goes to shaderpacks, any other to
  // resourcepacks, even one that can't be read as an archive.
  EXPECT_EQ(add_local_files("inst", dropped), 6u);
  std::set<std::string> listed;
  for (const auto& i : content::scan_installed_content("inst")) listed.insert(i.file);
  for (const auto& c : cases) {
    if (!c.lands) continue;
    EXPECT_EQ(read_text(game() / c.lands), c.bytes) << c.name;
    // What was added can be seen in the listing and removed again.
    const std::string file = sfs::path(c.lands).filename().string();
    EXPECT_EQ(listed.count(file), 1u) << c.name;
    const std::map<std::string, std::string> kinds = {
        {"mods", "mod"}, {"resourcepacks", "resourcepack"}, {"shaderpacks", "shader"}};
    // Removing each copy through the kind word of its folder empties the three folders, so
    // whatever the loop below still finds was left behind by the adding.
    remove_content("inst", kinds.at(sfs::path(c.lands).parent_path().string()), file);
  }
  // Nothing else is left behind: no temporary copies, no skipped file.
  for (const char* folder : {"mods", "resourcepacks", "shaderpacks"})
    for (const auto& e : sfs::directory_iterator(game() / folder)) ADD_FAILURE() << e.path();
}

TEST_F(LocalTest, AddLocalFilesErrors) {
  const auto src = home.root() / "downloads";
  sfs::create_directories(src);
  write_text(src / "notes.txt", "t");
  write_text(src / "a.jar", "a");
  // gone.jar is noted but never written: it passes the check on picked files and fails only when
  // the copy is made.
  note_user_paths(PickPurpose::Content, {(src / "a.jar").string(), (src / "gone.jar").string()});
  // notes.txt was never noted, yet the answer is about the extension. A list without one supported
  // file gives this error, and so does an empty list.
  EXPECT_EQ(error_text([&] { add_local_files("inst", {(src / "notes.txt").string()}); }),
            "Podporované jsou jen soubory .jar a .zip");
  use_language("en");
  EXPECT_EQ(error_text([&] { add_local_files("inst", {}); }), "Only .jar and .zip files are supported");
  // Next to a supported file the unsupported one is skipped silently, and the result counts only
  // the copies made.
  EXPECT_EQ(add_local_files("inst", {(src / "notes.txt").string(), (src / "a.jar").string()}), 1u);
  for (const char* bad : {"", "/", "/tmp/.."})
    EXPECT_EQ(error_text([&] { add_local_files("inst", {bad}); }), "bad path");
  // The copy before a bad path stays.
  sfs::remove(game() / "mods" / "a.jar");
  // Paths are handled in order and nothing is rolled back. a.jar was deleted just before, so
  // finding it afterwards shows that this call copied it.
  EXPECT_EQ(error_text([&] { add_local_files("inst", {(src / "a.jar").string(), ".."}); }), "bad path");
  EXPECT_TRUE(has("mods/a.jar"));
  // A name the launcher keeps for itself is refused before anything is copied.
  sfs::remove(game() / "mods" / "a.jar");
  write_text(src / ".staging-x.jar", "planted");
  note_user_paths(PickPurpose::Content, {(src / ".staging-x.jar").string()});
  // Unlike a bad path, a reserved name is looked for in the whole list first: a.jar stands before
  // it and is still not copied.
  EXPECT_EQ(error_text([&] {
              add_local_files("inst", {(src / "a.jar").string(), (src / ".staging-x.jar").string()});
            }),
            "The launcher keeps the name .staging-x.jar for itself");
  EXPECT_FALSE(has("mods/a.jar"));
  EXPECT_FALSE(has("mods/.staging-x.jar"));
  // A missing source file is the file system's error.
  EXPECT_NE(error_text([&] { add_local_files("inst", {(src / "gone.jar").string()}); }).find("os error"),
            std::string::npos);
}

TEST_F(LocalTest, AddLocalFilesCopiesOnlyTheUsersFiles) {
  const auto src = home.root() / "elsewhere";
  write_text(src / "secret.jar", "s");
  write_text(src / "picked.jar", "p");
  write_text(src / "pack.zip", make_zip({{"pack.mcmeta", "{}"}}));
  note_user_paths(PickPurpose::Content, {(src / "picked.jar").string()});
  // Handed over, but for something else: a jar picked as a pack to import, as a file to send.
  write_text(src / "other.jar", "o");
  note_user_paths(PickPurpose::Pack, {(src / "other.jar").string()});
  note_user_paths(PickPurpose::Upload, {(src / "secret.jar").string()});
  // Another instance's mod lies in the data folder: the user's own.
  write_text(game("other") / "mods" / "shared.jar", "o");
  sfs::create_directories(game("other") / "links");
  // Lying in the data folder is not enough for a link, since this one leads to a file outside it.
  sfs::create_symlink(src / "secret.jar", game("other") / "links" / "out.jar");

  // Two refusals are told apart: a path that was never handed over, and one noted for another
  // purpose.
  const std::string never = "Použít jde jen soubory, které jsi vybral nebo přetáhl: ";
  const std::string elsewise = "Tenhle soubor jsi vybral k něčemu jinému, vyber ho znovu tady: ";
  // Parent steps are resolved before the lookup, so the detours to secret.jar get the same answer
  // as its direct path. Steps above the root stay at the root, which is why the long chain arrives
  // there too.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {(src / "secret.jar").string(), elsewise},
      {(src / "other.jar").string(), elsewise},
      {(src / "x" / ".." / "secret.jar").string(), elsewise},
      {(game("other") / "../../../../../../../../../../../../../../../.." / src.relative_path() /
        "secret.jar")
           .string(),
       elsewise},
      {(src / "pack.zip").string(), never},
      {(game("other") / "links" / "out.jar").string(), never},
      {"mods/relative.jar", never},
  };
  for (const auto& [path, message] : refused) {
    // The message ends with the path as it was passed in, not with its resolved form.
    EXPECT_EQ(error_text([&] { add_local_files("inst", {path}); }), message + path);
  }
  EXPECT_FALSE(has("mods/secret.jar"));
  EXPECT_FALSE(has("mods/out.jar"));
  EXPECT_FALSE(has("resourcepacks/pack.zip"));

  // shared.jar was never noted; it is accepted because it is a real file in the data folder.
  EXPECT_EQ(add_local_files(
                "inst", {(src / "picked.jar").string(), (game("other") / "mods" / "shared.jar").string()}),
            2u);
  EXPECT_EQ(read_text(game() / "mods" / "picked.jar"), "p");
  EXPECT_EQ(read_text(game() / "mods" / "shared.jar"), "o");
  use_language("en");
  EXPECT_EQ(
      error_text([&] { add_local_files("inst", {(src / "secret.jar").string()}); }),
      "This file was chosen for something else; choose it again here: " + (src / "secret.jar").string());
  EXPECT_EQ(error_text([&] { add_local_files("inst", {(src / "pack.zip").string()}); }),
            "Only files you picked or dropped can be used: " + (src / "pack.zip").string());
  EXPECT_FALSE(has("mods/secret.jar"));
}

}  // namespace
}  // namespace cv::test
