// One job changes an instance's files at a time. A restore that meets another on the same instance
// (the start finishing an earlier restore, another launcher process holding one) waits for it or
// is refused, and never runs beside it; the world as it stood is never removed without a copy; the
// start leaves an instance whose game runs alone; and a change first finishes what an earlier
// restore left half done, or is refused saying why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "backups/backups.hpp"
#include "backups/commands.hpp"
#include "backups/restore.hpp"
#include "backups/zip.hpp"
#include "core/services.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "platform/scratch.hpp"
#include "settings/settings.hpp"
#include "support/log_lines.hpp"
#include "support/sandbox.hpp"

namespace cv::backups {
namespace {

namespace sfs = std::filesystem;
using test::error_text;
using test::Gate;
using test::read_text;
using test::write_text;

constexpr const char* kHeldText =
    "Předchozí obnovu této instance právě dokončuje jiný proces launcheru — zkus to za chvíli";
constexpr const char* kInUseText =
    "Předchozí obnova této instance není dokončená a její hra běží — zavři hru a zkus to znovu";

class RestoreJobs : public test::Sandbox {
 protected:
  RestoreJobs() {
    instances::Instance inst;
    inst.id = id;
    inst.name = "Pack";
    instances::save_instance(inst);
  }
  const std::string id = "pack";
  sfs::path game() const { return instances::game_dir(id); }
  sfs::path world(const std::string& name) const { return game() / "saves" / name; }
  void tick() { clock.advance(std::chrono::seconds(1)); }

  // What a snapshot restores, all of it marked `tag`: the three parts it replaces, the options and
  // the record.
  void set_state(const std::string& tag) const {
    for (const char* part : {"mods", "config", ".corvane"}) sfs::remove_all(game() / part);
    write_text(game() / "mods" / (tag + ".jar"), tag);
    write_text(game() / "config" / "c.toml", tag);
    write_text(game() / ".corvane" / "content.json", tag);
    write_text(game() / "options.txt", tag);
    instances::modify_instance(id, [&](instances::Instance& i) { i.name = tag; });
  }
  // The instance as a snapshot sees it, and what the restores left aside.
  std::string state() const {
    std::string out = "name: " + instances::load_instance(id).name + "\n";
    for (const auto& [path, content] : test::tree_contents(game())) out += path + ": " + content + "\n";
    return out;
  }
  void make_world(const std::string& tag) const {
    sfs::remove_all(world("w"));
    write_text(world("w") / "level.dat", tag);
  }

  // A snapshot restore of `archive` that an ended run left marked ready, its record not held.
  void leave_snapshot_restore(const std::string& archive) const {
    const fs::ScratchDir scratch(data_dir() / "cache", "restore-pack-");
    extract_zip(archive, scratch.path());
    detail::RestoreAside left(id, detail::RestoreKind::snapshot);
    detail::stage_snapshot(scratch.path(), left);
    left.keep();
  }
  // A world restore ended between its two renames: the world as it stood only aside, the backup's
  // world beside it. Its record stays held while the returned object lives.
  std::unique_ptr<detail::RestoreAside> leave_world_restore() const {
    auto left = std::make_unique<detail::RestoreAside>(id, detail::RestoreKind::world);
    sfs::create_directories(left->path() / "old");
    sfs::rename(world("w"), left->path() / "old" / "w");
    write_text(left->path() / "new" / "w" / "level.dat", "from the backup ended");
    left->keep();
    return left;
  }

