/*
 * Turns unpacked dawnpack and CurseForge packs into instances. Each import reads its manifest from
 * the scratch folder, builds an instance record, stages it as a NewInstance, fetches the content,
 * moves the overrides in and commits; leaving before the commit drops the staged instance. The
 * dawnpack path resolves its files through batched Modrinth lookups and downloads them together,
 * while the CurseForge path installs them one by one. Manifests come from elsewhere, so JVM flags,
 * file names and the overrides folder name are checked before use.
 */
#include "packs/foreign.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <iostream>
#include <map>
#include <string_view>

#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/providers.hpp"
#include "core/events.hpp"
#include "instances/create.hpp"
#include "instances/store.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "packs/import.hpp"
#include "packs/share.hpp"
#include "platform/error.hpp"
#include "platform/reserved.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::packs {

namespace sfs = std::filesystem;

namespace {

// A missing key, or a step into something that is not an object, gives a shared null instead of an
// error, so callers need only test the type of the result. If "loader" is a plain string, the path
// profile, loader, kind gives null. Otherwise the reference points into v, which must outlive it.
const Json& at_path(const Json& v, std::initializer_list<const char*> keys) {
  static const Json kNull;
  const Json* cur = &v;
  for (const char* k : keys) {
    if (!cur->is_object()) return kNull;
    auto it = cur->find(k);
    if (it == cur->end()) return kNull;
    cur = &*it;
  }
  return *cur;
}

// A value of the wrong type counts as absent, so the callers' defaults cover both cases.
std::optional<std::string> text_at(const Json& v, std::initializer_list<const char*> keys) {
  const Json& m = at_path(v, keys);
  if (m.is_string()) return m.get<std::string>();
  return std::nullopt;
}

// Accepts 1 to 12 digits without a sign: "999999999999" passes, while an empty string or a
// thirteenth digit fails.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A memory size as the JVM reads it: digits with an optional k, m, g or t.
bool is_size(std::string_view s) {
  // At most one unit letter is removed. "4G" leaves "4" and passes; "G" leaves nothing and fails;
  // "4GB" ends in no known unit, stays whole and fails on its letters.
  if (!s.empty() && std::string_view("kKmMgGtT").find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return all_digits(s);
}

// The flags a pack may set: heap and stack sizes, the collector and its tuning. Nothing here
// names a file, a class or a command.
constexpr std::array<std::string_view, 5> kSizeOptions = {"-Xmx", "-Xms", "-Xmn", "-Xss",
                                                          "-XX:MaxMetaspaceSize="};
// Names taken by the "-XX:+Name" and "-XX:-Name" forms. They are compared without the sign, so a
// pack may turn each one on or off.
constexpr std::array<std::string_view, 12> kSwitches = {"UseG1GC",
                                                        "UseZGC",
                                                        "ZGenerational",
                                                        "UseShenandoahGC",
                                                        "UseParallelGC",
                                                        "UseSerialGC",
                                                        "ParallelRefProcEnabled",
                                                        "DisableExplicitGC",
                                                        "AlwaysPreTouch",
                                                        "UseStringDeduplication",
                                                        "UnlockExperimentalVMOptions",
                                                        "UseNUMA"};
// Names for "-XX:Name=value" whose value must be bare digits; a unit letter makes the argument
// fail.
constexpr std::array<std::string_view, 14> kNumbers = {"MaxGCPauseMillis",
                                                       "G1NewSizePercent",
                                                       "G1MaxNewSizePercent",
                                                       "G1ReservePercent",
                                                       "G1HeapWastePercent",
                                                       "G1MixedGCCountTarget",
                                                       "InitiatingHeapOccupancyPercent",
                                                       "G1MixedGCLiveThresholdPercent",
                                                       "G1RSetUpdatingPauseTimePercent",
                                                       "SurvivorRatio",
                                                       "MaxTenuringThreshold",
                                                       "ParallelGCThreads",
                                                       "ConcGCThreads",
                                                       "SoftRefLRUPolicyMSPerMB"};
// Kept apart from kNumbers because the value may carry a unit, as in "-XX:G1HeapRegionSize=16m".
constexpr std::array<std::string_view, 1> kSizes = {"G1HeapRegionSize"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

// An allow list: whatever no branch recognizes is refused. "-Xmx4G" matches a size prefix and
// leaves "4G" to is_size; "-XX:+UseG1GC" is looked up among the switches;
// "-XX:MaxGCPauseMillis=50" is split at the equals sign into a listed number and its digits. Size
// prefixes go first, so "-XX:MaxMetaspaceSize=" is settled before the general "-XX:" handling.
bool is_allowed_pack_jvm_arg(std::string_view arg) {
  for (auto prefix : kSizeOptions)
    if (text::starts_with(arg, prefix)) return is_size(arg.substr(prefix.size()));
  if (!text::starts_with(arg, "-XX:")) return false;
  std::string_view rest = arg.substr(4);
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) return listed(kSwitches, rest.substr(1));
  const size_t eq = rest.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = rest.substr(0, eq), value = rest.substr(eq + 1);
  if (listed(kNumbers, name)) return all_digits(value);
  if (listed(kSizes, name)) return is_size(value);
  return false;
}

std::string dawn_jvm_args(const Json& manifest) {
  const Json& list = at_path(manifest, {"profile", "settings", "jvmOptions", "extraArguments"});
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& el : list) {
    if (!el.is_string()) continue;
    const std::string& arg = el.get_ref<const std::string&>();
    if (!is_allowed_pack_jvm_arg(arg)) {
      log::warn("packs",
                "dawnpack: JVM argument dropped (a pack may set only memory and collector flags): {}",
                Json(text::to_valid_utf8(arg)).dump());
      continue;
    }
    // The arguments end up in one space-separated string. No accepted argument can contain a
    // space, so one manifest entry stays one flag.
    if (!out.empty()) out += ' ';
    out += arg;
  }
  return out;
}

instances::Instance dawn_instance_record(const Json& manifest, const std::string& default_name) {
  const auto mc = text_at(manifest, {"profile", "minecraftVersion"});
  if (!mc) throw Error(tr("dawnpack bez verze Minecraftu", "dawnpack without a Minecraft version"));
  instances::Instance rec;
  rec.mcVersion = *mc;
  // The kind is lowercased, so "Fabric" becomes "fabric"; a manifest without one gives "vanilla".
  rec.loader = text::to_lower(text_at(manifest, {"profile", "loader", "kind"}).value_or("Vanilla"));
  rec.loaderVersion = text_at(manifest, {"profile", "loader", "version"}).value_or("");
  // Forge versions are stored with the Minecraft version in front: "47.2.0" for 1.20.1 becomes
  // "1.20.1-47.2.0", and a version that already starts with "1.20.1" stays as it is.
  if (rec.loader == "forge" && !rec.loaderVersion.empty() &&
      !text::starts_with(rec.loaderVersion, rec.mcVersion))
    rec.loaderVersion = rec.mcVersion + "-" + rec.loaderVersion;
  rec.jvmArgs = dawn_jvm_args(manifest);
  rec.name = text_at(manifest, {"profile", "name"}).value_or(default_name);
  rec.icon = "modpack";
  return rec;
}

// The first Modrinth candidate decides. If it has no versionId the result is empty, even when
// another candidate follows.
std::optional<std::string> dawn_modrinth_version_id(const Json& reference) {
  const Json& candidates = at_path(reference, {"providerCandidates"});
  if (!candidates.is_array()) return std::nullopt;
  for (const auto& c : candidates) {
    const Json& provider = at_path(c, {"provider"});
    if (provider.is_string() && provider.get_ref<const std::string&>() == "Modrinth")
      return text_at(c, {"versionId"});
  }
  return std::nullopt;
}

std::optional<std::string> dawn_folder(const std::string& type) {
  if (type == "Mod") return "mods";
  if (type == "Shader" || type == "Shaders" || type == "ShaderPack") return "shaderpacks";
  if (type == "ResourcePack") return "resourcepacks";
  // The download step skips a reference of an unknown type without listing it as missing; one with
  // no type at all is treated there as "Mod".
  return std::nullopt;
}

std::map<std::string, Json> dawn_version_records(const std::vector<std::string>& ids) {
  // Splitting the ids bounds the length of each query: 170 ids go out as 80, 80 and 10. A failed
  // batch costs only its own records.
  constexpr size_t kBatch = 80;
  std::map<std::string, Json> records;
  for (size_t i = 0; i < ids.size(); i += kBatch) {
    const std::vector<std::string> group(
        ids.begin() + static_cast<std::ptrdiff_t>(i),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kBatch)));
    try {
      const Json reply =
          net::get_json(content::modrinth_api() + "/versions?ids=" + content::json_list_query(group));
      if (!reply.is_array()) continue;
      // Records are keyed by the id inside each reply entry, so the order of the reply does not
      // matter and an id the service leaves out is simply not found later.
      for (const auto& v : reply)
        if (auto id = string_member(v, "id")) records[*id] = v;
    } catch (const std::exception&) {
      // The batch stays unresolved: its files end in the missing list; get_json logged the cause.
    }
  }
  return records;
}

