#include "instances/commands.hpp"

#include "core/task.hpp"
#include "instances/create.hpp"
#include "instances/files_lock.hpp"
#include "instances/last_place.hpp"
#include "instances/profiles.hpp"
#include "instances/store.hpp"
#include "platform/text.hpp"

namespace cv::instances {

namespace {

// An instance the page sends: read by the file's rules; a bad value is an argument error.
Instance instance_arg(const Args& a, const char* key) {
  const Json& v = a.value(key);
  try {
    return instance_from_json(v);
  } catch (const Error& e) {
    throw ArgError(key, a.command(), e.text());
  }
}

}  // namespace

void register_commands(CommandRegistry& r) {
  // A command that changes an instance holds its files for the whole change, having first finished
  // what an earlier restore of it left half done (or is refused, saying why): a change made over a
  // half-swapped instance would be undone when that restore is finished, and one made beside a
  // restore would be written over or mixed with it.
  // Commands that read many files, write a record (a synced write can wait on a busy disk), copy
  // or remove whole folders, or call the content subsystem run as tasks, so the window never
  // waits for the disk.
  r.add("list_instances", RunsOn::Task,
        [](const Args&, const CommandContext&) -> OrderedJson { return scan_instance_pages(); });
  r.add("get_instance", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    return instance_to_page(load_instance(a.text("id")));
  });
  r.add("update_instance", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const Instance edit = instance_arg(a, "instance");
    const FilesLock files = begin_files_change(edit.id);
    return instance_to_page(update_instance(edit));
  });
  r.add("delete_instance", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    Task(id).run_blocking([&] {
      // Waits for a job in progress on its files; what an earlier restore left goes with it.
      const FilesLock files = lock_instance_files(id);
      delete_instance(id);
    });
    return nullptr;
  });
  r.add("duplicate_instance", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    return instance_to_page(Task(id).run_blocking([&] {
      const FilesLock files = begin_files_change(id);  // copied whole, never half restored
      return duplicate_instance(id);
    }));
  });
  r.add("instance_path", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const auto sub = a.opt_text("sub");
    return text::to_valid_utf8(instance_path(id, sub).native());
  });
  r.add("set_instance_icon", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("id");
    const std::string path = a.text("path");
    const FilesLock files = begin_files_change(id);
    return instance_to_page(set_instance_icon(id, path));
  });
  r.add("instance_last_place", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    return last_place_json(instance_last_place(a.text("id")));
  });
  r.add("create_instance", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const Instance inst = instance_arg(a, "instance");
    const std::vector<std::string> packs = a.texts("packs");
    const bool optimize = a.boolean("optimize");
    return instance_to_page(create_instance(inst, packs, optimize));
  });
  r.add("save_mod_profile", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("instance");
    const std::string name = a.text("name");
    const FilesLock files = begin_files_change(id);
    save_mod_profile(id, name);
    return nullptr;
  });
  r.add("apply_mod_profile", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("instance");
    const std::string name = a.text("name");
    const FilesLock files = begin_files_change(id);
    apply_mod_profile(id, name);
    return nullptr;
  });
  r.add("delete_mod_profile", RunsOn::Task, [](const Args& a, const CommandContext&) -> OrderedJson {
    const std::string id = a.text("instance");
    const std::string name = a.text("name");
    const FilesLock files = begin_files_change(id);
    delete_mod_profile(id, name);
    return nullptr;
  });
}

}  // namespace cv::instances
