/*
 * Installs modpack content from Modrinth and finds the download of a Modrinth or CurseForge
 * modpack. The bulk install looks versions up in groups, downloads missing files to a staging
 * area, then takes the files lock to move them into place and write the record; what it could not
 * install goes back to the caller as leftovers. The .mrpack install instead builds a new instance:
 * it checks each index entry, downloads, verifies, records what Modrinth recognises, applies the
 * overrides and commits last. Failed lookups of display data cost only titles and icons, while a
 * failed .mrpack download ends that install.
 */
#include "content/packs.hpp"

#include <algorithm>
#include <exception>
#include <set>

#include "content/detail.hpp"
#include "content/providers.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "instances/create.hpp"
#include "instances/files_lock.hpp"
#include "instances/store.hpp"
#include "logger/log.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/reserved.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

// Ids travel in the query string, so this also bounds the length of a lookup's address.
constexpr size_t kBatch = 100;
constexpr size_t kDownloadsAtOnce = 16;

// The elements of a reply array that are objects with a text `id`, later ones replacing earlier.
void store_by_id(const Json& reply, std::map<std::string, Json>& table) {
  // A reply of another shape adds nothing and is not an error.
  if (!reply.is_array()) return;
  for (const auto& el : reply)
    if (auto id = string_member(el, "id")) table[*id] = el;
}

// Splits the ids in order: 250 ids give groups of 100, 100 and 50. No ids give no group, and so no
// request.
std::vector<std::vector<std::string>> batches(const std::vector<std::string>& ids) {
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < ids.size(); i += kBatch)
    out.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(i),
                     ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), i + kBatch)));
  return out;
}

