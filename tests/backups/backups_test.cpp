#include "backups/backups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "backups/commands.hpp"
#include "backups/restore.hpp"
#include "backups/worlds.hpp"
#include "backups/zip.hpp"
#include "backups/zip_tool.hpp"
#include "core/commands.hpp"
#include "core/services.hpp"
#include "instances/instance.hpp"
#include "platform/scratch.hpp"
#include "settings/settings.hpp"
#include "support/sandbox.hpp"

namespace cv::backups {
namespace {

namespace sfs = std::filesystem;
using test::error_text;
using test::read_text;
using test::write_text;

std::string sorted_names(const sfs::path& zip) {
  auto names = zip_entry_names(zip);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + "\n";
  return out;
}

void set_mtime(const sfs::path& p, int64_t unix_seconds) {
  sfs::last_write_time(
      p, sfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))));
}

class Backups : public test::Sandbox {
 protected:
  Backups() {
    instances::Instance inst;
    inst.id = "pack";
    inst.name = "Pack";
    inst.ramMb = 4096;
    instances::save_instance(inst);
  }
  const std::string id = "pack";
  sfs::path game() const { return instances::game_dir(id); }
  sfs::path world(const std::string& name) const { return game() / "saves" / name; }
  sfs::path backups() const { return data_dir() / "backups" / id; }
  void make_world(const std::string& name, const std::string& level = "level") const {
    write_text(world(name) / "level.dat", level);
    write_text(world(name) / "region" / "r.0.0.mca", "region of " + name);
  }
  // The restore scratch folders in the cache folder and the restore records in the instance
  // folder, sorted.
  std::vector<std::string> restore_scratch_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (sfs::directory_iterator it(data_dir() / "cache", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind("restore-", 0) == 0) out.push_back(it->path().filename());
    for (sfs::directory_iterator it(instances::instance_dir(id), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().rfind(".restore-", 0) == 0) out.push_back(it->path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Backups are named by the second; the next one gets the next second.
  std::string tick() {
    clock.advance(std::chrono::seconds(1));
    return backup_file_name();
  }
  // Every file below `root` as "path: content" (a long one by its size), sorted; the folders a
  // restore builds aside are left out unless `aside` asks for them.
  static std::string files_in(const sfs::path& root, bool aside = false) {
    std::vector<std::string> lines;
    for (auto it = sfs::recursive_directory_iterator(root); it != sfs::recursive_directory_iterator(); ++it) {
      if (!aside && it->path().filename().string().rfind(".corvane-restore-", 0) == 0) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file()) continue;
      const std::string text = read_text(it->path());
      lines.push_back(it->path().lexically_relative(root).string() + ": " +
                      (text.size() > 64 ? fmt::format("{} bytes", text.size()) : text));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
  // The folder aside and the record of a restore as an ended run leaves them: kept, no longer locked.
  struct LeftRestore {
    sfs::path aside, record;
  };
  LeftRestore left_restore(detail::RestoreKind kind) const {
    detail::RestoreAside left(id, kind);
    left.keep();
    return {left.path(), left.record()};
  }
  // Runs the restore in a child process that the kernel ends once it writes a file past 1 MiB,
  // as a kill would: nothing of the restore's own clean-up runs.
  void restore_ended_part_way(const std::string& file) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0}, small{1 << 20, 1 << 20};
      ::signal(SIGXFSZ, SIG_DFL);
      if (::setrlimit(RLIMIT_CORE, &no_core) != 0 || ::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
      try {
        restore_backup_blocking(id, file);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
        << "the restore was not ended: " << status;
  }
};

TEST_F(Backups, TimeStampIsLocalTimeWithDashesAndUnderscore) {
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  test::TestClock fixed(1'700'000'000);
  EXPECT_EQ(backup_file_name(), "2023-11-14_22-13-20");
}

TEST_F(Backups, AWorldBackupHoldsTheWorldUnderItsFolderNameWithoutTheLock) {
  make_world("Survival");
  write_text(world("Survival") / "session.lock", "lock");
  const std::string path = backup_world_zip(id, "Survival");
  EXPECT_EQ(path, (backups() / "worlds" / ("Survival__" + backup_file_name() + ".zip")).string());
  EXPECT_EQ(sorted_names(path), "Survival/level.dat\nSurvival/region/r.0.0.mca\n");
}

TEST_F(Backups, WorldAndInstanceNamesMustBeSinglePlainNames) {
  make_world("w");
  write_text(game() / "saves" / "notafolder", "x");
  for (const std::string bad : {"", ".", "..", "../saves/w", "w/region", "missing", "notafolder"})
    EXPECT_EQ(error_text([&] { backup_world_zip(id, bad); }), "Svět " + bad + " neexistuje") << bad;
  EXPECT_EQ(error_text([&] { backup_world_zip("../pack", "w"); }), "Neplatné id instance \"../pack\"");
  EXPECT_EQ(error_text([&] { snapshot_instance_zip("..", "rucni"); }), "Neplatné id instance \"..\"");
  EXPECT_FALSE(sfs::exists(data_dir() / "backups" / "worlds"));
}

TEST_F(Backups, ASnapshotHoldsModsConfigCorvaneOptionsAndTheRecord) {
  write_text(game() / "mods" / "sodium.jar", "jar");
  write_text(game() / "options.txt", "fov:70");
  write_text(game() / "resourcepacks" / "r.zip", "not in a snapshot");
  make_world("w");
  const std::string first = snapshot_instance_zip(id, "rucni");
  EXPECT_EQ(sorted_names(first), "instance.json\nmods/sodium.jar\noptions.txt\n");

  // The same second gives the second snapshot a name of its own; the first stays as it was.
  write_text(game() / "config" / "a.toml", "a");
  write_text(game() / ".corvane" / "content.json", "{}");
  const std::string second = snapshot_instance_zip(id, "rucni");
  EXPECT_EQ(second, (backups() / "snapshots" / ("rucni__" + backup_file_name() + " (2).zip")).string());
  EXPECT_EQ(sorted_names(first), "instance.json\nmods/sodium.jar\noptions.txt\n");
  EXPECT_EQ(sorted_names(second),
            ".corvane/content.json\nconfig/a.toml\ninstance.json\nmods/sodium.jar\noptions.txt\n");
  const OrderedJson list = list_backups(id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["file"], second);
  EXPECT_EQ(list[0]["label"], "rucni");
  EXPECT_EQ(list[0]["created"], backup_file_name() + " (2)");
}

// Backups are named to the second, and a name the launcher makes never replaces a file: two
// restores whose safety copies fall in one second keep the state from before both, each copy
// listed under its label (the later one first) and restorable.
TEST_F(Backups, SafetyCopiesMadeInOneSecondNeverReplaceEachOther) {
  const struct {
    const char* kind;
    sfs::path file;     // in the game folder
    std::string entry;  // the same file in the backup
    std::string label;  // of the safety copies
    std::function<std::string()> back_up;
  } kinds[] = {
      {"world", "saves/w/level.dat", "w/level.dat", "w", [&] { return backup_world_zip(id, "w"); }},
      {"snapshot", "mods/a.jar", "mods/a.jar", kBeforeRestoreLabel,
       [&] { return snapshot_instance_zip(id, "rucni"); }},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    auto held = [&](const std::string& archive) {
      const test::TempDir look;
      extract_zip(archive, look.path());
      return read_text(look.path() / k.entry);
    };
    write_text(game() / k.file, "first");
    const std::string first = k.back_up();
    tick();
    write_text(game() / k.file, "second");
    const std::string second = k.back_up();
    tick();
    write_text(game() / k.file, "before both");

    restore_backup_blocking(id, first);
    restore_backup_blocking(id, second);  // in the same second
    EXPECT_EQ(read_text(game() / k.file), "second");
    const std::string now = backup_file_name();
    std::vector<std::string> copies;
    for (const auto& b : list_backups(id))
      if (b["label"] == k.label && b["created"].get<std::string>().starts_with(now))
        copies.push_back(b["file"]);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(sfs::path(copies[0]).filename(), k.label + "__" + now + " (2).zip");
    EXPECT_EQ(sfs::path(copies[1]).filename(), k.label + "__" + now + ".zip");
    EXPECT_EQ(held(copies[0]), "first");
    EXPECT_EQ(held(copies[1]), "before both");
    restore_backup_blocking(id, copies[1]);
    EXPECT_EQ(read_text(game() / k.file), "before both");
    tick();
  }
}

TEST_F(Backups, TheListSplitsNamesAtTheFirstDoubleUnderscoreNewestFirst) {
  make_world("my__world");
  const std::string older = backup_file_name();
  backup_world_zip(id, "my__world");
  const std::string newer = tick();
  snapshot_instance_zip(id, "rucni");
  write_text(backups() / "worlds" / "plain.zip.zip", "z");
  write_text(backups() / "worlds" / "left__over.part", "partial");
  sfs::create_directories(backups() / "snapshots" / "folder");

  // Compared as text, so the world whose name holds "__" sorts by the rest of its name.
  const OrderedJson list = list_backups(id);
  ASSERT_EQ(list.size(), 5u) << list.dump();
  EXPECT_EQ(list[0]["label"], "my");
  EXPECT_EQ(list[0]["created"], "world__" + older);
  EXPECT_EQ(list[1]["label"], "left");
  EXPECT_EQ(list[1]["created"], "over.part");
  const sfs::path snap = backups() / "snapshots" / ("rucni__" + newer + ".zip");
  EXPECT_EQ(list[2].dump(), OrderedJson({{"file", snap.string()},
                                         {"kind", "snapshot"},
                                         {"label", "rucni"},
                                         {"created", newer},
                                         {"size", sfs::file_size(snap)}})
                                .dump());
  for (int i : {3, 4}) EXPECT_EQ(list[i]["created"], "") << list.dump();
  EXPECT_EQ(list_backups("no-such-instance").dump(), "[]");
  EXPECT_EQ(list_backups("../pack").dump(), "[]");
}

TEST_F(Backups, OnlyFilesOfTheInstancesOwnBackupFolderCanBeDeleted) {
  make_world("w");
  const std::string file = backup_world_zip(id, "w");
  instances::Instance other;
  other.id = "other";
  instances::save_instance(other);
  write_text(data_dir() / "backups" / "other" / "worlds" / "w__x.zip", "theirs");
  write_text(data_dir() / "outside" / "x.zip", "outside");
  sfs::create_directories(backups() / "worlds");
  sfs::create_directory_symlink(data_dir() / "outside", backups() / "worlds" / "away");

  const std::string refused[] = {
      (backups() / ".." / ".." / "instances" / "pack" / "instance.json").string(),
      (backups() / "worlds" / ".." / ".." / ".." / "outside" / "x.zip").string(),
      (backups() / "worlds" / "away" / "x.zip").string(),
      (data_dir() / "backups" / "other" / "worlds" / "w__x.zip").string(),
      (data_dir() / "outside" / "x.zip").string(),
      "backups/pack/worlds/w.zip",
      (backups() / "worlds" / "missing.zip").string(),
      (backups() / "worlds" / ".").string(),
      (backups() / "worlds/").string(),
  };
  for (const auto& f : refused)
    EXPECT_EQ(error_text([&] { delete_backup(id, f); }), "Záloha neexistuje") << f;
  EXPECT_TRUE(sfs::exists(instances::instance_dir(id) / "instance.json"));
  EXPECT_TRUE(sfs::exists(data_dir() / "outside" / "x.zip"));
  EXPECT_TRUE(sfs::exists(data_dir() / "backups" / "other" / "worlds" / "w__x.zip"));

  delete_backup(id, list_backups(id)[0]["file"]);
  EXPECT_FALSE(sfs::exists(file));
}

TEST_F(Backups, AWorldRestoreBringsTheWorldBackAfterASafetyCopy) {
  make_world("w", "original");
  const std::string file = backup_world_zip(id, "w");
  write_text(world("w") / "level.dat", "changed");
  write_text(world("w") / "new-since.dat", "new");
  tick();
  restore_backup_blocking(id, file);
  EXPECT_EQ(read_text(world("w") / "level.dat"), "original");
  EXPECT_FALSE(sfs::exists(world("w") / "new-since.dat"));
  const OrderedJson list = list_backups(id);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(sorted_names(list[0]["file"].get<std::string>()),
            "w/level.dat\nw/new-since.dat\nw/region/r.0.0.mca\n");

  // A world that is gone comes back without a safety copy.
  sfs::remove_all(world("w"));
  tick();
  restore_backup_blocking(id, file);
  EXPECT_EQ(read_text(world("w") / "region" / "r.0.0.mca"), "region of w");
  EXPECT_EQ(list_backups(id).size(), 2u);
}

TEST_F(Backups, ABackupRestoredInTheSecondItWasMadeIsNotReplacedByItsSafetyCopy) {
  make_world("w", "original");
  const std::string world_file = backup_world_zip(id, "w");
  write_text(world("w") / "level.dat", "changed");
  restore_backup_blocking(id, world_file);  // the safety copy takes the very same name
  EXPECT_EQ(read_text(world("w") / "level.dat"), "original");

  write_text(game() / "mods" / "a.jar", "snapshot");
  tick();
  const std::string snap = snapshot_instance_zip(id, kBeforeRestoreLabel);
  write_text(game() / "mods" / "a.jar", "changed");
  restore_backup_blocking(id, snap);
  EXPECT_EQ(read_text(game() / "mods" / "a.jar"), "snapshot");
}

TEST_F(Backups, AWorldWhoseNameHoldsDoubleUnderscoresRestoresIntoItsOwnFolder) {
  make_world("my__world", "archived");
  make_world("my", "another world");
  const std::string file = backup_world_zip(id, "my__world");
  write_text(world("my__world") / "level.dat", "changed");
  write_text(world("my__world") / "stray.dat", "stray");
  tick();
  restore_backup_blocking(id, file);
  EXPECT_EQ(read_text(world("my__world") / "level.dat"), "archived");
  EXPECT_FALSE(sfs::exists(world("my__world") / "stray.dat"));
  EXPECT_EQ(read_text(world("my") / "level.dat"), "another world");
  // The safety copy was taken of the world that was replaced.
  EXPECT_EQ(sorted_names(list_backups(id)[0]["file"].get<std::string>()),
            "my__world/level.dat\nmy__world/region/r.0.0.mca\nmy__world/stray.dat\n");
}

TEST_F(Backups, ASnapshotRestoreReplacesModsConfigCorvaneAndTheRecord) {
  write_text(game() / "mods" / "old.jar", "old");
  write_text(game() / "config" / "a.toml", "snap");
  const std::string file = snapshot_instance_zip(id, "rucni");
  write_text(game() / "mods" / "new.jar", "new");
  write_text(game() / "config" / "a.toml", "changed");
  write_text(game() / ".corvane" / "content.json", "{}");
  write_text(game() / "options.txt", "fov:90");
  make_world("w");
  instances::modify_instance(id, [](instances::Instance& i) {
    i.name = "Renamed";
    i.ramMb = 2048;
  });
  tick();

  restore_backup_blocking(id, file);
  EXPECT_TRUE(sfs::exists(game() / "mods" / "old.jar"));
  EXPECT_FALSE(sfs::exists(game() / "mods" / "new.jar"));
  EXPECT_EQ(read_text(game() / "config" / "a.toml"), "snap");
  EXPECT_FALSE(sfs::exists(game() / ".corvane"));
  EXPECT_EQ(read_text(game() / "options.txt"), "fov:90");
  EXPECT_TRUE(sfs::exists(world("w") / "level.dat"));
  const instances::Instance back = instances::load_instance(id);
  EXPECT_EQ(back.name, "Pack");
  EXPECT_EQ(back.ramMb, 4096u);
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
  EXPECT_EQ(list_backups(id)[0]["label"], "pred-obnovou");
}

TEST_F(Backups, AFileLyingInTheBackupFolderItselfRestoresAsASnapshot) {
  write_text(game() / "mods" / "a.jar", "a");
  const std::string file = snapshot_instance_zip(id, "rucni");
  sfs::rename(file, backups() / "loose.zip");
  sfs::remove_all(game() / "mods");
  tick();
  restore_backup_blocking(id, (backups() / "loose.zip").string());
  EXPECT_EQ(read_text(game() / "mods" / "a.jar"), "a");
}

TEST_F(Backups, ASnapshotFailingHalfwayThroughItsExtractionLeavesNoScratchFolder) {
  const sfs::path file = backups() / "crafted.zip";
  sfs::create_directories(backups());
  test::python(backups(),
               "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
               "z.writestr('mods/a.jar', 'a')\nz.writestr('mods/b.jar', 'b')\nz.close()\n",
               {file});
  sfs::remove(backups() / "script.py");
  test::patch_entry_header(data_dir(), file, "mods/b.jar", "crc", 1);
  EXPECT_NE(error_text([&] { restore_backup_blocking(id, file.string()); }), "<no error>");
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
}

// The launcher follows links as it writes a snapshot; one holding links was made elsewhere, and
// copied in with them followed, links to folders holding links would fill the disk. It is refused
// before anything changes, the safety copy included.
TEST_F(Backups, ASnapshotHoldingLinksIsRefusedAndChangesNothing) {
  write_text(game() / "mods" / "mine.jar", "mine");
  write_text(game() / "config" / "a.toml", "mine");
  const sfs::path file = backups() / "snapshots" / "crafted__2025-01-01_00-00-00.zip";
  sfs::create_directories(file.parent_path());
  // Ten levels of two links to the level below: 1,024 copies of the blob, from a few KB.
  test::python(data_dir(), R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('mods/d0/blob.jar', 'b' * 1024)
for k in range(1, 11):
    for name in 'ab':
        i = zipfile.ZipInfo('mods/d%d/%s' % (k, name)); i.create_system = 3
        i.external_attr = 0o120777 << 16
        z.writestr(i, '../d%d' % (k - 1))
z.writestr('config/a.toml', 'snapshot')
z.close()
)",
               {file});
  const std::string before = files_in(game());
  EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file.string()); }),
            "Tento snapshot obsahuje odkazy (symlinky), jaké launcher do snapshotů nikdy neukládá — nebyl "
            "obnoven a nic se nezměnilo");
  EXPECT_EQ(files_in(game(), true), before);
  EXPECT_EQ(list_backups(id).size(), 1u);  // no safety copy of a refused restore
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});

  update_settings([](Settings& s) { s.language = "en"; });
  EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file.string()); }),
            "This snapshot holds links (symlinks), which the launcher never puts in a snapshot — it was not "
            "restored and nothing changed");
}