  // The start's sweep of the instance held at its first rename while the restore of `file` is asked
  // for: the restore must wait for it, not run beside it. Returns the restore's error text.
  std::string restore_during_the_sweep(const std::string& file) {
    Gate gate;
    int renames = 0;
    const auto held_once = [&](const sfs::path& from, const sfs::path& to, unsigned flags) {
      if (renames++ == 0) gate.pass();
      return detail::rename_at(from, to, flags);
    };
    std::string warned;
    auto sweep = std::async(std::launch::async, [&] {
      return detail::sweep_instance_restores(
          id, [&](const std::string& e) { warned = e; }, held_once);
    });
    if (!gate.reached()) {
      ADD_FAILURE() << "the sweep never reached its first rename";
      gate.open();
      return "";
    }
    const test::LogLines log;
    auto restore = std::async(std::launch::async,
                              [&] { return error_text([&] { restore_backup_blocking(id, file); }); });
    const std::string waiting = "waiting for another job that changes the files of pack";
    test::eventually([&] {
      return log.all().find(waiting) != std::string::npos ||
             restore.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    EXPECT_EQ(restore.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the restore ran beside the sweep";
    gate.open();
    EXPECT_EQ(sweep.get(), 1u);
    EXPECT_EQ(warned, "");
    return restore.get();
  }
};

TEST_F(RestoreJobs, ASnapshotRestoreWaitsForTheStartFinishingAnEarlierOne) {
  set_state("A");
  const std::string a = snapshot_instance_zip(id, kManualLabel);
  const std::string as_a = state();
  tick();
  set_state("B");
  const std::string b = snapshot_instance_zip(id, kManualLabel);
  const std::string as_b = state();
  tick();
  set_state("current");
  leave_snapshot_restore(a);
  tick();

  EXPECT_EQ(restore_during_the_sweep(b), "<no error>");
  EXPECT_EQ(state(), as_b);
  EXPECT_FALSE(detail::has_restore_records(id));
  // Its safety copy holds the earlier restore finished, whole.
  const OrderedJson list = list_backups(id);
  ASSERT_EQ(list[0]["label"], kBeforeRestoreLabel);
  tick();
  restore_backup_blocking(id, list[0]["file"].get<std::string>());
  EXPECT_EQ(state(), as_a);
}

TEST_F(RestoreJobs, AWorldRestoreWaitsForTheStartPuttingTheWorldBack) {
  make_world("from the backup");
  const std::string file = backup_world_zip(id, "w");
  tick();
  make_world("as it stood");
  leave_world_restore();
  tick();

  EXPECT_EQ(restore_during_the_sweep(file), "<no error>");
  EXPECT_EQ(read_text(world("w") / "level.dat"), "from the backup");
  // The world as it stood was put back before the restore looked for it, and copied first.
  const OrderedJson list = list_backups(id);
  ASSERT_EQ(list.size(), 2u);
  tick();
  restore_backup_blocking(id, list[0]["file"].get<std::string>());
  EXPECT_EQ(read_text(world("w") / "level.dat"), "as it stood");
}

// Another launcher process holds the earlier restore (its record's lock): the restore is refused,
// changing nothing and making no safety copy, and the world standing aside stays there.
TEST_F(RestoreJobs, ARestoreIsRefusedWhileAnotherProcessHoldsAnEarlierOne) {
  set_state("snapshot");
  const std::string snap = snapshot_instance_zip(id, kManualLabel);
  make_world("from the backup");
  const std::string world_file = backup_world_zip(id, "w");
  tick();
  set_state("current");
  make_world("as it stood");

  {
    SCOPED_TRACE("a snapshot restore");
    std::optional<detail::RestoreAside> held(std::in_place, id, detail::RestoreKind::snapshot);
    write_text(held->path() / "new" / "mods" / "other.jar", "other");
    write_text(held->record() / "ready", "");
    const std::string before = state();
    EXPECT_EQ(error_text([&] { restore_backup_blocking(id, snap); }), kHeldText);
    EXPECT_EQ(state(), before);
    held.reset();
  }
  {
    SCOPED_TRACE("a world restore");
    const auto held = leave_world_restore();
    const std::string before = state();
    EXPECT_EQ(error_text([&] { restore_backup_blocking(id, world_file); }), kHeldText);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(read_text(held->path() / "old" / "w" / "level.dat"), "as it stood");
  }
  EXPECT_EQ(list_backups(id).size(), 2u);  // no safety copy
}

// Something else took the world's place between the restore's two renames (it is no restored world:
// the backup's copy still stands beside the old one): the world as it stood stays aside with its
// record, and a job of the instance (the next restore, the backup after a game) is refused with a
// text that names the hidden folder and says what to do; done as it says, the jobs go on.
TEST_F(RestoreJobs, AWorldLeftAsideWhosePlaceWasTakenIsKeptAside) {
  register_services();
  make_world("from the backup");
  const std::string file = backup_world_zip(id, "w");
  tick();
  make_world("as it stood");
  const sfs::path aside = leave_world_restore()->path();
  make_world("made since");

  sweep_restore_folders();
  EXPECT_EQ(read_text(aside / "old" / "w" / "level.dat"), "as it stood");
  EXPECT_EQ(read_text(world("w") / "level.dat"), "made since");
  EXPECT_TRUE(detail::has_restore_records(id));
  const std::string kept = (aside / "old" / "w").string();
  const std::string refusal =
      "Předchozí obnovu této instance se nepodařilo dokončit: Svět „w“ z nedokončené obnovy "
      "zůstal ve složce " +
      kept +
      ", protože na jeho místě teď stojí jiný. Přesuň tu složku jinam (třeba do „saves“ pod "
      "jiným jménem) a zkus to znovu.";
  EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file); }), refusal);
  EXPECT_EQ(read_text(aside / "old" / "w" / "level.dat"), "as it stood");
  // The backup after a game that ends is refused the same way, and the log says so.
  const test::LogLines log;
  EXPECT_EQ(error_text([&] { services().backups.backup_all_worlds(id); }), refusal);
  EXPECT_EQ(
      log.messages("WARN", "backups"),
      std::vector<std::string>{"the worlds of pack were not backed up after its game ended: " + refusal});