bool is_http_url(std::string_view url) {
  const std::string lower = text::to_lower(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The version's file to install: the first marked primary, else the first.
const Json* primary_file(const Json& version) {
  // The result points into `version`, which must outlive it. Null means there is no file to
  // install.
  const Json& files = member_or_null(version, "files");
  if (!files.is_array() || files.empty()) return nullptr;
  for (const auto& f : files)
    if (f.is_object() && f.contains("primary") && f["primary"] == true) return &f;
  return &files.front();
}

}  // namespace

namespace {

// Returns whatever could be fetched: with 250 ids and a failing second group, the other 150 can
// still be found. Callers must expect ids to be absent from the table.
std::map<std::string, Json> lookup_by_ids(const std::string& route, const std::vector<std::string>& ids) {
  std::map<std::string, Json> table;
  const std::string api = modrinth_api();
  for (const auto& group : batches(ids)) {
    try {
      store_by_id(net::get_json(api + route + "?ids=" + json_list_query(group)), table);
    } catch (const std::exception&) {
      // The group's records stay unknown; get_json has logged the cause.
    }
  }
  return table;
}

}  // namespace

std::map<std::string, Json> fetch_modrinth_projects(const std::vector<std::string>& ids) {
  return lookup_by_ids("/projects", ids);
}

std::map<std::string, Json> fetch_modrinth_version_records(const std::vector<std::string>& ids) {
  return lookup_by_ids("/versions", ids);
}

// Asks for the versions that contain files with these hashes; the reply is an object keyed by
// hash. Unlike the lookups by id, it throws on an error status or an unreadable body, so a caller
// for whom the answer is optional has to catch.
Json modrinth_versions_by_sha1(const std::vector<std::string>& hashes) {
  const net::HttpRequest req =
      net::json_request("POST", modrinth_api() + "/version_files",
                        dump_compact(OrderedJson{{"hashes", hashes}, {"algorithm", "sha1"}}));
  const net::HttpResponse res = net::http_client().send(req);
  if (res.status >= 400 && res.status <= 599)
    throw Error(fmt::format("POST {} -> {}", req.url, net::status_text(res.status)));
  try {
    return parse_json(res.body);
  } catch (const std::exception& e) {
    throw Error("error decoding response body", Error(e.what()));
  }
}

// Bulk install -----------------------------------------------------------------------------------

BulkInstallOutcome install_modrinth_versions(
    std::string_view instance, const std::vector<std::pair<std::string, ContentKind>>& entries) {
  BulkInstallOutcome out;
  if (entries.empty()) return out;
  // As the single install: the versions are looked up and the files fetched into a staging area of
  // the call's own without holding the instance, which is held only to put them in place and write
  // the record. The data folder is not moved from under the call.
  const instances::InstancesJob working(instance);
  const std::string api = modrinth_api();

  std::vector<std::string> version_ids;
  for (const auto& e : entries) version_ids.push_back(e.first);
  std::map<std::string, Json> versions;
  // get_json is not guarded here, unlike in lookup_by_ids: a failing group ends the call before a
  // file is fetched or the record touched.
  for (const auto& group : batches(version_ids))
    store_by_id(net::get_json(api + "/versions?ids=" + json_list_query(group)), versions);

  std::vector<std::string> project_ids;
  {
    // Several versions can belong to one project; the set keeps each project to one lookup.
    std::set<std::string> seen;
    for (const auto& [id, v] : versions)
      if (auto p = string_member(v, "project_id"); p && seen.insert(*p).second) project_ids.push_back(*p);
  }
  const std::map<std::string, Json> projects = fetch_modrinth_projects(project_ids);

  // One entry that passed the checks, carried from planning through download to the record.
  // Without `staged` the file was already in place when planned, so the move step passes over it
  // and `ready` stays true.
  struct Planned {
    std::string version_id;
    std::string file;
    ContentKind kind;
    sfs::path dest;
    std::optional<sfs::path> staged;  // fetched there, to be put in place
    bool ready = true;                // in place, or fetched and put there
  };
  const sfs::path game = instances::game_dir(instance);
  // Declared at function level because the staged files have to last until they are moved, well
  // after the downloads.
  detail::StagingArea area;
  std::vector<Planned> planned;
  std::vector<net::DownloadJob> jobs;
  for (const auto& [vid, kind] : entries) {
    auto v = versions.find(vid);
    // Null both for a version missing from Modrinth's reply and for one without files; either way
    // the entry goes back to the caller.
    const Json* file = v == versions.end() ? nullptr : primary_file(v->second);
    if (!file) {
      out.leftovers.emplace_back(vid, kind);
      continue;
    }
    const std::string name = string_member(*file, "filename").value_or("mod.jar");
    const std::string url = text_of(*file, "url");
    // A name that would leave its folder, or an address the downloader must not follow, is left
    // for the one-by-one installer, which has its own checks and messages.
    if (!is_plain_file_name(name) || (!url.empty() && !is_http_url(url))) {
      out.leftovers.emplace_back(vid, kind);
      continue;
    }
    net::DownloadJob job;
    job.url = url;
    job.dest = game / kind_folder(kind) / name;
    job.size = unsigned_of(*file, "size");
    if (auto sha = string_member(member_or_null(*file, "hashes"), "sha1")) job.sha1 = *sha;
    // Takes the final destination now, because job.dest is pointed at the staging area below.
    // is_present also has to run before that change, since it must look at the real place.
    Planned p{vid, name, kind, job.dest};
    // A file already in place with the expected size (or, without one, not empty) is not fetched
    // again.
    if (!net::is_present(job)) {
      job.dest = area.next();
      p.staged = job.dest;
      jobs.push_back(std::move(job));
    }
    planned.push_back(std::move(p));
  }

  // A failure here does not end the install. Which files arrived is read from the staging area
  // afterwards, so the ones that came through are still installed and the others become leftovers.
  try {
    net::download_many(std::move(jobs), kDownloadsAtOnce, Task(std::string(instance)),
                       tr("Stahuji modpack", "Downloading modpack"));
  } catch (const Error& e) {
    log::warn("content", "modpack: some downloads failed: {}", e.text());
  } catch (const std::exception& e) {
    log::warn("content", "modpack: some downloads failed: {}", e.what());
  }

  // Held from the first file put in place to the record's write.
  const instances::FilesLock files = instances::begin_files_change(std::string(instance));
  for (auto& p : planned) {
    if (!p.staged) continue;
    std::error_code ec;
    // A failed download left nothing there.
    p.ready = sfs::is_regular_file(sfs::symlink_status(*p.staged, ec));
    if (!p.ready) continue;
    try {
      detail::move_into_place(*p.staged, p.dest);
    } catch (...) {
      // One file that cannot be moved costs only its own entry; the rest of the pack goes on.
      p.ready = false;
      log::warn("content", "modpack: couldn't put {} in place: {}", text::to_valid_utf8(p.file),
                current_error().text());
    }
  }

  // Projects that need no further install: those in the record beforehand and those added by this
  // call. Filled inside the callback and used after it to filter the dependencies.
  std::set<std::string> known;
  std::vector<std::string> pending;
  std::vector<std::pair<std::string, ContentKind>> missing;
  modify_tracked_content(instance, [&](TrackedMap& record) {
    for (const auto& [key, t] : record) known.insert(t.projectId);
    for (const auto& p : planned) {
      std::error_code ec;
      // Looks at the destination again, now under the lock: a file found in place during planning
      // may have gone while the others were downloading. Only files really there get a record
      // entry.
      if (!p.ready || !sfs::is_regular_file(sfs::symlink_status(p.dest, ec))) {
        missing.emplace_back(p.version_id, p.kind);
        continue;
      }
      // at() cannot throw here: an entry is planned only after its version was found in this map.
      const Json& v = versions.at(p.version_id);
      const std::string project_id = text_of(v, "project_id");
      auto proj = projects.find(project_id);
      Tracked t;
      t.source = "modrinth";
      t.projectId = project_id;
      t.versionId = p.version_id;
      // When the project lookup failed, the file name serves as the title and the icon stays
      // empty.
      t.title = proj != projects.end() ? string_member(proj->second, "title").value_or(p.file) : p.file;
      t.iconUrl = proj != projects.end() ? text_of(proj->second, "icon_url") : "";
      t.kind = std::string(kind_word(p.kind));
      t.versionNumber = text_of(v, "version_number");
      // The key is folder and file name, so installing the same file again replaces its entry.
      record[tracked_key(kind_folder(p.kind), p.file)] = t;
      out.installResult.installed.push_back(t.title);
      known.insert(project_id);
      const Json& deps = member_or_null(v, "dependencies");
      if (deps.is_array())
        for (const auto& d : deps)
          if (text_of(d, "dependency_type") == "required")
            if (auto dp = string_member(d, "project_id")) pending.push_back(*dp);
    }
  });
  // Entries refused while planning come first, then those whose file did not make it into place.
  out.leftovers.insert(out.leftovers.end(), missing.begin(), missing.end());
  // Filtered only now, when every planned file has been handled. If A requires B and B comes later
  // in the same pack, a test made while handling A would wrongly report B as pending.
  std::erase_if(pending, [&](const std::string& p) { return known.count(p) > 0; });
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(pending.begin(), pending.end());
  pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  out.pendingDependencies = std::move(pending);
  return out;
}

// Modpack file resolution -----------------------------------------------------------------------

namespace {

std::string no_modpack_version_text() {
  return tr("Modpack nemá žádnou verzi", "The modpack has no version");
}

}  // namespace

// Only finds the address and file name; the caller does the download. An explicit version is
// fetched directly, otherwise one is picked from the project's list.
ModpackFile resolve_modpack_file(const std::string& source, const std::string& project,
                                 const std::optional<std::string>& version) {
  if (source == "curseforge") {
    Json file;
    if (version) {
      file = member_or_null(
          curseforge_request("/mods/" + path_encode(project) + "/files/" + path_encode(*version)), "data");
    } else {
      const Json reply = curseforge_request("/mods/" + path_encode(project) + "/files?pageSize=50");
      const Json& data = member_or_null(reply, "data");
      std::vector<Json> list = data.is_array() ? data.get<std::vector<Json>>() : std::vector<Json>{};
      if (list.empty()) throw Error(no_modpack_version_text());
      // Puts the lowest releaseType first and, within one type, the newest file. A type 1 file
      // from January thus beats a type 2 file from June. A missing type counts as 1. Dates are
      // compared as text, which follows time for ISO 8601 dates written in one format.
      std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        const uint64_t ra = unsigned_of(a, "releaseType").value_or(1),
                       rb = unsigned_of(b, "releaseType").value_or(1);
        if (ra != rb) return ra < rb;
        return text_of(a, "fileDate") > text_of(b, "fileDate");
      });
      file = list.front();
    }
    const std::string url = text_of(file, "downloadUrl");
    if (url.empty())
      throw Error(
          tr("Autor tohohle modpacku zakázal stahování mimo CurseForge — stáhni zip v prohlížeči a "
             "importuj ho",
             "This modpack's author disallows downloads outside CurseForge — download the zip in your "
             "browser and import it"));
    return {url, string_member(file, "fileName").value_or("modpack.zip")};
  }
  const std::string api = modrinth_api();
  Json chosen;
  if (version) {
    chosen = net::get_json(api + "/version/" + path_encode(*version));
  } else {
    const Json list = net::get_json(api + "/project/" + path_encode(project) + "/version");
    if (!list.is_array() || list.empty()) throw Error(no_modpack_version_text());
    const std::vector<Json> versions = list.get<std::vector<Json>>();
    // Copied out because `versions` ends with this block, while primary_file below returns a
    // pointer into `chosen`.
    chosen = *preferred_version(versions);
  }
  const Json* file = primary_file(chosen);
  if (!file) throw Error(tr("verze bez souboru", "version has no file"));
  return {text_of(*file, "url"), string_member(*file, "filename").value_or("modpack.mrpack")};
}