TEST_F(Backups, TheSweepRemovesRestoreFoldersNoRunningRestoreHolds) {
  // Left by restores cut short: one of the fixed name of earlier versions, one of today's.
  write_text(data_dir() / "cache" / "restore-pack" / "mods" / "a.jar", "a");
  write_text(data_dir() / "cache" / "restore-pack-Ab12Cd" / "w" / "level.dat", "l");
  write_text(data_dir() / "cache" / "import-Ab12Cd" / "x", "not a restore's");
  const fs::ScratchDir running(data_dir() / "cache", "restore-pack-");
  sweep_restore_folders();
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{running.path().filename().string()});
  EXPECT_TRUE(sfs::exists(data_dir() / "cache" / "import-Ab12Cd" / "x"));
}

// A world backup holding links was not made by the launcher either. Restored, its links would
// stand in the world, and the next backup of it (by hand, or after the game ends) follows them:
// links to folders holding links fill the disk. It is refused before anything changes, the safety
// copy included, and so is one whose link would chain through a link an earlier version's restore
// left in "saves".
TEST_F(Backups, AWorldBackupHoldingLinksIsRefusedAndChangesNothing) {
  make_world("w", "mine");
  write_text(world("A") / "level.dat", "a");
  sfs::create_directories(world("A") / "a" / "b");
  sfs::create_directory_symlink("../../..", world("A") / "a" / "b" / "l");
  const struct {
    const char *file, *world;
    std::string links;  // python adding link entries with link(name, target)
  } cases[] = {
      // Ten levels of two links to the level below: 1,024 copies of the blob at the next backup.
      {"w__2025-01-01_00-00-00.zip", "w",
       "z.writestr('w/d0/blob.dat', 'b' * 1024)\n"
       "for k in range(1, 11):\n"
       "    for name in 'ab': link('w/d%d/%s' % (k, name), '../d%d' % (k - 1))\n"},
      {"B__2025-01-01_00-00-01.zip", "B", "link('B/x', '../A/a/b/l/../outside')\n"},
  };
  const std::string before = files_in(game(), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const sfs::path file = backups() / "worlds" / c.file;
    sfs::create_directories(file.parent_path());
    test::python(data_dir(),
                 "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                 "def link(name, target):\n"
                 "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
                 "    z.writestr(i, target)\n"
                 "z.writestr(sys.argv[2] + '/level.dat', 'backed up')\n" +
                     c.links + "z.close()\n",
                 {file, c.world});
    EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file.string()); }),
              "Tato záloha světa obsahuje odkazy (symlinky), jaké launcher do záloh nikdy neukládá — nebyla "
              "obnovena a nic se nezměnilo");
    EXPECT_EQ(files_in(game(), true), before);
    EXPECT_TRUE(sfs::is_symlink(world("A") / "a" / "b" / "l"));
    EXPECT_FALSE(sfs::exists(world("B")));
    EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
  }
  EXPECT_EQ(list_backups(id).size(), 2u);  // no safety copy of a refused restore

  update_settings([](Settings& s) { s.language = "en"; });
  EXPECT_EQ(
      error_text([&] { restore_backup_blocking(id, (backups() / "worlds" / cases[0].file).string()); }),
      "This world backup holds links (symlinks), which the launcher never puts in a backup — it was not "
      "restored and nothing changed");
}