// Builds the jobs without downloading anything. References with an unusable type or name are
// passed over, while those whose version record or file cannot be found are added to missing for
// the caller to report.
std::vector<net::DownloadJob> dawn_download_jobs(const Json& references,
                                                 const std::map<std::string, Json>& records,
                                                 const sfs::path& game, std::vector<std::string>& missing) {
  std::vector<net::DownloadJob> jobs;
  if (!references.is_array()) return jobs;
  for (const auto& ref : references) {
    const auto folder = dawn_folder(text_at(ref, {"type"}).value_or("Mod"));
    if (!folder) continue;
    const auto name = text_at(ref, {"fileName"});
    // A name is one plain file name inside its folder; NUL would cut it short on the way to the disk.
    if (!name || name->empty() || name->find("..") != std::string::npos ||
        name->find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      continue;
    if (fs::is_reserved_name(*name)) {
      log::warn("packs", "dawnpack: {} left out: the launcher keeps that name for itself",
                text::to_valid_utf8(*name));
      continue;
    }
    const auto sha1 = text_at(ref, {"hashes", "sha1"});
    const auto version_id = dawn_modrinth_version_id(ref);
    // A reference without a Modrinth version id and one whose lookup brought no record both give
    // end() and are reported as missing.
    const auto record = version_id ? records.find(*version_id) : records.end();
    if (record == records.end()) {
      missing.push_back(*name);
      continue;
    }
    const Json& files = at_path(record->second, {"files"});
    const Json* chosen = nullptr;
    if (files.is_array()) {
      // The file is sought by hash, then by name, then by the version's primary mark. The test on
      // chosen keeps the first hit, so a later pass matters only when the earlier ones found
      // nothing.
      if (sha1)
        for (const auto& f : files)
          if (!chosen && text_at(f, {"hashes", "sha1"}) == sha1) chosen = &f;
      for (const auto& f : files)
        if (!chosen && text_at(f, {"filename"}) == name) chosen = &f;
      for (const auto& f : files)
        if (!chosen && at_path(f, {"primary"}) == true) chosen = &f;
    }
    if (!chosen) {
      missing.push_back(*name);
      continue;
    }
    const auto url = text_at(*chosen, {"url"});
    if (!url) continue;
    // Only an explicit false disables a file; an absent value is null, which differs from false. A
    // disabled "a.jar" is saved as "a.jar.disabled".
    const bool enabled = at_path(ref, {"enabled"}) != false;
    net::DownloadJob job;
    job.url = *url;
    job.dest = game / *folder / (enabled ? *name : *name + ".disabled");
    const Json& size = at_path(*chosen, {"size"});
    // A negative size would turn into a huge number when read as unsigned, so the size stays unset
    // unless it is a non-negative integer.
    if (size.is_number_unsigned() || (size.is_number_integer() && size.get<int64_t>() >= 0))
      job.size = size.get<uint64_t>();
    // The hash comes from the chosen file, the one the URL belongs to, and not from the reference,
    // which may have matched by name only.
    job.sha1 = text_at(*chosen, {"hashes", "sha1"});
    jobs.push_back(std::move(job));
  }
  return jobs;
}

instances::Instance import_dawn_pack(const sfs::path& scratch, const std::string& default_name,
                                     const std::optional<Task>& control) {
  const Json manifest = read_manifest(scratch / "dawnpack.json");
  // From here on the instance is only staged; it is kept only if the commit at the end is reached.
  instances::NewInstance staged(dawn_instance_record(manifest, default_name));
  const instances::Instance& inst = staged.instance();
  // With a caller's task, progress is reported through it and counted in bytes; otherwise a task
  // named after the new instance counts files.
  const Task progress = control ? *control : Task(inst.id);
  std::vector<std::string> missing;
  try {
    const Json& references = at_path(manifest, {"contentReferences"});
    std::vector<std::string> ids;
    if (references.is_array())
      for (const auto& ref : references)
        if (auto id = dawn_modrinth_version_id(ref)) ids.push_back(std::move(*id));
    const auto records = dawn_version_records(ids);
    auto jobs = dawn_download_jobs(references, records, instances::game_dir(inst.id), missing);
    net::download_files(std::move(jobs), progress, control ? net::CountBy::Bytes : net::CountBy::Files);
    move_overrides_dir(scratch / "overrides", inst.id);
  } catch (...) {
    // A pack that did not install (a cancelled download included) leaves no half instance behind:
    // the staged one goes with its folder.
    emit_progress(inst.id, "", 1, 0);
    // The original error goes on to the caller, and staged is destroyed uncommitted as the stack
    // unwinds.
    throw;
  }
  emit_progress(inst.id, "", 1, 0);
  // Files that could not be resolved do not fail the import; they are only named on the error
  // stream.
  if (!missing.empty()) {
    std::string line = "dawnpack: not found on Modrinth: ";
    for (size_t i = 0; i < missing.size(); ++i) line += (i ? ", " : "") + text::to_valid_utf8(missing[i]);
    std::cerr << line << '\n';
  }
  return staged.commit();
}

// The id is split at its first dash, so later dashes stay in the version. "fabric-0.15.7" gives
// "fabric" and "0.15.7"; "forge-47.2.0" with Minecraft 1.20.1 gives "forge" and "1.20.1-47.2.0". A
// missing id or one without a dash gives vanilla with no version.
std::pair<std::string, std::string> curseforge_loader(const Json& manifest, const std::string& mc_version) {
  const Json& loaders = at_path(manifest, {"minecraft", "modLoaders"});
  const Json* chosen = nullptr;
  if (loaders.is_array()) {
    for (const auto& l : loaders)
      if (!chosen && at_path(l, {"primary"}) == true) chosen = &l;
    // Without an entry marked primary the first one is used; front() needs the emptiness test
    // before it.
    if (!chosen && !loaders.empty()) chosen = &loaders.front();
  }
  const auto id = chosen ? text_at(*chosen, {"id"}) : std::nullopt;
  const size_t dash = id ? id->find('-') : std::string::npos;
  if (dash == std::string::npos) return {"vanilla", ""};
  std::string loader = id->substr(0, dash), version = id->substr(dash + 1);
  if (loader == "forge") version = mc_version + "-" + version;
  return {loader, version};
}

instances::Instance curseforge_instance_record(const Json& manifest, const std::string& default_name) {
  const auto mc = text_at(manifest, {"minecraft", "version"});
  if (!mc) throw Error("manifest bez verze");
  instances::Instance rec;
  rec.mcVersion = *mc;
  std::tie(rec.loader, rec.loaderVersion) = curseforge_loader(manifest, *mc);
  rec.name = text_at(manifest, {"name"}).value_or(default_name);
  rec.icon = "modpack";
  return rec;
}

sfs::path curseforge_overrides_dir(const Json& manifest, const sfs::path& scratch) {
  const std::string name = text_at(manifest, {"overrides"}).value_or("overrides");
  // The name must be a single folder directly in the scratch folder. The explicit length 3 keeps
  // the NUL in the searched set, since a plain literal would end before it.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    throw Error(tr(fmt::format("Složka overrides {} v manifestu vede mimo balík",
                               Json(text::to_valid_utf8(name)).dump()),
                   fmt::format("The manifest's overrides folder {} leads outside the pack",
                               Json(text::to_valid_utf8(name)).dump())));
  return scratch / name;
}