// Modrinth pack installation --------------------------------------------------------------------

bool is_safe_pack_path(std::string_view path) {
  // A leading slash would make the path absolute, and joining an absolute path to the game
  // directory would discard the directory.
  if (path.empty() || path.front() == '/') return false;
  // A backslash separates folders on some systems, and a NUL would cut the name short in system
  // calls.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  // ".." anywhere, also inside a name, as the pack format's readers have always refused it.
  if (path.find("..") != std::string_view::npos) return false;
  size_t start = 0;
  // "<=" and not "<", so that a trailing slash is seen as an empty last segment: in "mods/" start
  // reaches 5, the length, and the path is refused. For "mods/a" start ends at 7, past the length
  // of 6, and the path passes.
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == ".") return false;
    start = end + 1;
  }
  return true;
}

// Entries without a text path or SHA-1 are left out, as they could not be matched to a Modrinth
// version.
std::vector<MrpackFileRef> mrpack_file_refs(const Json& index) {
  std::vector<MrpackFileRef> out;
  const Json& files = member_or_null(index, "files");
  if (!files.is_array()) return out;
  for (const auto& f : files) {
    auto path = string_member(f, "path");
    auto sha = string_member(member_or_null(f, "hashes"), "sha1");
    if (path && sha) out.push_back({*path, *sha});
  }
  return out;
}