  sfs::rename(aside / "old" / "w", world("w (kept)"));
  EXPECT_EQ(error_text([&] { restore_backup_blocking(id, file); }), "<no error>");
  EXPECT_EQ(read_text(world("w") / "level.dat"), "from the backup");
  EXPECT_EQ(read_text(world("w (kept)") / "level.dat"), "as it stood");
  EXPECT_FALSE(detail::has_restore_records(id));
}

// Play finished the restore an earlier run left while the start's sweep waited for the instance, and
// its game runs now: the sweep finds nothing left and says nothing of one left for later.
TEST_F(RestoreJobs, TheStartSaysNothingOfARestorePlayFinishedWhileItWaited) {
  register_services();
  set_state("snapshot");
  const std::string snap = snapshot_instance_zip(id, kManualLabel);
  const std::string restored = state();
  tick();
  set_state("current");
  leave_snapshot_restore(snap);

  const test::LogLines log;
  std::optional<instances::FilesLock> play(instances::lock_instance_files(id));
  auto sweep = std::async(std::launch::async, [&] { return detail::sweep_instance_restores(id, {}); });
  ASSERT_TRUE(test::eventually([&] {
    return log.all().find("waiting for another job that changes the files of pack") != std::string::npos;
  }));
  services().backups.finish_restores(id);  // as Play's first look does, under the instance's lock
  ScopedServices runs(
      [&](Services& s) { s.instances.running_ids = [this] { return std::vector<std::string>{id}; }; });
  play.reset();
  EXPECT_EQ(sweep.get(), 0u);
  EXPECT_EQ(state(), restored);
  EXPECT_EQ(log.all().find("left the unfinished restore"), std::string::npos) << log.all();
}

// A snapshot restore left half done is not finished while the instance's game runs: the start
// leaves it, and a change is refused saying why. Once the game has ended, a change finishes it
// first.
TEST_F(RestoreJobs, AnUnfinishedRestoreWaitsForTheGameAndIsFinishedBeforeAChange) {
  register_services();
  set_state("snapshot");
  const std::string snap = snapshot_instance_zip(id, kManualLabel);
  const std::string restored = state();
  tick();
  set_state("current");
  leave_snapshot_restore(snap);
  const std::string before = state();
  {
    ScopedServices runs(
        [&](Services& s) { s.instances.running_ids = [this] { return std::vector<std::string>{id}; }; });
    sweep_restore_folders();
    EXPECT_EQ(state(), before);
    EXPECT_EQ(error_text([&] { (void)instances::begin_files_change(id); }), kInUseText);
    EXPECT_EQ(state(), before);
  }
  EXPECT_TRUE(detail::has_restore_records(id));
  (void)instances::begin_files_change(id);
  EXPECT_EQ(state(), restored);
  EXPECT_FALSE(detail::has_restore_records(id));
}

}  // namespace
}  // namespace cv::backups