// The name a backup is written under and the one it takes hold a long world name cut short on a
// whole character; the archive keeps the whole name, and the restore brings the world back to it.
TEST_F(Backups, WorldsWithTheLongestNamesAFolderMayHaveAreBackedUpAndRestored) {
  std::string two_byte = "cc";
  for (int i = 0; i < 126; ++i) two_byte += "ř";
  const struct {
    std::string world;
    size_t label_bytes;  // the backup's name keeps this much of it
  } cases[] = {
      {std::string(200, 'a'), 200},
      {std::string(255, 'b'), 223},
      {two_byte, 222},  // 254 bytes: 223 would end inside a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.world.size());
    make_world(c.world, "backed up");
    const std::string file = backup_world_zip(id, c.world);
    EXPECT_EQ(sfs::path(file).filename().native(),
              c.world.substr(0, c.label_bytes) + "__" + backup_file_name() + ".zip");
    EXPECT_EQ(sorted_names(file), c.world + "/level.dat\n" + c.world + "/region/r.0.0.mca\n");
    write_text(world(c.world) / "level.dat", "changed");
    tick();
    restore_backup_blocking(id, file);  // after a safety copy, the newest backup
    EXPECT_EQ(read_text(world(c.world) / "level.dat"), "backed up");
    EXPECT_EQ(sorted_names(list_backups(id)[0]["file"].get<std::string>()),
              c.world + "/level.dat\n" + c.world + "/region/r.0.0.mca\n");
    tick();
  }
}