// Turns one index entry into a download, or returns nothing with the reason in `why`. An empty
// reason marks an entry to skip silently, such as one the client does not support; install_mrpack
// logs the others. `why` may be null.
std::optional<net::DownloadJob> mrpack_download_job(const Json& entry, const sfs::path& game,
                                                    std::string* why) {
  auto refuse = [&](std::string reason) {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text_of(member_or_null(entry, "env"), "client") == "unsupported") return refuse("");
  auto path = string_member(entry, "path");
  if (!path) return refuse("");
  if (!is_safe_pack_path(*path)) return refuse("unsafe path");
  if (fs::has_reserved_component(*path)) return refuse("the launcher keeps that name for itself");
  const Json& downloads = member_or_null(entry, "downloads");
  if (!downloads.is_array() || downloads.empty() || !downloads.front().is_string()) return refuse("");
  // Only the first address is used; further ones in the list are not tried.
  const std::string url = downloads.front().get<std::string>();
  if (!is_http_url(url)) return refuse("not an http(s) address");
  const Json& hashes = member_or_null(entry, "hashes");
  auto sha1 = string_member(hashes, "sha1");
  if (!sha1 || sha1->empty()) return refuse("no SHA-1");
  net::DownloadJob job;
  job.url = url;
  // Relies on the path checks above: the path is relative and has no "..", so the result lies
  // below `game`.
  job.dest = game / *path;
  // The size may be absent, but the SHA-1 was required above, so each job carries a hash to check
  // the content against.
  job.size = unsigned_of(entry, "fileSize");
  job.sha1 = *sha1;
  return job;
}