instances::Instance import_curseforge_pack(const sfs::path& scratch, const std::string& default_name) {
  const Json manifest = read_manifest(scratch / "manifest.json");
  instances::Instance rec = curseforge_instance_record(manifest, default_name);
  // Checked before anything is made: a bad overrides name creates no instance.
  const sfs::path overrides = curseforge_overrides_dir(manifest, scratch);
  instances::NewInstance staged(std::move(rec));
  const instances::Instance& inst = staged.instance();
  const Json& files = at_path(manifest, {"files"});
  // A missing or malformed file list counts as zero entries, so the import goes on to the
  // overrides.
  const size_t n = files.is_array() ? files.size() : 0;
  const std::string label = tr("Stahuji modpack", "Downloading modpack");
  for (size_t i = 0; i < n; ++i) {
    emit_progress(inst.id, label, i, n);
    const Json& project = at_path(files[i], {"projectID"});
    const Json& file = at_path(files[i], {"fileID"});
    // Ids are expected as numbers and passed on as decimal text. Strings, fractions and negative
    // values give nothing, and the entry is skipped.
    auto id_text = [](const Json& v) -> std::optional<std::string> {
      if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
      if (v.is_number_integer() && v.get<int64_t>() >= 0) return std::to_string(v.get<int64_t>());
      return std::nullopt;
    };
    const auto p = id_text(project), f = id_text(file);
    if (!p || !f) continue;
    try {
      content::install_content_item(inst.id, "curseforge", *p, content::ContentKind::Mod, *f);
    } catch (...) {
      // A file that cannot be fetched or may not be downloaded here is passed over.
    }
  }
  // Failures of single files were absorbed in the loop, but a failed move of the overrides ends
  // the import: the closing progress is sent, and staged goes uncommitted.
  try {
    move_overrides_dir(overrides, inst.id);
  } catch (...) {
    emit_progress(inst.id, "", 1, 0);
    throw;
  }
  emit_progress(inst.id, "", 1, 0);
  return staged.commit();
}

}  // namespace cv::packs
