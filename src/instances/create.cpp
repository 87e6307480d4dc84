#include "instances/create.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/events.hpp"
#include "core/services.hpp"
#include "instances/detail.hpp"
#include "instances/files_lock.hpp"
#include "logger/log.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/tree.hpp"
#include "settings/settings.hpp"

namespace cv::instances {

namespace sfs = std::filesystem;

namespace {

// Folder names stay well below the file system's 255 bytes, counter included.
constexpr size_t kMaxIdBase = 200;

struct Pack {
  std::string_view id;
  std::vector<std::string_view> loaders;
  std::vector<std::string_view> slugs;
};

// Never freed: instance tasks may still read it while the process exits.
const std::vector<Pack>& packs_table() {
  static const std::vector<Pack>& table = *new std::vector<Pack>{
      {"cinematic",
       {"fabric", "quilt"},
       {"iris", "flashback", "distanthorizons", "zoomify", "freecam", "no-chat-reports", "continuity",
        "lambdynamiclights", "simple-voice-chat"}},
      {"smp",
       {"fabric", "quilt"},
       {"iris", "zoomify", "appleskin", "no-chat-reports", "xaeros-minimap", "jade", "mouse-tweaks",
        "simple-voice-chat"}},
      {"pvp",
       {"fabric", "quilt"},
       {"sodium",
        "sodium-extra",
        "reeses-sodium-options",
        "lithium",
        "ferrite-core",
        "immediatelyfast",
        "entityculling",
        "dynamic-fps",
        "modmenu",
        "appleskin",
        "betterhurtcam",
        "bettershields",
        "gamma-utils",
        "zoomify",
        "xaeros-minimap",
        "ukus-armor-hud",
        "potioncounter",
        "totemcounter",
        "tiertagger",
        "numeral-ping",
        "why-am-i-on-fire",
        "whoami",
        "nowheel",
        "shulkerboxtooltip",
        "no-chat-reports",
        "viafabricplus",
        "in-game-account-switcher",
        "particle-core",
        "scalablelux",
        "ixeris",
        "better-block-entities",
        "cull-fewer-leaves|moreculling",
        "cubes-without-borders",
        "simple-voice-chat"}},
      {"pvp18",
       {"forge"},
       {"patcher", "animatium-legacy", "polysprint", "hippo-keystrokes|keystrokes", "crosshair", "hitbox",
        "damagetint", "hytils", "levelhead", "chatting", "vanillahud", "freelook-oneconfig", "entityculling",
        "crashpatch", "replaymod"}},
  };
  return table;
}

bool is_fabric_like(std::string_view loader) { return loader == "fabric" || loader == "quilt"; }

bool has(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Any kind of entry takes the name, a dangling link included: the folder could not be made there.
bool entry_exists(const sfs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string id_base(std::string_view name) {
  const std::string lower = text::to_lower(name);
  std::string base;
  for (size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    if (c < 0x80) {
      const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      base += keep ? char(c) : '-';
      ++i;
      continue;
    }
    // One hyphen per character, however many bytes it takes.
    base += '-';
    ++i;
    while (i < lower.size() && (static_cast<unsigned char>(lower[i]) & 0xC0) == 0x80) ++i;
  }
  if (base.size() > kMaxIdBase) base.resize(kMaxIdBase);
  const size_t first = base.find_first_not_of('-');
  if (first == std::string::npos) return "instance";
  const size_t last = base.find_last_not_of('-');
  return base.substr(first, last - first + 1);
}

size_t char_count(std::string_view s) {
  return static_cast<size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void check_instance_name(std::string_view name) {
  if (text::trim(name).empty()) throw PlainError(tr("Zadej název instance", "Enter a name for the instance"));
  if (char_count(name) > kMaxInstanceNameChars)
    throw PlainError(
        tr("Název instance může mít nejvýš 64 znaků", "An instance name can have at most 64 characters"));
}

std::string unique_instance_id(std::string_view name) {
  const std::string base = id_base(name);
  const sfs::path root = instances_root();
  std::string candidate = base;
  for (int n = 2; entry_exists(root / candidate) || detail::is_staged_id(candidate); ++n)
    candidate = base + "-" + std::to_string(n);
  return candidate;
}

namespace {

std::string numbered(const std::string& base, int n) {
  return n == 1 ? base : base + "-" + std::to_string(n);
}

// What every new instance gets once its id is taken: the time, a loader, the game folders, the record.
void register_new(Instance& inst) {
  inst.created = unix_now();
  if (inst.loader.empty()) inst.loader = "vanilla";
  const sfs::path game = game_dir(inst.id);
  for (const char* sub : {"mods", "resourcepacks", "shaderpacks", "saves", "config", "screenshots"})
    fs::create_dirs(game / sub);
  save_instance(inst);
}

}  // namespace

Instance init_instance(Instance inst) {
  const InstancesJob job;  // no data folder move runs beside it
  // The id is taken by making its folder, so registrations running at once (two background pack
  // installs of one name, say) never end up sharing a folder.
  const std::string base = id_base(inst.name);
  const sfs::path root = instances_root();
  fs::create_dirs(root);
  for (int n = 1;; ++n) {
    const std::string candidate = numbered(base, n);
    if (entry_exists(root / candidate) || detail::is_staged_id(candidate)) continue;
    if (::mkdir((root / candidate).c_str(), 0777) == 0) {
      inst.id = candidate;
      break;
    }
    if (errno != EEXIST) throw Error("create " + (root / candidate).string(), os_error(errno));
  }
  register_new(inst);
  return inst;
}

NewInstance::NewInstance(Instance inst, Empty) : staging_(instances_root(), kStagingPrefix) {
  const sfs::path dir = staging_.path() / "instance";
  if (::mkdir(dir.c_str(), 0777) != 0) throw Error("create " + dir.string(), os_error(errno));
  const std::string base = id_base(inst.name);
  for (int n = 1;; ++n) {
    if (detail::reserve_staged_id(numbered(base, n), dir)) {
      inst.id = numbered(base, n);
      break;
    }
  }
  inst_ = std::move(inst);
}

// Once the delegated constructor is done a throw here runs the destructor, which lets the id go.
NewInstance::NewInstance(Instance inst) : NewInstance(std::move(inst), Empty{}) { register_new(inst_); }

void NewInstance::set_record(Instance inst) {
  inst.id = inst_.id;
  inst_ = std::move(inst);
}

NewInstance::~NewInstance() {
  if (!committed_) detail::release_staged_id(inst_.id);
}

Instance NewInstance::commit() {
  // Everything in it was written unsynced: it reaches the disk once, whole, before it appears.
  fs::sync_tree(staging_.path());
  // Its own id first; one that an instance took meanwhile (another process) is never replaced.
  const std::string base = id_base(inst_.name);
  std::string id = inst_.id;
  for (int n = 2; !detail::place_staged(inst_.id, id); ++n) id = numbered(base, n);
  committed_ = true;
  fs::sync_folder_of(instances_root() / id);
  if (id != inst_.id) {
    inst_.icon = detail::moved_icon(inst_.icon, instances_root() / inst_.id, instances_root() / id);
    inst_.id = id;
    // The folder names the instance and readers go by it; the record says so too.
    try {
      save_instance(inst_);
    } catch (...) {
      log::warn("instances", "couldn't write the id of {} into its record: {}", id, current_error().text());
    }
  }
  return inst_;
}

void sweep_staging() {
  const size_t n =
      fs::sweep_scratch(instances_root(), NewInstance::kStagingPrefix, [](const std::string& error) {
        log::warn("instances", "couldn't remove an unfinished instance: {}", error);
      });
  if (n) log::info("instances", "removed {} unfinished instance(s) left by an earlier run", n);
}

std::vector<std::string> performance_mod_slugs(std::string_view loader) {
  if (is_fabric_like(loader))
    return {"sodium",
            "lithium",
            "ferrite-core",
            "immediatelyfast",
            "entityculling",
            "modernfix",
            "sodium-extra",
            "reeses-sodium-options",
            "modmenu",
            "c2me-fabric",
            "scalablelux",
            "ixeris",
            "gnetum",
            "vmp-fabric",
            "asynclogger",
            "particle-core",
            "cull-fewer-leaves",
            "structure-layout-optimizer",
            "zfastnoise",
            "fastquit",
            "forcecloseworldloadingscreen",
            "better-mipmaps",
            "optipainting-reloaded",
            "sciophobia",
            "obe",
            "fix-keyboard-on-linux"};
  if (loader == "forge")
    return {"embeddium", "ferrite-core", "immediatelyfast", "entityculling", "modernfix"};
  if (loader == "neoforge")
    return {"sodium", "ferrite-core", "immediatelyfast", "entityculling", "modernfix"};
  return {};
}

std::vector<std::string> preset_mod_slugs(const std::vector<std::string>& packs, std::string_view loader,
                                          bool optimize) {
  std::vector<std::string> out = optimize ? performance_mod_slugs(loader) : std::vector<std::string>();
  for (const std::string& pack_id : packs) {
    for (const Pack& pack : packs_table()) {
      if (pack.id != pack_id) continue;
      if (std::find(pack.loaders.begin(), pack.loaders.end(), loader) == pack.loaders.end()) continue;
      for (std::string_view slug : pack.slugs)
        if (!has(out, slug)) out.emplace_back(slug);
    }
  }
  return out;
}

Instance create_instance(const Instance& inst, const std::vector<std::string>& packs, bool optimize) {
  check_instance_name(inst.name);
  // One job from the new folder to its last mod: a data move asked for between the installs would
  // leave the instance without the rest of them. Held as a new instance until it has its id, then
  // as a job on it, before the first lets go.
  std::optional<InstancesJob> making(std::in_place);
  Instance r = init_instance(inst);
  const std::vector<std::string> slugs = preset_mod_slugs(packs, r.loader, optimize);
  if (slugs.empty()) return r;
  const InstancesJob job(r.id);
  making.reset();

  r.template_ = packs.empty() ? "fps" : packs.front();
  r.recordingMode = has(packs, "cinematic");
  {
    const FilesLock files = lock_instance_files(r.id);
    save_instance(r);
  }

  // The instance is listed from here on. Its mods are fetched without holding it (each install
  // holds it only to put its files in place), so the page may change it, or delete it, meanwhile.
  // The installs report their own progress under the instance id; what they could not install
  // shows in the instance's content, so their outcome is not the creation's.
  const Services s = services();
  try {
    (void)s.content.install_modrinth_projects(r.id, slugs, "mod");
  } catch (...) {
  }
  if ((has(packs, "smp") || has(packs, "cinematic")) && is_fabric_like(r.loader)) {
    try {
      (void)s.content.install_item(r.id, "modrinth", "complementary-reimagined", "shader", std::nullopt);
    } catch (...) {
    }
  }
  try {
    (void)s.content.fix_mod_compat(r.id);
  } catch (...) {
  }
  emit_progress(r.id, "", 1, 0);
  return r;
}

}  // namespace cv::instances