namespace {

// The defaults describe a pack that names no known loader: vanilla with an empty version.
struct LoaderChoice {
  std::string loader = "vanilla";
  std::string version;
};

LoaderChoice loader_of(const Json& deps, const std::string& mc) {
  if (auto v = string_member(deps, "fabric-loader")) return {"fabric", *v};
  if (auto v = string_member(deps, "quilt-loader")) return {"quilt", *v};
  if (auto v = string_member(deps, "neoforge")) return {"neoforge", *v};
  // Forge versions are kept with the Minecraft version in front. For Minecraft 1.20.1, "47.2.0"
  // becomes "1.20.1-47.2.0", while "1.20.1-47.2.0" stays as it is.
  if (auto v = string_member(deps, "forge")) return {"forge", v->rfind(mc, 0) == 0 ? *v : mc + "-" + *v};
  return {};
}

std::string folder_kind(std::string_view folder) {
  if (folder == "mods") return "mod";
  if (folder == "resourcepacks") return "resourcepack";
  if (folder == "shaderpacks") return "shader";
  // Empty means the folder holds no recorded content, and record_pack_files skips its files.
  return "";
}

// Records the pack's files that Modrinth knows by their SHA-1. Never fails the install.
void record_pack_files(const std::string& id, const std::vector<MrpackFileRef>& refs) {
  if (refs.empty()) return;
  try {
    std::vector<std::string> hashes;
    for (const auto& r : refs) hashes.push_back(r.sha1);
    const Json reply = modrinth_versions_by_sha1(hashes);
    if (!reply.is_object()) return;
    std::vector<std::string> project_ids;
    std::set<std::string> seen;
    for (const auto& [sha, v] : reply.items())
      if (auto p = string_member(v, "project_id"); p && seen.insert(*p).second) project_ids.push_back(*p);
    const auto projects =
        project_ids.empty() ? std::map<std::string, Json>{} : fetch_modrinth_projects(project_ids);
    // Both network lookups are finished by now, so the record's change does not wait on them.
    modify_tracked_content(id, [&](TrackedMap& record) {
      for (const auto& r : refs) {
        auto v = reply.find(r.sha1);
        // Modrinth does not know this file; it stays installed without an entry.
        if (v == reply.end()) continue;
        const size_t slash = r.path.find('/');
        if (slash == std::string::npos) continue;
        // Splits at the first slash: "mods/a.jar" gives "mods" and "a.jar". "mods/sub/a.jar" gives
        // the file "sub/a.jar", which is not a plain name and is dropped below.
        const std::string folder = r.path.substr(0, slash), file = r.path.substr(slash + 1);
        const std::string kind = folder_kind(folder);
        // Sub-folders are downloaded but not recorded; unsafe names never become keys.
        if (kind.empty() || !is_plain_file_name(file)) continue;
        const std::string project_id = text_of(*v, "project_id");
        auto proj = projects.find(project_id);
        Tracked t;
        t.source = "modrinth";
        t.projectId = project_id;
        t.versionId = text_of(*v, "id");
        t.title = proj != projects.end() ? string_member(proj->second, "title").value_or(file) : file;
        t.iconUrl = proj != projects.end() ? text_of(proj->second, "icon_url") : "";
        t.kind = kind;
        t.versionNumber = text_of(*v, "version_number");
        record[tracked_key(folder, file)] = t;
      }
    });
  } catch (const std::exception&) {
    log::warn("packs", "mrpack: couldn't look the files up on Modrinth: {}", current_error().text());
  }
}

}  // namespace

