#include "backups/commands.hpp"

#include "backups/backups.hpp"
#include "backups/worlds.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::backups {

namespace {

// A backup is made while no other job changes the instance's files, so it holds one job's result
// whole (a restore's or an install's), never half of it.
OrderedJson backup_world_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string world = a.text("world");
  return run_blocking_and_wait([&] {
    const instances::FilesLock files = instances::begin_files_change(instance);
    return backup_world_zip(instance, world);
  });
}

OrderedJson snapshot_instance_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  return run_blocking_and_wait([&] {
    const instances::FilesLock files = instances::begin_files_change(instance);
    return snapshot_instance_zip(instance, kManualLabel);
  });
}

OrderedJson list_backups_cmd(const Args& a, const CommandContext&) {
  return list_backups(a.text("instance"));
}

OrderedJson delete_backup_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string file = a.text("file");
  delete_backup(instance, file);
  return nullptr;
}

OrderedJson restore_backup_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  const std::string file = a.text("file");
  run_blocking_and_wait([&] { restore_backup_blocking(instance, file); });
  return nullptr;
}

OrderedJson list_worlds_cmd(const Args& a, const CommandContext&) {
  const std::string instance = a.text("instance");
  instances::check_instance_id(instance);
  return run_blocking_and_wait([&] {
    OrderedJson out = OrderedJson::array();
    for (const WorldInfo& w : list_instance_worlds(instance)) out.push_back(world_to_json(w));
    return out;
  });
}

}  // namespace

void register_commands(CommandRegistry& r) {
  r.add("backup_world", RunsOn::Task, backup_world_cmd);
  r.add("snapshot_instance", RunsOn::Task, snapshot_instance_cmd);
  r.add("list_backups", RunsOn::Main, list_backups_cmd);
  r.add("delete_backup", RunsOn::Main, delete_backup_cmd);
  r.add("restore_backup", RunsOn::Task, restore_backup_cmd);
  // The size walk visits every file of every world; on the dispatching thread a large "saves"
  // folder would freeze the window.
  r.add("list_worlds", RunsOn::Task, list_worlds_cmd);
}

void register_services() {
  update_services([](Services& s) {
    s.backups.backup_all_worlds = [](const std::string& instance) {
      const ScopedJob job("backup-on-exit");
      try {
        const instances::FilesLock files = instances::begin_files_change(instance);
        backup_all_worlds(instance);
      } catch (...) {
        // Nobody else hears of it: the exit watcher goes on without a word.
        log::warn("backups", "the worlds of {} were not backed up after its game ended: {}",
                  text::to_valid_utf8(instance), current_error().text());
        throw;
      }
    };
    s.backups.snapshot_instance_zip = snapshot_instance_zip;
    s.backups.finish_restores = finish_restores;
  });
}

}  // namespace cv::backups
