#pragma once
// What one subsystem needs of another that sits above it, or is not built yet: which games run,
// content and compatibility, backups, the social session, the clip recorder, Discord and OBS, the
// companion app, and the desktop application itself.
//
// One process-wide record of std::function members, grouped by the subsystem that provides them.
// Every member starts as a stand-in (noted beside it) that keeps the launcher working while its
// module is missing. A module replaces its own group from its registration function, which the
// composition root (src/lib) calls once at start-up:
//
//   void instances::register_services(Services& s) { s.instances.running_ids = ...; }
//
// Callers read a member through services() and call it. Tests swap members with ScopedServices
// and get the stand-ins back when it ends.
//
// Why members rather than one abstract interface per subsystem: a new hook is a new member with a
// stand-in, not a new method every fake must implement; a test replaces exactly the one member it
// watches; and the stand-ins sit beside the members they stand in for.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "platform/fd.hpp"

namespace cv {

namespace shell {
class App;  // the desktop application (src/shell); only passed through, never used here
}

// One content file of an instance, as the content scan reports it.
struct ContentItem {
  std::string file;     // the name on disk, ".disabled" included
  std::string kind;     // "mod" (the mods folder), "resourcepack" or "shader"
  bool enabled = true;  // false exactly when the name ends in ".disabled"
};

// What a content installation did: titles installed, entries skipped (with their reason), and
// files the user must fetch by hand as (name, address) pairs.
struct InstallResult {
  std::vector<std::string> installed;
  std::vector<std::string> skipped;
  std::vector<std::pair<std::string, std::string>> manual;
};

// What the compatibility fixer did: one text per swapped mod, and the conflicts it could not
// mend (records with at least `text`).
struct FixResult {
  std::vector<std::string> fixed;
  OrderedJson remaining = OrderedJson::array();
};

// The Fabric mod metadata of an instance's enabled mod jars, filed under each mod id and under
// every id a mod provides.
struct FabricModEntry {
  std::string id;    // the mod's own id
  std::string file;  // the jar's file name in mods
};
using FabricModIndex = std::map<std::string, std::vector<FabricModEntry>>;

// Where the local bridge listens (127.0.0.1) and the secret the in-game mod sends it.
struct BridgeInfo {
  uint16_t port = 0;
  std::string secret;
};

// The two lines of a Discord Rich Presence activity.
struct DiscordActivity {
  std::string details;
  std::string state;
};

// One request of the OBS WebSocket protocol.
struct ObsRequest {
  std::string type;  // an OBS request name
  Json data;         // its requestData
};

struct Services {
  // The desktop application, installed by src/lib at set-up. Stand-ins do nothing (hidden
  // modes and tests have no window).
  struct Application {
    // Ends the launcher with exit code 0 (after a game launch, when the user asked for that).
    std::function<void()> exit_after_launch;
    // Opens the logs window, or brings it to the front.
    std::function<void()> open_logs_window;
    // Whether the window "main" exists. Stand-in: false.
    std::function<bool()> has_main_window;
    // Hides the window "main" (a game was launched). Stand-in: nothing.
    std::function<void()> hide_main;
    // Shows the window "main" and gives it the focus (a game ended). Stand-in: nothing.
    std::function<void()> show_main;
    // The application's resource folder, when the shell can name one. Stand-in: none.
    std::function<std::optional<std::filesystem::path>()> resource_dir;
    // Opens a local file with the desktop's default handler for its type. Stand-in: fails with
    // "launcher not ready".
    std::function<void(const std::filesystem::path& file)> open_path;
  } app;

  // Instances and the game launch (src/launch). Stand-ins: no game runs, none is being launched.
  struct Instances {
    // Ids of the instances whose games run now.
    std::function<std::vector<std::string>()> running_ids;
    // Ids of the instances whose launch has begun and whose game is not running yet. With
    // running_ids it tells whether an instance's folder is in use (delete_instance refuses it).
    std::function<std::vector<std::string>()> launching_ids;
    // Whether the instance's game runs or is being launched, counting a game that an earlier
    // launcher run started and that still runs (it may not be adopted yet). Stand-in: the id is
    // among running_ids or launching_ids.
    std::function<bool(const std::string& instance_id)> game_in_use;
  } instances;

  // Content and compatibility: mods, resource packs and shader packs of an instance
  // (src/content). Instance ids are plain folder names already checked by the caller. Stand-ins:
  // an instance holds no content, and nothing is installed, switched or fixed.
  struct Content {
    // The content files of the instance's mods, resourcepacks and shaderpacks folders.
    std::function<std::vector<ContentItem>(const std::string& instance)> scan_installed;
    // Renames `file` (kind "mod", "resourcepack", "shader", ...) to or from its ".disabled"
    // name; a file already in the wanted state is no error. Throws when a rename fails.
    std::function<void(const std::string& instance, const std::string& kind, const std::string& file,
                       bool enabled)>
        set_enabled;
    // Installs Modrinth projects by slug (an entry "a|b" tries each in turn) as `kind`, each with
    // its required dependencies; what installs nowhere is listed as skipped.
    std::function<InstallResult(const std::string& instance, const std::vector<std::string>& slugs,
                                const std::string& kind)>
        install_modrinth_projects;
    // Installs one project from `source` ("modrinth") as `kind`: `version`, or the newest that fits.
    std::function<InstallResult(const std::string& instance, const std::string& source,
                                const std::string& project, const std::string& kind,
                                const std::optional<std::string>& version)>
        install_item;
    // Swaps incompatible Fabric or Quilt mods for compatible versions, reporting progress under
    // the instance id; throws when the check fails.
    std::function<FixResult(const std::string& instance)> fix_mod_compat;
    // The Fabric mod metadata of the instance's enabled mod jars. Stand-in: an empty index.
    std::function<FabricModIndex(const std::string& instance)> scan_fabric_mods;
  } content;

