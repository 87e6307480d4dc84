// Pack export: what goes into a pack and what never does (the bridge's secret, links out of the
// instance), the archive's form, and a pack that imports again.
#include "packs/export.hpp"

#include "backups/zip.hpp"
#include "core/user_paths.hpp"
#include "fixture.hpp"
#include "packs/commands.hpp"
#include "packs/import.hpp"
#include "packs/share.hpp"
#include "platform/error.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;

// Exports an instance whose game folder mixes tracked, untracked, disabled, secret and world
// files, then judges the archive by its sorted entry names or by importing it again. SetUp builds
// that instance for each test, and the tests add what they need, such as links or files the user
// picked. The last test goes through the registered command instead of the export function,
// because the check of the destination against the save dialog is exercised there.
class ExportTest : public PacksTest {
 protected:
  // As a member it is built before SetUp runs and lives until the test ends, so the fake providers
  // cover both export and import.
  ContentProviders fake;
  void SetUp() override {
    make_instance("inst", "1.21.1", "fabric");
    content::TrackedMap record;
    record["mods/tracked.jar"] = tracked("AANobbMI");
    record["mods/tracked.jar"].versionId = "v1";
    content::save_tracked_content("inst", record);
    // The record says mods/tracked.jar while the disk has the .disabled name; export has to see
    // them as the same mod, or the jar would also be copied into overrides.
    put("mods/tracked.jar.disabled", "tracked, disabled: the manifest lists it");
    put("mods/local.jar", "local");
    put("mods/off.jar.disabled.disabled", "untracked, disabled twice");
    put("resourcepacks/pack.zip", "pack");
    put("shaderpacks/dir/shader.txt", "shader");
    put("config/mod.toml", "a = 1");
    put("config/sub/deep.json", "{}");
    // This file sits in the config folder, whose other files are exported, so it has to be left
    // out by name.
    put("config/corvanemod-bridge.json", "{\"port\":1,\"secret\":\"s3cret\"}");
    put("options.txt", "fov:90");
    put("saves/world/level.dat", "not in a pack");
  }
  // Sorting makes the comparison independent of the order in which the archive was written.
  std::vector<std::string> names(const sfs::path& zip) {
    auto v = backups::zip_entry_names(zip);
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(ExportTest, PackHoldsTheManifestAndTheUntrackedFilesButNeverTheBridgeSecret) {
  const sfs::path dest = home.root() / "out" / "pack.corvane.zip";
  sfs::create_directories(dest.parent_path());
  packs::export_instance_pack("inst", dest);
  // The full list is compared, so an extra entry fails as well as a missing one. The tracked jar,
  // the bridge file and the world are absent.
  EXPECT_EQ(names(dest), (std::vector<std::string>{
                             "corvane.json",
                             "overrides/config/mod.toml",
                             "overrides/config/sub/deep.json",
                             "overrides/mods/local.jar",
                             "overrides/mods/off.jar.disabled.disabled",
                             "overrides/options.txt",
                             "overrides/resourcepacks/pack.zip",
                             "overrides/shaderpacks/dir/shader.txt",
                         }));
  EXPECT_TRUE(cache_entries("export-").empty());
  // The name has .part in place of .zip; no such partial file may remain beside the finished pack.
  EXPECT_FALSE(sfs::exists(home.root() / "out" / "pack.corvane.part"));
}

TEST_F(ExportTest, LinksOutOfTheInstanceStayBehind) {
  const sfs::path home_folder = home.root() / "home";
  write_text(home_folder / ".ssh" / "id_rsa", "private key");
  // The three links test different places: a folder inside config, a file inside mods and a file
  // at the top of the game folder.
  sfs::create_directory_symlink(home_folder, game() / "config" / "linked");
  sfs::create_symlink(home_folder / ".ssh" / "id_rsa", game() / "mods" / "key.jar");
  sfs::create_symlink(home_folder / ".ssh" / "id_rsa", game() / "servers.dat");
  // A whole content folder linked out of the instance is left out too.
  sfs::remove_all(game() / "shaderpacks");
  sfs::create_directory_symlink(home_folder / ".ssh", game() / "shaderpacks");
  // A link that stays inside the instance is fine.
  sfs::create_symlink(game() / "mods" / "local.jar", game() / "mods" / "alias.jar");
  const sfs::path dest = home.root() / "pack.zip";
  packs::export_instance_pack("inst", dest);
  const auto n = names(dest);
  // A substring search also catches files found below the linked folder, whatever their path.
  for (const auto& name : n) EXPECT_EQ(name.find("linked"), std::string::npos) << name;
  EXPECT_EQ(std::count(n.begin(), n.end(), "overrides/mods/key.jar"), 0);
  EXPECT_EQ(std::count(n.begin(), n.end(), "overrides/servers.dat"), 0);
  EXPECT_EQ(std::count(n.begin(), n.end(), "overrides/shaderpacks/id_rsa"), 0);
  // The alias is exported because its target lies inside the instance: what decides is where a
  // link leads, not that it is a link.
  EXPECT_EQ(std::count(n.begin(), n.end(), "overrides/mods/alias.jar"), 1);
}

TEST_F(ExportTest, UnknownInstanceWritesNothing) {
  const sfs::path dest = home.root() / "pack.zip";
  try {
    packs::export_instance_pack("nope", dest);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Instance nope neexistuje");
  }
  EXPECT_FALSE(sfs::exists(dest));
}

TEST_F(ExportTest, ExportedPackImportsAgain) {
  const sfs::path dest = home.root() / "Round Trip.zip";
  packs::export_instance_pack("inst", dest);
  // The import succeeds without the tracked mod. The copy has its own id, so the paths below are
  // built from copy.id.
  const instances::Instance copy = packs::import_pack_file(dest);  // the tracked mod cannot be fetched here
  // The name comes from the manifest, not from the file name "Round Trip".
  EXPECT_EQ(copy.name, "inst");
  EXPECT_EQ(copy.mcVersion, "1.21.1");
  EXPECT_EQ(read_text(game(copy.id) / "options.txt"), "fov:90");
  EXPECT_EQ(read_text(game(copy.id) / "config" / "sub" / "deep.json"), "{}");
  EXPECT_EQ(read_text(game(copy.id) / "mods" / "off.jar.disabled.disabled"), "untracked, disabled twice");
  EXPECT_FALSE(sfs::exists(game(copy.id) / "config" / "corvanemod-bridge.json"));
  EXPECT_FALSE(sfs::exists(game(copy.id) / "saves" / "world"));
}

TEST_F(ExportTest, CommandWritesOnlyToTheNameChosenInTheSaveDialog) {
  CommandRegistry r;
  packs::register_commands(r);
  const Command* cmd = r.find("export_pack");
  ASSERT_NE(cmd, nullptr);
  auto run = [&](const sfs::path& dest) {
    return error_of([&] {
      cmd->body(Args("export_pack", {{"instance", "inst"}, {"dest", dest.string()}}), {});
    });
  };
  const sfs::path kept = home.root() / "notes.txt";
  write_text(kept, "the user's own file");
  const sfs::path opened = home.root() / "picked.zip";
  write_text(opened, "picked to open, not to replace");
  // This path was picked too, but for opening a pack; the purpose noted with it must not allow
  // writing.
  note_user_paths(PickPurpose::Pack, {opened.string()});
  const sfs::path chosen = home.root() / "chosen.zip";
  note_user_paths(PickPurpose::ExportPack, {chosen.string()});

  // The last two begin with the chosen path, so a plain prefix comparison would let them through.
  // The others were not picked at all or were picked for another purpose.
  for (const sfs::path& dest : {kept, home.root() / "new" / "folders" / "pack.zip", opened,
                                home.root() / "chosen.zip.other", home.root() / "chosen.zip" / "x"}) {
    const std::string err = run(dest);
    EXPECT_NE(err.find("dialogu pro uložení: " + dest.string()), std::string::npos) << err;
  }
  EXPECT_EQ(read_text(kept), "the user's own file");
  EXPECT_EQ(read_text(opened), "picked to open, not to replace");
  // The refusal comes before any parent folder is created.
  EXPECT_FALSE(sfs::exists(home.root() / "new"));

  // The chosen name is written, replacing what was there, also when named a little differently.
  write_text(chosen, "replaced on the user's word");
  // The extra "." names the same file, so the path has to be normalised before it is compared.
  EXPECT_EQ(run(home.root() / "." / "chosen.zip"), "(no error)");
  // names() sorts, and corvane.json comes before overrides/, so the manifest is first; reading it
  // also shows that the old text was replaced by an archive.
  EXPECT_EQ(names(chosen).front(), "corvane.json");
  // The noted paths are not held by this fixture, so they are cleared here to keep them from later
  // tests.
  forget_user_paths();
}

}  // namespace
}  // namespace cv::test
