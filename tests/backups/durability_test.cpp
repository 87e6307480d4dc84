// What a restore builds reaches the disk whole before it is put in place or marked complete, by one
// sync rather than one per file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "backups/backups.hpp"
#include "backups/restore.hpp"
#include "instances/instance.hpp"
#include "support/fsync_spy.hpp"
#include "support/sandbox.hpp"

namespace cv::backups {
namespace {

namespace sfs = std::filesystem;
using test::read_text;
using test::write_text;

// Saves the instance "pack" before each test, since every backup and restore below is asked for by
// that id.
class Durability : public test::Sandbox {
 protected:
  Durability() {
    instances::Instance inst;
    inst.id = "pack";
    inst.name = "Pack";
    instances::save_instance(inst);
  }
  sfs::path saves() const { return instances::game_dir("pack") / "saves"; }
};

TEST_F(Durability, ARestoredWorldIsSyncedBeforeItIsRenamedIntoPlace) {
  write_text(saves() / "w" / "level.dat", "original");
  write_text(saves() / "w" / "region" / "r.0.0.mca", "region");
  const std::string file = backup_world_zip("pack", "w");
  // With the world gone, the text read back below can only have come from the zip.
  sfs::remove_all(saves() / "w");
  const test::FsyncSpy spy(saves() / "w");
  restore_backup_blocking("pack", file);
  EXPECT_EQ(read_text(saves() / "w" / "level.dat"), "original");
  EXPECT_TRUE(spy.tree_synced(saves() / "w"));
}

// The renames that put a restore in place reach the disk before it reports done: their folder is
// synced once they are made.
TEST_F(Durability, ARestoredWorldsFolderIsSyncedAfterTheWorldIsRenamedIn) {
  // A world that still stands has to be moved aside before the restored one is renamed in; with
  // none there, only the second rename is left. Both ways must end with the folder synced.
  for (const bool stood : {true, false}) {
    SCOPED_TRACE(stood ? "replacing the world" : "the world gone");
    write_text(saves() / "w" / "level.dat", "backed up");
    const std::string file = backup_world_zip("pack", "w");
    if (stood)
      write_text(saves() / "w" / "level.dat", "changed");
    else
      sfs::remove_all(saves() / "w");
    // Keeps the safety copy of a world that still stands from being made at the same instant as
    // the backup.
    clock.advance(std::chrono::seconds(1));
    const test::FsyncSpy spy(saves() / "w");
    restore_backup_blocking("pack", file);
    EXPECT_EQ(read_text(saves() / "w" / "level.dat"), "backed up");
    // A rename changes the entries of the parent folder, so syncing the world's own files would
    // not make it last.
    EXPECT_TRUE(spy.synced(saves(), true));
  }
}

// Runs the two halves of a snapshot restore by hand, staging and then swapping in, with the spy
// made between them so that syncs done while staging cannot satisfy the check.
TEST_F(Durability, TheGameFolderIsSyncedAfterASnapshotIsSwappedIn) {
  const sfs::path game = instances::game_dir("pack");
  const sfs::path scratch = home.root() / "scratch";
  write_text(scratch / "mods" / "m.jar", "jar");
  write_text(scratch / "config" / "a.toml", "a");
  write_text(game / "mods" / "old.jar", "old");
  const detail::RestoreAside aside("pack", detail::RestoreKind::snapshot);
  detail::stage_snapshot(scratch, aside);
  const test::FsyncSpy spy(game / "mods");
  detail::finish_snapshot(aside.path(), aside.record(), "pack");
  EXPECT_EQ(read_text(game / "mods" / "m.jar"), "jar");
  EXPECT_TRUE(spy.synced(game, true));
}

TEST_F(Durability, AStagedSnapshotIsSyncedOnceBeforeItIsMarkedReady) {
  const sfs::path scratch = home.root() / "scratch";
  constexpr int kJars = 20;
  for (int i = 0; i < kJars; ++i) write_text(scratch / "mods" / ("m" + std::to_string(i) + ".jar"), "jar");
  write_text(scratch / "config" / "a.toml", "a");
  sfs::create_directories(scratch / "config" / "empty");
  write_text(scratch / "options.txt", "fov:70");
  const detail::RestoreAside aside("pack", detail::RestoreKind::snapshot);
  // Watches for the ready marker, because a later run finishes a restore so marked from its staged
  // copy alone.
  const test::FsyncSpy spy(aside.record() / "ready", instances::instance_dir("pack"));
  detail::stage_snapshot(scratch, aside);
  EXPECT_EQ(read_text(aside.path() / "new" / "mods" / "m7.jar"), "jar");
  EXPECT_TRUE(spy.tree_synced(aside.path() / "new"));
  // The scratch folder holds 22 files (20 jars, a.toml and options.txt), so a sync for each would
  // reach at least 22 and fail; up to 19 are allowed.
  EXPECT_LT(spy.fsyncs(), std::size_t(kJars)) << "one sync per copied file";
}

}  // namespace
}  // namespace cv::backups
