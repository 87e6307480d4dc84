#include "launch/pipeline.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "auth/fresh.hpp"
#include "core/events.hpp"
#include "core/print.hpp"
#include "core/runtime.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "corvane_mod/corvane_mod.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "java/java.hpp"
#include "launch/arguments.hpp"
#include "launch/options.hpp"
#include "launch/output.hpp"
#include "launch/process.hpp"
#include "launch/record.hpp"
#include "launch/registry.hpp"
#include "launch/watcher.hpp"
#include "loaders/install.hpp"
#include "logger/log.hpp"
#include "minecraft/assets.hpp"
#include "minecraft/layout.hpp"
#include "minecraft/libraries.hpp"
#include "minecraft/versions.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::launch {
namespace {

namespace stdfs = std::filesystem;

bool file_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::optional<uint64_t> file_size_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool fabric_like(const std::string& loader) { return loader == "fabric" || loader == "quilt"; }

// What the launch builds on its way, step by step.
struct Launch {
  Launch(const std::string& id) : id(id), task(id) {}
  std::string id;
  Task task;
  Destination destination;
  Settings settings;  // as they were when the launch began
  auth::Account account;
  instances::Instance instance;
  stdfs::path data, game_dir;
  std::string version_id;
  Json version;
  minecraft::PreparedLibraries libraries;
  stdfs::path game_assets, natives;
  stdfs::path java;
  bool managed_java = false;
  uint32_t java_major = 8;
  std::vector<std::string> classpath;
};

void check_disk(const Launch& l) {
  auto free = free_space_bytes(l.data);
  if (!free) return;
  if (*free < kMinFreeBytes) {
    const uint64_t mb = *free / (1024 * 1024);
    throw Error(
        tr(fmt::format("Na disku s daty launcheru zbývá jen {} MB. Uvolni místo, nebo data přesuň v "
                       "Nastavení → Přesunout data.",
                       mb),
           fmt::format("Only {} MB left on the launcher's data drive. Free up space, or move your data in "
                       "Settings → Move data.",
                       mb)));
  }
  if (*free < kLowFreeBytes && has_app_handle()) emit_event("low-disk", OrderedJson(*free));
}

// Installs the loader when the version file is missing, then loads the merged version.
void prepare_version(Launch& l) {
  const std::string& installed = l.instance.installedId;
  if (installed.empty() || !file_exists(minecraft::version_json_path(installed))) {
    l.task.progress(tr("Připravuji verzi", "Preparing version"), 0, 1);
    std::optional<std::string> loader_version;
    if (!l.instance.loaderVersion.empty()) loader_version = l.instance.loaderVersion;
    const std::string id =
        loaders::install_loader(l.instance.loader, l.instance.mcVersion, l.task, loader_version);
    // Only the installed id changes, in the record as it is now: the user may have edited the
    // instance while the loader was installing.
    instances::modify_instance(l.id, [&](instances::Instance& now) { now.installedId = id; });
    l.instance.installedId = id;
  }
  l.version_id = l.instance.installedId;
  l.version = minecraft::load_version_json(l.version_id);
}

void check_compatibility(const Launch& l) {
  if (!fabric_like(l.instance.loader)) return;
  l.task.progress(tr("Kontroluji kompatibilitu modů", "Checking mod compatibility"), 0, 1);
  try {
    const FixResult fixes = services().content.fix_mod_compat(l.id);
    if (!fixes.fixed.empty()) {
      OrderedJson payload = OrderedJson::object();
      payload["instance"] = l.id;
      payload["fixed"] = fixes.fixed;
      emit_event("compat-fixed", payload);
    }
  } catch (...) {
    // A failed check leaves the mods as they are; the game may still start.
  }
}

// The Java path is typed by the user: what the launch runs from it must at least be an
// executable regular file named java.
bool is_java_executable(const std::string& path) {
  struct stat st;
  return stdfs::path(path).filename() == "java" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

void choose_java(Launch& l) {
  const std::string& chosen = l.instance.javaPath;
  if (!chosen.empty() && file_exists(chosen)) {
    if (!is_java_executable(chosen))
      throw Error(tr(fmt::format("Cesta k Javě {} nevede na spustitelnou Javu", path_text(chosen)),
                     fmt::format("The Java path {} is not a Java executable", path_text(chosen))));
    l.java = chosen;
    l.managed_java = false;
    return;
  }
  l.java_major = java::runtime_major_for(java::java_major_version(l.version));
  l.java = java::ensure_java(l.task, l.java_major);
  l.managed_java = true;
}

// A version that shares another version's client jar gets its own copy, refreshed when the sizes
// differ.
stdfs::path ensure_client_jar(const std::string& v) {
  const std::string base = minecraft::client_jar_id(v);
  const stdfs::path own = minecraft::client_jar_path(v);
  if (base == v) return own;
  const stdfs::path base_jar = minecraft::client_jar_path(base);
  auto own_size = file_size_of(own), base_size = file_size_of(base_jar);
  if (own_size && base_size && *own_size == *base_size) return own;
  fs::create_dirs(own.parent_path());
  // Through a new file of its own renamed into place: a copy cut short is never taken for the jar.
  with_context("copy " + path_text(base_jar), [&] { fs::copy_file_atomic(base_jar, own); });
  return own;
}

void prepare_game_directory(const Launch& l) {
  const auto threads = available_threads();
  write_default_options(l.game_dir, threads);
  write_sodium_options(l.game_dir, threads);
  apply_recording_mode(l.instance.recordingMode, l.game_dir);
  if (fabric_like(l.instance.loader))
    apply_light_mode(l.id, l.instance.lightMode, l.game_dir, services().content.scan_fabric_mods);
}

// The in-game mod step, with the instance's files held by `files`. The API mod's download lets them
// go: its install holds them itself, only while it puts the file in place, so a change the page
// makes meanwhile does not wait for the transfer.
void install_mod(const Launch& l, instances::FilesLock& files) {
  const Services s = services();
  corvane_mod::Environment env;
  env.install_mods = [content = s.content, &files](const std::string& id,
                                                   const std::vector<std::string>& slugs) {
    files.unlock();
    try {
      content.install_modrinth_projects(id, slugs, "mod");
    } catch (...) {
      files = instances::lock_instance_files(id);
      throw;
    }
    files = instances::lock_instance_files(id);
  };
  env.resource_dir = s.app.resource_dir();
  env.bridge = s.social.bridge_info();
  corvane_mod::install_in_game_mod(
      {l.id, l.instance.loader, l.instance.mcVersion, l.instance.noCorvaneMod, l.game_dir}, env);
}

CommandLine command_line(const Launch& l) {
  ArgumentInputs in;
  in.version = l.version;
  in.version_id = l.version_id;
  in.data_dir = l.data;
  in.game_dir = l.game_dir;
  in.game_assets = l.game_assets;
  in.natives_dir = l.natives;
  in.classpath = l.classpath;
  in.account_kind = l.account.kind;
  in.username = l.account.username;
  in.uuid = l.account.uuid;
  in.access_token = l.account.accessToken;
  in.xuid = l.account.xuid;
  in.instance_ram_mb = l.instance.ramMb;
  in.instance_width = l.instance.width;
  in.instance_height = l.instance.height;
  in.instance_jvm_args = l.instance.jvmArgs;
  in.settings_ram_mb = l.settings.ramMb;
  in.settings_width = l.settings.width;
  in.settings_height = l.settings.height;
  in.gc = l.settings.gc;
  in.settings_jvm_args = l.settings.jvmArgs;
  const Settings now = current_settings();
  in.ms_client_id = now.msClientId.empty() ? builtin_ms_client_id() : now.msClientId;
  in.java_major = l.java_major;
  in.managed_java = l.managed_java;
  in.destination = l.destination;
  return build_command_line(in);
}

std::string loader_name(const std::string& loader) {
  if (loader == "fabric") return "Fabric";
  if (loader == "quilt") return "Quilt";
  if (loader == "forge") return "Forge";
  if (loader == "neoforge") return "NeoForge";
  return "Vanilla";
}

void save_last_played(const Launch& l) {
  try {
    const int64_t now = unix_now();
    instances::modify_instance(l.id, [&](instances::Instance& record) { record.lastPlayed = now; });
  } catch (...) {
    // The game runs and is watched; a lost time stamp is not worth failing the launch for.
    log::warn("launch", "launch {}: cannot save the last-played time: {}", l.id, current_error().text());
  }
}

void apply_on_launch(const Launch& l) {
  const std::string& choice = l.settings.onLaunch;
  if (choice != "close" && choice != "hide") return;
  const Services s = services();
  if (!has_app_handle() || !s.app.has_main_window()) return;
  if (choice == "close") {
    if (s.clips.recording_active() || s.social.signed_in_uuid())
      s.app.hide_main();
    else
      s.app.exit_after_launch();
  } else {
    s.app.hide_main();
  }
}

void tell_integrations(const Launch& l) {
  const Services s = services();
  const Settings now = current_settings();
  const instances::Instance& inst = l.instance;
  if (now.discordRpc) {
    DiscordActivity activity;
    activity.details =
        inst.recordingMode
            ? tr(fmt::format("Natáčí · {}", inst.name), fmt::format("Recording · {}", inst.name))
            : tr(fmt::format("Hraje {}", inst.name), fmt::format("Playing {}", inst.name));
    activity.state = l.destination.server && !now.streamerMode
                         ? tr(fmt::format("Minecraft {} · na serveru", inst.mcVersion),
                              fmt::format("Minecraft {} · on a server", inst.mcVersion))
                         : fmt::format("Minecraft {} · {}", inst.mcVersion, loader_name(inst.loader));
    try {
      run_blocking_and_wait([&] { s.integrations.set_discord_activity(activity); });
    } catch (...) {
      // Discord may not run; the game does not care.
    }
  }
  if (now.obsEnabled) {
    std::vector<ObsRequest> requests;
    const std::string scene(text::trim(now.obsScene));
    if (!scene.empty()) requests.push_back({"SetCurrentProgramScene", Json{{"sceneName", scene}}});
    if (now.obsAutoRecord) requests.push_back({"StartRecord", Json::object()});
    if (!requests.empty()) {
      try {
        s.integrations.obs_request(requests);
      } catch (...) {
        // OBS may not run; its answers are not needed.
      }
    }
  }
  s.clips.set_game(inst.name);
  Json presence = {{"state", "playing"},
                   {"instance", inst.name},
                   {"mc", inst.mcVersion},
                   {"loader", inst.loader},
                   {"server", l.destination.server ? Json(*l.destination.server) : Json(nullptr)}};
  s.social.set_presence(presence);
}

// Steps after the start never fail the launch: the game already runs.
template <class F>
void after_start(const char* what, F&& step) {
  try {
    step();
  } catch (...) {
    log::warn("launch", "after the start, {} failed: {}", what, current_error().text());
  }
}

void start_readers(GameProcess& game, const std::string& id, const std::shared_ptr<ReaderLatch>& latch) {
  for (int fd : {game.take_stdout(), game.take_stderr()}) {
    spawn_task([fd, id, latch] {
      run_output_reader(fd, id);
      latch->done();
    });
  }
}

void launch_pipeline(Launch& l, const std::optional<std::string>& server) {
  l.destination = parse_destination(server);
  l.settings = current_settings();
  l.data = data_dir();
  check_disk(l);

  l.account = auth::fresh_account();

  l.instance = instances::load_instance(l.id);
  l.game_dir = instances::game_dir(l.id);
  fs::create_dirs(l.game_dir);

  prepare_version(l);
  check_compatibility(l);
  l.libraries = minecraft::prepare_libraries(l.version_id, l.task, l.version);
  l.game_assets = minecraft::install_assets(l.version, l.game_dir, l.task);
  l.task.progress(tr("Připravuji spuštění", "Preparing to launch"), 0, 1);
  l.natives = minecraft::natives_dir(l.version_id);
  minecraft::extract_natives(l.libraries.natives, l.natives);
  choose_java(l);
  for (const auto& p : l.libraries.classpath) l.classpath.push_back(path_text(p));
  l.classpath.push_back(path_text(ensure_client_jar(l.version_id)));

  {
    // The options, the light mode's switched mods and the in-game mod are written while no other
    // job changes the instance's files (a content install or toggle from the page, say).
    instances::FilesLock files = instances::lock_instance_files(l.id);
    prepare_game_directory(l);
    install_mod(l, files);
  }

  const CommandLine cl = command_line(l);
  const std::vector<std::string> args = cl.arguments();
  log::info("launch", "java: {} | main class: {} | game dir: {}", path_text(l.java), cl.main_class,
            path_text(l.game_dir));
  log::debug("launch", "command: {}", loggable_command(args, l.account.accessToken));

  auto game = GameProcess::spawn(l.java, args, l.game_dir);

  log::info("launch", "game started, pid {}", game->pid());
  register_game(l.id, game);
  // A later launcher run learns from this note that the game still runs (it outlives a closed
  // launcher). The child cannot be reaped before its watcher starts, so the pid is still its own.
  // Without the note the game still runs and is watched.
  try {
    write_game_record(l.id, game->pid());
  } catch (...) {
    log::warn("launch", "game {}: cannot note the running game: {}", l.id, current_error().text());
  }
  reset_game_log(l.id);
  // From here the game runs: whatever happens below, it gets its readers and its exit watcher,
  // which alone ends its registration.
  auto latch = std::make_shared<ReaderLatch>(2);
  struct Watch {
    std::shared_ptr<GameProcess> game;
    std::string id;
    std::shared_ptr<ReaderLatch> latch;
    ~Watch() {
      try {
        spawn_task([game = game, id = id, start = monotonic_now(), latch = latch] {
          watch_game_exit(game, id, start, latch);
        });
      } catch (...) {
        log::error("launch", "game {} cannot be watched: {}", id, current_error().text());
      }
    }
  } watch{game, l.id, latch};
  // The readers start at once: a game whose output nobody reads stalls on a full pipe while the
  // integrations below are still being told.
  start_readers(*game, l.id, latch);
  if (has_app_handle()) emit_event("game-start", OrderedJson(l.id));
  if (current_settings().logWindowOnLaunch && has_app_handle()) services().app.open_logs_window();
  l.task.clear_progress();

  save_last_played(l);
  after_start("the launch choice", [&] { apply_on_launch(l); });
  after_start("the integrations", [&] { tell_integrations(l); });
}

}  // namespace

void launch_game(const std::string& id, const std::optional<std::string>& server) {
  const auto already_running = [] {
    return Error(tr("Tahle instance už běží", "This instance is already running"));
  };
  // A launch in progress holds the files while it prepares the game folder: a second one is told
  // at once, not once that one lets go.
  if (is_busy(id)) throw already_running();
  {
    // A restore in progress ends first, and one an earlier run left half done is finished, so the
    // game never starts on a half-restored instance; the claim is made while no such job can
    // begin, and from then on a restore is refused.
    const instances::FilesLock files = instances::begin_files_change(id);
    if (!claim_launch(id)) throw already_running();
  }
  struct Release {
    const std::string& id;
    ~Release() { release_launch(id); }
  } release{id};

  log::info("launch", "launch {} (server: {})", id, server ? "Some(" + print::quoted(*server) + ")" : "None");
  Launch l(id);
  try {
    launch_pipeline(l, server);
  } catch (...) {
    Error e = current_error();
    log::error("launch", "launch {} failed: {}", id, e.text());
    l.task.clear_progress();
    throw e;
  }
  l.task.clear_progress();
}

}  // namespace cv::launch