// A restore ended while it writes what it restores leaves the instance as it was, and the next
// start's sweep removes what it built aside; the safety copy stays listed. Each backup holds a file
// of 2 MiB that compresses to little, so the kernel ends the restore part-way through it.
TEST_F(Backups, ARestoreEndedPartWayLeavesTheInstanceAsItWas) {
  const std::string big(2 << 20, 'a');
  // A world: its backup, then play since.
  make_world("w", "backed up");
  write_text(world("w") / "data" / "raids.dat", big);
  const std::string world_file = backup_world_zip(id, "w");
  write_text(world("w") / "level.dat", "in play");
  write_text(world("w") / "new-since.dat", "new");
  // A snapshot of 30 mods and a config, then a mod more and a config changed.
  for (int i = 1; i <= 30; ++i) write_text(game() / "mods" / fmt::format("m{:02}.jar", i), "mod");
  write_text(game() / "config" / "huge.toml", big);
  const std::string snap_file = snapshot_instance_zip(id, "rucni");
  write_text(game() / "mods" / "new.jar", "new");
  write_text(game() / "config" / "a.toml", "changed");
  write_text(game() / ".corvane" / "content.json", "{}");
  tick();

  const std::string before = files_in(game());
  for (const std::string& file : {world_file, snap_file}) {
    SCOPED_TRACE(file);
    restore_ended_part_way(file);
    EXPECT_EQ(files_in(game()), before);
    sweep_restore_folders();  // the next start
    EXPECT_EQ(files_in(game(), true), before);
    EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
    tick();
  }
  EXPECT_EQ(list_backups(id).size(), 4u);  // the two backups and their safety copies
}