// Installs an unpacked .mrpack from `pack_dir` as a new instance and returns it once committed.
// `fallback_name` is used when the index has no name. Errors are passed on after the progress line
// is cleared.
instances::Instance install_mrpack(const sfs::path& pack_dir, const std::string& fallback_name,
                                   const std::optional<Task>& entry) {
  const Json index = read_json(pack_dir / "modrinth.index.json");
  const Json& deps = member_or_null(index, "dependencies");
  auto mc = string_member(deps, "minecraft");
  // Thrown before the new instance is created, so there is nothing to undo.
  if (!mc) throw Error("mrpack bez verze Minecraftu");
  const LoaderChoice loader = loader_of(deps, *mc);

  instances::Instance rec;
  rec.name = string_member(index, "name").value_or(fallback_name);
  rec.icon = "modpack";
  rec.mcVersion = *mc;
  rec.loader = loader.loader;
  rec.loaderVersion = loader.version;
  // Built out of the list's sight and put in place whole as the last step: a process ended
  // part-way leaves no instance that lacks its files or overrides.
  instances::NewInstance staged(rec);
  // From here on the id comes from the staged instance, not from `rec`.
  const instances::Instance& inst = staged.instance();
  const sfs::path game = instances::game_dir(inst.id);
  const Task progress(inst.id);

  try {
    std::vector<net::DownloadJob> jobs;
    std::vector<std::pair<sfs::path, std::string>> sha512;  // checked after the downloads
    const Json& files = member_or_null(index, "files");
    if (files.is_array()) {
      for (const auto& f : files) {
        std::string why;
        auto job = mrpack_download_job(f, game, &why);
        // A refused entry does not fail the pack; the rest is still installed.
        if (!job) {
          if (!why.empty())
            log::warn("packs", "mrpack: {} skipped: {}", text::to_valid_utf8(text_of(f, "path")), why);
          continue;
        }
        // Has to read the destination before the job is moved away on the next line.
        if (auto s = string_member(member_or_null(f, "hashes"), "sha512")) sha512.emplace_back(job->dest, *s);
        jobs.push_back(std::move(*job));
      }
    }
    // With a caller's task, progress goes there and is counted in bytes; otherwise it is shown on
    // the new instance itself.
    if (entry)
      net::download_files(std::move(jobs), *entry, net::CountBy::Bytes);
    else
      net::download_files(std::move(jobs), progress);
    for (const auto& [path, want] : sha512) {
      const std::string got = hash::sha512_file(path);
      // The index may write the digest in upper case, so it is lowered before comparing. The
      // digest is optional: files without one were never added to the list.
      if (text::to_lower(want) != got) {
        std::error_code ec;
        // The error code keeps a failed removal from throwing in place of the mismatch message.
        sfs::remove(path, ec);
        throw Error(
            fmt::format("{}: sha512 mismatch ({} != {})", path.lexically_relative(game).string(), got, want));
      }
    }
    record_pack_files(inst.id, mrpack_file_refs(index));
    const auto move = services().backups.move_overrides_dir;
    move(pack_dir / "overrides", game);
    // Comes second because the .mrpack format layers the client's overrides over the general ones.
    move(pack_dir / "client-overrides", game);
  } catch (...) {
    // A pack that did not install leaves no half instance behind (the staged one goes with its
    // folder), and no stale progress line.
    progress.clear_progress();
    throw;
  }
  // Clears the new instance's own line only; a task passed in as `entry` is left to the caller.
  progress.clear_progress();
  return staged.commit();
}

}  // namespace cv::content
