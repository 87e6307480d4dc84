// What a restore builds reaches the disk whole before it is put in place or marked complete, by one
// sync rather than one per file.
#include <gtest/gtest.h>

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
  sfs::remove_all(saves() / "w");
  const test::FsyncSpy spy(saves() / "w");
  restore_backup_blocking("pack", file);
  EXPECT_EQ(read_text(saves() / "w" / "level.dat"), "original");
  EXPECT_TRUE(spy.tree_synced(saves() / "w"));
}

TEST_F(Durability, AStagedSnapshotIsSyncedOnceBeforeItIsMarkedReady) {
  const sfs::path scratch = home.root() / "scratch";
  constexpr int kJars = 20;
  for (int i = 0; i < kJars; ++i) write_text(scratch / "mods" / ("m" + std::to_string(i) + ".jar"), "jar");
  write_text(scratch / "config" / "a.toml", "a");
  sfs::create_directories(scratch / "config" / "empty");
  write_text(scratch / "options.txt", "fov:70");
  const detail::RestoreAside aside("pack", detail::RestoreKind::snapshot);
  const test::FsyncSpy spy(aside.record() / "ready", instances::instance_dir("pack"));
  detail::stage_snapshot(scratch, aside);
  EXPECT_EQ(read_text(aside.path() / "new" / "mods" / "m7.jar"), "jar");
  EXPECT_TRUE(spy.tree_synced(aside.path() / "new"));
  EXPECT_LT(spy.fsyncs(), std::size_t(kJars)) << "one sync per copied file";
}

}  // namespace
}  // namespace cv::backups