// A snapshot restore ended between the renames of its swap is finished by the next start: the
// parts still staged are swapped in, the parts the snapshot lacks go, and its other files are
// copied. What it leaves: "mods" already swapped in, the rest still to do.
TEST_F(Backups, ASnapshotRestoreEndedDuringItsSwapIsFinishedByTheNextStart) {
  const auto [aside, record] = left_restore(detail::RestoreKind::snapshot);
  write_text(game() / "mods" / "snap.jar", "snap");
  write_text(aside / "old" / "mods" / "old.jar", "old");
  write_text(aside / "new" / "config" / "a.toml", "snap");
  write_text(aside / "new" / "options.txt", "fov:70");
  write_text(record / "ready", ".corvane\n");
  write_text(game() / "config" / "a.toml", "changed");
  write_text(game() / "config" / "b.toml", "since");
  write_text(game() / ".corvane" / "content.json", "{}");
  write_text(game() / "options.txt", "fov:90");
  make_world("w", "kept");

  sweep_restore_folders();
  EXPECT_EQ(files_in(game(), true),
            "config/a.toml: snap\nmods/snap.jar: snap\noptions.txt: fov:70\n"
            "saves/w/level.dat: kept\nsaves/w/region/r.0.0.mca: region of w\n");
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
}

// A snapshot restore whose swap fails part-way keeps what it set aside: the error says the next
// start completes it, and that start (or, before it, the next restore of the instance) does.
TEST_F(Backups, ASnapshotSwapThatFailsPartWayIsCompletedByTheNextStartOrRestore) {
  write_text(game() / "mods" / "old.jar", "snapshot");
  write_text(game() / "config" / "a.toml", "snapshot");
  write_text(game() / "options.txt", "fov:70");
  const std::string snap = snapshot_instance_zip(id, "rucni");
  const std::string restored = files_in(game());
  for (const bool by_restore : {false, true}) {
    SCOPED_TRACE(by_restore ? "the next restore" : "the next start");
    tick();
    sfs::remove_all(game() / "mods");
    write_text(game() / "mods" / "new.jar", "since");
    write_text(game() / "config" / "a.toml", "since");
    write_text(game() / ".corvane" / "content.json", "{}");
    sfs::remove(game() / "options.txt");
    sfs::create_directories(game() / "options.txt" / "in the way");  // the options cannot be copied
    instances::modify_instance(id, [](instances::Instance& i) { i.ramMb = 1024; });

    const std::string err = error_text([&] { restore_backup_blocking(id, snap); });
    EXPECT_TRUE(
        err.starts_with("Obnova snapshotu se nedokončila, dokončí ji příští spuštění launcheru: copy "))
        << err;
    EXPECT_EQ(read_text(game() / "config" / "a.toml"), "snapshot");  // swapped in before the failure
    EXPECT_EQ(restore_scratch_folders().size(), 1u);

    sfs::remove_all(game() / "options.txt");  // the obstacle goes
    if (by_restore) {
      tick();
      restore_backup_blocking(id, snap);
    } else {
      sweep_restore_folders();
    }
    EXPECT_EQ(files_in(game(), true), restored);
    EXPECT_EQ(instances::load_instance(id).ramMb, 4096u);
    EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
  }
}