  // Modpacks, the optimizer and backups.
  struct Backups {
    // Zips every world of the instance into its world backups; blocking; throws the first
    // failure. Stand-in: nothing.
    std::function<void(const std::string& instance_id)> backup_all_worlds;
    // Zips the instance's mods, config, .corvane, options.txt and instance.json as a snapshot
    // named after `label`; blocking; returns the archive's path, throws on failure. Stand-in:
    // no snapshot (a WARN line), the empty path.
    std::function<std::string(const std::string& instance_id, const std::string& label)>
        snapshot_instance_zip;
    // Moves the tree of the extracted `source` over the game directory `game` (the instance's
    // minecraft folder), files replacing files; a missing source moves nothing. Nothing may land
    // outside `game`: a link in the source that leads out of it, or a destination reached through a
    // link out of `game`, is refused; nor may a name the launcher keeps for itself
    // (platform/reserved.hpp), which is left out. Throws the first failure. Stand-in: a copy with
    // those rules, done here.
    std::function<void(const std::filesystem::path& source, const std::filesystem::path& game)>
        move_overrides_dir;
    // Finishes what an earlier restore of the instance left unfinished, before a job changes its
    // files; called with the instance's files lock held (instances/files_lock.hpp). Throws when it
    // cannot: the instance's game runs, another launcher process is finishing it, or it fails.
    // Stand-in: nothing.
    std::function<void(const std::string& instance_id)> finish_restores;
  } backups;

  // The maker's social service.
  struct Social {
    // The uuid of the account signed in to the service. Stand-in: none.
    std::function<std::optional<std::string>()> signed_in_uuid;
    // Signs in at start-up when a Microsoft account exists (run as a task). Stand-in: nothing.
    std::function<void()> sign_in_at_startup;
    // Signs the active account in after an account change; throws on failure. Stand-in: empty,
    // which callers read as "no service to sign in to" and skip.
    std::function<void()> sign_in;
    // Forgets the in-memory session (the account changed). Stand-in: nothing.
    std::function<void()> clear_session;
    // Records one social event and sends it to the page. Stand-in: the page event "social-event".
    std::function<void(const OrderedJson& event)> emit_event;
    // Mirrors the skin of the stored offline account `account_id`; never throws. Stand-in: nothing.
    std::function<void(const std::string& account_id)> upload_skin;
    // Starts the local bridge server. Stand-in: nothing.
    std::function<void()> start_bridge;
    // The bridge's endpoint once it listens. Stand-in: none.
    std::function<std::optional<BridgeInfo>()> bridge_info;
    // Publishes the user's presence (for example {"state": "playing", ...}). Stand-in: nothing.
    std::function<void(const Json& presence)> set_presence;
  } social;

  // Clip recording.
  struct Clips {
    // Clip settings, the clips folder and its file scope, the recorder, its worker threads, the
    // hotkey and the recorder's self-test; throws cv::Error when one of its threads cannot be made.
    // Stand-in: nothing.
    std::function<void(shell::App& app)> start;
    // Is the recorder recording now? Stand-in: false.
    std::function<bool()> recording_active;
    // Stops the recorder before the launcher exits. Stand-in: nothing.
    std::function<void(shell::App& app)> stop_on_exit;
    // Saves the last moments as a clip (hotkey, "--save-clip"); `notify` shows a notification.
    // Stand-in: a DEBUG line.
    std::function<void(shell::App& app, bool notify)> request_save;
    // A game started; `game` labels it. Stand-in: nothing.
    std::function<void(const std::string& game)> set_game;
    // A game ended; with none left the recorder pauses. Stand-in: nothing.
    std::function<void()> on_game_exit;
    // The clip of the library `path` names (once links are resolved, a clip file with one link in
    // the clips folder or one of its game folders), opened for reading; no descriptor for anything
    // else. Stand-in: no descriptor.
    std::function<Fd(const std::string& path)> open_library_clip;
  } clips;

  // Discord and OBS Studio.
  struct Integrations {
    // Shows the activity, or clears it with none; blocking; throws when Discord isn't running.
    // Stand-in: nothing.
    std::function<void(const std::optional<DiscordActivity>& activity)> set_discord_activity;
    // Performs the requests in order over one connection and gives their answers; throws when
    // OBS does not answer. Stand-in: no answers.
    std::function<std::vector<Json>(const std::vector<ObsRequest>& requests)> obs_request;
  } integrations;

  // The companion music app.
  struct Companion {
    // Connects to the companion app when the user enabled it. Stand-in: nothing.
    std::function<void()> autoconnect;
  } companion;
};

// A copy of the installed record; every member is callable (a stand-in where none was installed),
// except social.sign_in, which may be empty (see above).
Services services();
// Lets a module replace members: `edit` receives the installed record and sets what it provides
// (never an empty function, except social.sign_in). Call from registration functions, once at
// start-up. A new member gets its stand-in in stand_in_services().
void update_services(const std::function<void(Services&)>& edit);
// Every member back to its stand-in.
void reset_services();
// The record with nothing but stand-ins.
Services stand_in_services();

// The stand-in copy of override folders (see Services::Backups::move_overrides_dir).
void copy_overrides_tree(const std::filesystem::path& source, const std::filesystem::path& game);

// For tests: applies `edit` for its lifetime, then restores the record it found.
class ScopedServices {
 public:
  explicit ScopedServices(const std::function<void(Services&)>& edit);
  ~ScopedServices();
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  Services previous_;
};

}  // namespace cv
