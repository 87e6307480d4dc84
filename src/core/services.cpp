#include "core/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/events.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "platform/reserved.hpp"

namespace cv {

namespace {

// Guards the table behind installed(). It is not recursive, so no slot or edit that may call
// services() can run while it is held.
std::mutex g_mu;

// Call with g_mu held. The table is never deleted, so a thread still running during process exit
// finds it intact.
Services& installed() {
  static Services* s = new Services(stand_in_services());
  return *s;
}

}  // namespace

// Copies and leaves the source in place; files already in the game directory are overwritten. An
// exception midway leaves what was copied before it.
void copy_overrides_tree(const std::filesystem::path& source, const std::filesystem::path& game) {
  namespace sfs = std::filesystem;
  std::error_code ec;
  // A missing source, or one that is itself a link, ends here with nothing copied and no error.
  // The calls below use the throwing forms instead.
  if (!sfs::is_directory(sfs::symlink_status(source, ec))) return;
  // Both roots are resolved because they are compared with resolved paths; an unresolved link in a
  // root would make its own contents look foreign. The game directory need not exist yet, hence
  // the weak form.
  const sfs::path root = sfs::canonical(source);
  const sfs::path game_root = sfs::weakly_canonical(game);
  // Compares whole path components, not text: from /a/mods, the path /a/mods2 is ../mods2 and so
  // outside, though its text starts the same. The base itself gives "." and counts as inside.
  auto inside = [](const sfs::path& base, const sfs::path& p) {
    const auto rel = p.lexically_relative(base);
    return !rel.empty() && *rel.begin() != "..";
  };
  // The destination's real place, links in the game directory resolved: a folder that a pack
  // (or anything before it) turned into a link out of the game directory is not written through.
  auto dest_of = [&](const sfs::path& rel) {
    const sfs::path d = sfs::weakly_canonical(game_root / rel);
    // If mods in the game directory links to /elsewhere, mods/a.jar resolves to /elsewhere/a.jar,
    // whose relative path starts with "..", and the copy stops here.
    if (!inside(game_root, d))
      throw Error(fmt::format("override {} leaves the game directory", rel.string()));
    return d;
  };
  // By default the iterator doesn't descend into linked directories, so a link shows up as a
  // single entry.
  for (auto it = sfs::recursive_directory_iterator(root); it != sfs::recursive_directory_iterator(); ++it) {
    const sfs::path rel = it->path().lexically_relative(root);
    // Must not follow links: a followed status would describe the target, and the link branch
    // below would never be taken.
    const sfs::file_status st = it->symlink_status();
    if (fs::is_reserved_name(it->path().filename().native())) {
      // Skipping a reserved directory has to stop the descent as well, or its contents would still
      // be visited and copied.
      it.disable_recursion_pending();
      continue;
    }
    if (sfs::is_symlink(st)) {
      // A link is followed only when it stays inside the pack, and then copied as what it names.
      const sfs::path target = sfs::weakly_canonical(it->path());
      if (!inside(root, target)) throw Error(fmt::format("override {} links outside the pack", rel.string()));
      // A link to a directory within the pack is passed over without an error.
      if (sfs::is_regular_file(target)) {
        const sfs::path d = dest_of(rel);
        sfs::create_directories(d.parent_path());
        sfs::copy_file(target, d, sfs::copy_options::overwrite_existing);
      }
      continue;
    }
    if (sfs::is_directory(st)) {
      // Creates directories in their own right, so empty ones in the pack appear too.
      sfs::create_directories(dest_of(rel));
    } else if (sfs::is_regular_file(st)) {
      const sfs::path d = dest_of(rel);
      sfs::create_directories(d.parent_path());
      sfs::copy_file(it->path(), d, sfs::copy_options::overwrite_existing);
    }
  }
}

// Queries answer empty or false and most actions do nothing, so callers get a harmless reply
// before a real service is put in. Only builds the slots and never calls services(), which lets it
// run with g_mu held.
Services stand_in_services() {
  Services s;
  s.app.exit_after_launch = [] {};
  s.app.open_logs_window = [] {};
  s.app.has_main_window = [] { return false; };
  s.app.hide_main = [] {};
  s.app.show_main = [] {};
  s.app.resource_dir = [] { return std::optional<std::filesystem::path>(); };
  s.app.open_path = [](const std::filesystem::path&) { throw Error("launcher not ready"); };
  s.instances.running_ids = [] { return std::vector<std::string>(); };
  s.instances.launching_ids = [] { return std::vector<std::string>(); };
  s.instances.game_in_use = [](const std::string& id) {
    // Looks the table up at call time instead of using the one being built: once running_ids is
    // replaced, this answer follows it with no change here. One copy serves both lookups.
    const Services now = services();
    const auto has = [&](const std::vector<std::string>& ids) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    return has(now.instances.running_ids()) || has(now.instances.launching_ids());
  };
  s.content.scan_installed = [](const std::string&) { return std::vector<ContentItem>(); };
  s.content.set_enabled = [](const std::string&, const std::string&, const std::string&, bool) {};
  s.content.install_modrinth_projects = [](const std::string&, const std::vector<std::string>& slugs,
                                           const std::string&) {
    // Nothing is installed; the requested projects come back in the result's second field.
    return InstallResult{{}, slugs, {}};
  };
  s.content.install_item = [](const std::string&, const std::string&, const std::string& project,
                              const std::string&, const std::optional<std::string>&) {
    return InstallResult{{}, {project}, {}};
  };
  s.content.fix_mod_compat = [](const std::string&) { return FixResult{}; };
  s.content.scan_fabric_mods = [](const std::string&) { return FabricModIndex{}; };
  s.backups.backup_all_worlds = [](const std::string&) {};
  s.backups.snapshot_instance_zip = [](const std::string& id, const std::string& label) {
    log::warn("corvane_client_lib", "no snapshot service: {} not saved as {}", id, label);
    // Apart from the log line, the empty text is the caller's only sign that no snapshot was made.
    return std::string();
  };
  s.backups.move_overrides_dir = copy_overrides_tree;
  s.backups.finish_restores = [](const std::string&) {};
  s.social.signed_in_uuid = [] { return std::optional<std::string>(); };
  s.social.sign_in_at_startup = [] {};
  s.social.clear_session = [] {};
  s.social.emit_event = [](const OrderedJson& e) { emit_event("social-event", e); };
  s.social.upload_skin = [](const std::string&) {};
  s.social.start_bridge = [] {};
  s.social.bridge_info = [] { return std::optional<BridgeInfo>(); };
  s.social.set_presence = [](const Json&) {};
  s.clips.start = [](shell::App&) {};
  s.clips.recording_active = [] { return false; };
  s.clips.stop_on_exit = [](shell::App&) {};
  s.clips.request_save = [](shell::App&, bool notify) {
    // Without a recorder a save request only leaves a trace.
    log::debug("corvane_client_lib", "clip save requested (notify {})", notify);
  };
  s.clips.set_game = [](const std::string&) {};
  s.clips.on_game_exit = [] {};
  s.clips.open_library_clip = [](const std::string&) { return Fd(); };
  s.integrations.set_discord_activity = [](const std::optional<DiscordActivity>&) {};
  s.integrations.obs_request = [](const std::vector<ObsRequest>&) { return std::vector<Json>(); };
  s.companion.autoconnect = [] {};
  return s;
}

// Returns a copy, so a caller keeps a consistent set of slots even if the table is replaced
// meanwhile.
Services services() {
  std::lock_guard lock(g_mu);
  return installed();
}

void update_services(const std::function<void(Services&)>& edit) {
  // The edit runs on a copy, outside the lock, so it may read services() itself.
  Services s = services();
  // If the edit throws, nothing is stored and the table stays as it was.
  edit(s);
  std::lock_guard lock(g_mu);
  installed() = std::move(s);
}

void reset_services() {
  std::lock_guard lock(g_mu);
  installed() = stand_in_services();
}

// The table is saved before the edit runs. If the edit throws, the destructor doesn't run, and
// none is needed because nothing was stored.
ScopedServices::ScopedServices(const std::function<void(Services&)>& edit) : previous_(services()) {
  update_services(edit);
}

// Puts the whole saved table back, so updates made by anyone during the guard's life go too.
// Nested guards must end in reverse order.
ScopedServices::~ScopedServices() {
  std::lock_guard lock(g_mu);
  installed() = std::move(previous_);
}

}  // namespace cv