// Only restores the launcher recorded are finished or undone: folders of the restores' names that
// a pack planted in the game folder or in "saves", or a world the user gave such a name, stay as
// they are, and so does the instance.
TEST_F(Backups, TheSweepLeavesUnrecordedRestoreFoldersAndTheInstanceAlone) {
  write_text(game() / "mods" / "real.jar", "real");
  write_text(game() / "config" / "real.toml", "real");
  write_text(game() / "options.txt", "fov:70");
  const sfs::path planted = game() / ".corvane-restore-AAAAAA";
  write_text(planted / "ready", "config\n.corvane\n");
  write_text(planted / "new" / "instance.json", R"({"id":"pack","javaPath":"/bin/sh","ramMb":1})");
  write_text(planted / "new" / "mods" / "planted.jar", "planted");
  write_text(planted / "new" / "options.txt", "planted");
  write_text(game() / "saves" / ".corvane-restore-BBBBBB" / "old" / "Planted" / "level.dat", "planted");
  make_world(".corvane-restore-mine", "the user's");
  const std::string record = read_text(instances::instance_dir(id) / "instance.json");
  const std::string before = files_in(game(), true);

  sweep_restore_folders();
  EXPECT_EQ(files_in(game(), true), before);
  EXPECT_EQ(read_text(instances::instance_dir(id) / "instance.json"), record);
}

// What the sweep acts on is never followed through a link: a recorded restore whose "old", "new"
// or a staged part leads to a folder outside, or whose mark leads to an endless device, is not
// finished and changes nothing there or in the instance.
TEST_F(Backups, TheSweepFollowsNoLinkInARecordedRestore) {
  write_text(game() / "mods" / "real.jar", "real");
  write_text(game() / "config" / "real.toml", "real");
  const sfs::path outside = data_dir() / "outside";
  write_text(outside / "mods" / "theirs.jar", "theirs");
  write_text(outside / "config" / "theirs.toml", "theirs");
  const std::string game_before = files_in(game());
  const std::string outside_before = files_in(outside);
  const struct {
    const char* what;
    std::function<void(const sfs::path& aside, const sfs::path& record)> plant;
  } cases[] = {
      {"old leads outside",
       [&](const sfs::path& aside, const sfs::path& record) {
         write_text(aside / "new" / "mods" / "snap.jar", "snap");
         sfs::create_directory_symlink(outside, aside / "old");
         write_text(record / "ready", "");
       }},
      {"new leads outside",
       [&](const sfs::path& aside, const sfs::path& record) {
         sfs::create_directory_symlink(outside, aside / "new");
         write_text(record / "ready", "");
       }},
      {"a staged part leads outside",
       [&](const sfs::path& aside, const sfs::path& record) {
         sfs::create_directories(aside / "new");
         sfs::create_directory_symlink(outside / "mods", aside / "new" / "mods");
         write_text(record / "ready", "");
       }},
      {"the mark leads to an endless device",
       [&](const sfs::path& aside, const sfs::path& record) {
         write_text(aside / "new" / "mods" / "snap.jar", "snap");
         sfs::create_symlink("/dev/zero", record / "ready");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [aside, record] = left_restore(detail::RestoreKind::snapshot);
    c.plant(aside, record);
    sweep_restore_folders();
    EXPECT_EQ(files_in(game()), game_before);
    EXPECT_EQ(files_in(outside), outside_before);
    sfs::remove_all(aside);
    sfs::remove_all(record);
  }
}

// Where the file system cannot exchange two folders, a world restore ended between moving the old
// world aside and the new one in leaves the world only aside, one ended after both leaves the old
// world aside, and one whose second rename and the way back are both refused keeps the world aside
// and says so: either way the next start leaves the world whole under its own name, as it was or as
// restored, and nothing aside.
TEST_F(Backups, AWorldRestoreEndedOrRefusedBetweenItsRenamesLeavesTheWorldWhole) {
  make_world("w", "from the backup");
  const std::string file = backup_world_zip(id, "w");
  enum class Then { ended, ended_after_it, refused };
  const struct {
    const char* what;
    Then at_second_rename;
    const char* level;
  } cases[] = {{"ended between the renames", Then::ended, "as it was"},
               {"ended after both", Then::ended_after_it, "from the backup"},
               {"the new copy and the way back refused", Then::refused, "as it was"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make_world("w", "as it was");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int plain = 0;
      const auto rename = [&](const sfs::path& from, const sfs::path& to, unsigned flags) {
        if (flags != 0) return EINVAL;  // no exchange here
        if (++plain < 2) return detail::rename_at(from, to, 0);
        if (c.at_second_rename == Then::refused) return EIO;
        if (c.at_second_rename == Then::ended_after_it) detail::rename_at(from, to, 0);
        ::_exit(3);  // ended: nothing of the restore's own clean-up runs
      };
      try {
        detail::restore_world(id, file, "w", rename);
      } catch (const Error& e) {
        ::_exit(e.text().starts_with("Svět zůstal stranou, na místo ho vrátí příští spuštění launcheru: ")
                    ? 3
                    : 4);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

    sweep_restore_folders();  // the next start
    EXPECT_EQ(files_in(game() / "saves", true),
              fmt::format("w/level.dat: {}\nw/region/r.0.0.mca: region of w\n", c.level));
    EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
  }
}

// Where the file system cannot exchange two folders, a world restore ended between moving the old
// world aside and the new one in leaves the world only aside: the next start puts it back. A world
// already replaced is not touched, and its old copy goes.
TEST_F(Backups, AWorldLeftAsideByAnEndedRestoreIsPutBackByTheNextStart) {
  const sfs::path aside = left_restore(detail::RestoreKind::world).aside;
  write_text(aside / "old" / "w" / "level.dat", "as it was");
  write_text(aside / "new" / "w" / "level.dat", "from the backup");
  write_text(aside / "old" / "v" / "level.dat", "replaced");
  make_world("v", "restored");

  sweep_restore_folders();
  EXPECT_EQ(files_in(game() / "saves", true),
            "v/level.dat: restored\nv/region/r.0.0.mca: region of v\nw/level.dat: as it was\n");
  EXPECT_EQ(restore_scratch_folders(), std::vector<std::string>{});
}

TEST_F(Backups, RestoreIsRefusedWhileTheGameRunsOrIsBeingLaunched) {
  make_world("w", "original");
  const std::string world_file = backup_world_zip(id, "w");
  const std::string snap_file = snapshot_instance_zip(id, "rucni");
  write_text(world("w") / "level.dat", "in play");
  for (int launching = 0; launching < 2; ++launching) {
    ScopedServices in_use([&](Services& s) {
      auto ids = [this] { return std::vector<std::string>{"other", id}; };
      if (launching)
        s.instances.launching_ids = ids;
      else
        s.instances.running_ids = ids;
    });
    for (const auto& file : {world_file, snap_file})
      EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file); }),
                "Hra této instance běží — zavři ji a pak zálohu obnov");
  }
  EXPECT_EQ(read_text(world("w") / "level.dat"), "in play");
  EXPECT_EQ(list_backups(id).size(), 2u);  // no safety copies either
}

TEST_F(Backups, TheSeamBacksUpWorldsInTheListOrderUntilOneFails) {
  register_services();
  make_world("newest");
  make_world("broken");
  make_world("oldest");
  test::make_socket_node(world("broken") / "unreadable");
  set_mtime(world("newest") / "level.dat", 1'700'000'300);
  set_mtime(world("broken") / "level.dat", 1'700'000'200);
  set_mtime(world("oldest") / "level.dat", 1'700'000'100);
  EXPECT_NE(error_text([&] { services().backups.backup_all_worlds(id); }), "<no error>");
  // "broken" left nothing; "oldest" came after it and was not backed up.
  std::vector<std::string> names;
  for (const auto& e : sfs::directory_iterator(backups() / "worlds")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  const std::string at = backup_file_name();
  EXPECT_EQ(names, (std::vector<std::string>{"newest__" + at + ".zip"}));

  const std::string snap = services().backups.snapshot_instance_zip(id, "pred-aktualizaci");
  EXPECT_TRUE(sfs::exists(snap));
  EXPECT_NE(snap.find("/snapshots/pred-aktualizaci__"), std::string::npos);
}

class Worlds : public Backups {};

TEST_F(Worlds, OnlyFoldersWithLevelDatNewestFirstWithIconAndSize) {
  make_world("a");
  make_world("b");
  make_world("c");
  write_text(world("b") / "icon.png", "png");
  write_text(world("no-level") / "region" / "r.0.0.mca", "r");
  set_mtime(world("a") / "level.dat", 1'700'000'000);
  set_mtime(world("b") / "level.dat", 1'700'000'500);
  set_mtime(world("c") / "level.dat", 1'700'000'000);
  const auto worlds = list_instance_worlds(id);
  ASSERT_EQ(worlds.size(), 3u);
  EXPECT_EQ(worlds[0].name, "b");
  EXPECT_EQ(world_to_json(worlds[0]).dump(), OrderedJson({{"name", "b"},
                                                          {"path", world("b").string()},
                                                          {"modified", 1'700'000'500},
                                                          {"size", 5 + 11 + 3},
                                                          {"icon", (world("b") / "icon.png").string()}})
                                                 .dump());
  EXPECT_TRUE(world_to_json(worlds[1])["icon"].is_null());
  EXPECT_EQ(list_instance_worlds("no-such").size(), 0u);
}

TEST_F(Worlds, LinkLoopsAndRepeatedLinksAreCountedOnce) {
  write_text(world("w") / "level.dat", "12345");
  write_text(world("w") / "data" / "big.dat", std::string(1000, 'x'));
  sfs::create_directory_symlink("..", world("w") / "data" / "loop");
  sfs::create_directory_symlink("data", world("w") / "again");
  EXPECT_EQ(world_folder_size(world("w")), 1005u);
}

TEST_F(Worlds, TheCommandsAnswerThePagesShapesOffTheDispatchingThread) {
  CommandRegistry r;
  register_commands(r);
  ASSERT_NE(r.find("list_worlds"), nullptr);
  EXPECT_EQ(r.find("list_worlds")->runs_on, RunsOn::Task);
  EXPECT_EQ(r.find("list_backups")->runs_on, RunsOn::Main);
  EXPECT_EQ(r.find("delete_backup")->runs_on, RunsOn::Main);
  for (const char* task : {"backup_world", "snapshot_instance", "restore_backup"})
    EXPECT_EQ(r.find(task)->runs_on, RunsOn::Task) << task;

  make_world("w");
  EXPECT_EQ(test::call_command(r, "list_worlds", {{"instance", id}}).substr(0, 10), "[{\"name\":\"");
  EXPECT_EQ(test::call_command(r, "list_worlds", {{"instance", "../x"}}), "Neplatné id instance \"../x\"");
  const std::string made = test::call_command(r, "backup_world", {{"instance", id}, {"world", "w"}});
  EXPECT_EQ(made, Json((backups() / "worlds" / ("w__" + backup_file_name() + ".zip")).string()).dump());
  EXPECT_EQ(
      test::call_command(r, "backup_world", {{"instance", id}}),
      "invalid args `world` for command `backup_world`: command backup_world missing required key world");
  EXPECT_EQ(test::call_command(r, "delete_backup", {{"instance", id}, {"file", "/etc/passwd"}}),
            "Záloha neexistuje");
  EXPECT_EQ(test::call_command(r, "delete_backup", {{"instance", id}, {"file", Json::parse(made)}}), "null");
  EXPECT_EQ(test::call_command(r, "list_backups", {{"instance", id}}), "[]");
}

}  // namespace
}  // namespace cv::backups
