#include "content/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "content/detail.hpp"
#include "content/providers.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "instances/instance.hpp"
#include "net/download.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

struct Job {
  std::string source;
  std::string project;
  std::optional<std::string> version;
  ContentKind kind;
};

// What one job produced: its title and dependencies, or a pair for the manual list.
struct Outcome {
  std::optional<std::string> title;  // installed
  std::vector<std::string> dependencies;
  std::optional<std::pair<std::string, std::string>> manual;
};

std::string no_version_text(const instances::Instance& inst) {
  return tr(fmt::format("Žádná verze pro {} {}", inst.loader, inst.mcVersion),
            fmt::format("No version for {} {}", inst.loader, inst.mcVersion));
}

void check_provider_name(const std::string& name) {
  if (!is_plain_file_name(name))
    throw Error(tr(fmt::format("Poskytovatel dal nebezpečný název souboru: {}", text::to_valid_utf8(name)),
                   fmt::format("The provider gave an unsafe file name: {}", text::to_valid_utf8(name))));
}

// scheme://host[:port] of an http(s) URL with its host lower-cased; empty for anything else
// (user info included, which could disguise the host).
struct UrlOrigin {
  std::string scheme, host, origin;
};
std::optional<UrlOrigin> origin_of(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  UrlOrigin o;
  o.scheme = text::to_lower(url.substr(0, colon));
  if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  if (host.front() != '[') host = host.substr(0, host.find(':'));
  o.host = text::to_lower(host);
  o.origin = o.scheme + "://" + text::to_lower(authority);
  return o;
}

bool host_under(const std::string& host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && text::ends_with(host, domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// A CurseForge file without a SHA-1 cannot be checked, so it is taken only from CurseForge's own
// download hosts (or the address CurseForge itself was pointed at).
void check_unhashed_curseforge_url(const std::string& url) {
  const auto o = origin_of(url);
  const auto api = origin_of(net::endpoint("CURSEFORGE"));
  const bool own = o && ((o->scheme == "https" &&
                          (host_under(o->host, "forgecdn.net") || host_under(o->host, "curseforge.com"))) ||
                         (api && o->origin == api->origin));
  if (!own)
    throw Error(
        tr(fmt::format("Soubor bez kontrolního součtu se stahuje jen ze serverů CurseForge, ne z {}", url),
           fmt::format("A file without a checksum is downloaded only from CurseForge's own servers, "
                       "not from {}",
                       url)));
}

bool regular_file(const sfs::path& p, off_t* size = nullptr) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = st.st_size;
  return true;
}

// The new file of a job, ready to be put in place: either the file already at `dest` (it matched
// the known hash, or no hash is known and it is not empty), or a checked download under a hidden
// temporary name beside it.
class Staged {
 public:
  Staged(sfs::path dir, std::string name) : dest_(dir / name) {
    staging_ = dir / ("." + name + "." + hash::uuid_v4().substr(0, 8) + ".download");
  }
  ~Staged() { discard(); }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Reuses or downloads; `before_download` runs only when a download is needed. Without a hash
  // a non-empty file in place is kept, unless it is an older file of the same project
  // (`replaces_own`), which the new version must replace.
  template <class Check>
  void fetch(const std::string& url, const std::optional<std::string>& sha1, bool replaces_own,
             Check&& before_download) {
    off_t size = 0;
    if (regular_file(dest_, &size)) {
      if (sha1 ? text::iequals_ascii(hash::sha1_file(dest_), *sha1) : (size > 0 && !replaces_own)) return;
    }
    before_download();
    net::DownloadJob job;
    job.url = url;
    job.dest = staging_;
    job.sha1 = sha1;
    downloaded_ = true;
    net::download_file(job);
  }

  // Puts the download in place of `dest` (replacing whatever is there).
  void commit() {
    if (!downloaded_) return;
    if (::rename(staging_.c_str(), dest_.c_str()) != 0) throw os_error(errno);
    downloaded_ = false;
  }

 private:
  void discard() {
    if (!downloaded_) return;
    (void)::unlink(staging_.c_str());  // the downloader removes its own temporary file
  }
  sfs::path dest_, staging_;
  bool downloaded_ = false;
};

// Is `name` in the kind's folder an entry of `project_id` in the record?
bool tracked_for(std::string_view instance, ContentKind kind, const std::string& name,
                 const std::string& project_id) {
  const TrackedMap record = load_tracked_content(instance);
  auto it = record.find(tracked_key(kind_folder(kind), name));
  return it != record.end() && it->second.projectId == project_id;
}

// Puts the staged file in place, removes the older files of its project and records the new
// entry, as one change of the record.
void place_and_record(std::string_view instance, ContentKind kind, const sfs::path& dir,
                      const std::string& name, Staged& staged, const Tracked& entry) {
  const std::string folder(kind_folder(kind));
  modify_tracked_content(instance, [&](TrackedMap& record) {
    staged.commit();
    detail::drop_project_files(record, dir, folder, entry.projectId, name);
    record[tracked_key(folder, name)] = entry;
  });
}

Outcome install_modrinth(std::string_view instance, const instances::Instance& inst, const Job& job) {
  const std::string api = modrinth_api();
  Json version;
  if (job.version) {
    version = net::get_json(api + "/version/" + path_encode(*job.version));
  } else {
    const auto versions = fetch_modrinth_versions(job.project, inst, job.kind);
    const Json* best = preferred_version(versions);
    if (!best) throw Error(no_version_text(inst));
    version = *best;
  }
  const Json& files = member_or_null(version, "files");
  if (!files.is_array() || files.empty()) throw Error(tr("verze bez souboru", "version has no file"));
  const Json* file = &files.front();
  for (const Json& f : files) {
    const Json& primary = member_or_null(f, "primary");
    if (primary.is_boolean() && primary.get<bool>()) {
      file = &f;
      break;
    }
  }
  const std::string name = string_member(*file, "filename").value_or("mod.jar");
  check_provider_name(name);
  const std::string project_id = string_member(version, "project_id").value_or(job.project);

  Json project;
  try {
    project = net::get_json(api + "/project/" + path_encode(project_id));
  } catch (...) {
    // The project only gives the title and icon; both have fallbacks.
  }

  const sfs::path dir = instances::game_dir(instance) / std::string(kind_folder(job.kind));
  Staged staged(dir, name);
  staged.fetch(text_of(*file, "url"), string_member(member_or_null(*file, "hashes"), "sha1"),
               tracked_for(instance, job.kind, name, project_id), [] {});

  Tracked entry;
  entry.source = "modrinth";
  entry.projectId = project_id;
  entry.versionId = text_of(version, "id");
  entry.title = string_member(project, "title").value_or(name);
  entry.iconUrl = text_of(project, "icon_url");
  entry.kind = std::string(kind_word(job.kind));
  entry.versionNumber = text_of(version, "version_number");
  place_and_record(instance, job.kind, dir, name, staged, entry);

  Outcome out;
  out.title = entry.title;
  const Json& deps = member_or_null(version, "dependencies");
  if (deps.is_array()) {
    for (const Json& d : deps) {
      if (text_of(d, "dependency_type") != "required") continue;
      if (auto pid = string_member(d, "project_id")) {
        out.dependencies.push_back(std::move(*pid));
      } else if (auto vid = string_member(d, "version_id")) {
        try {
          if (auto p = string_member(net::get_json(api + "/version/" + path_encode(*vid)), "project_id"))
            out.dependencies.push_back(std::move(*p));
        } catch (...) {
          // A dependency that cannot be resolved to a project is dropped.
        }
      }
    }
  }
  return out;
}

// The file CurseForge would pick: the lowest release type (1 release, 2 beta, 3 alpha), then
// the latest fileDate; the earlier in the list on a tie.
const Json* preferred_curseforge_file(const std::vector<Json>& files) {
  const Json* best = nullptr;
  uint64_t best_type = 0;
  std::string best_date;
  for (const Json& f : files) {
    const uint64_t type = unsigned_of(f, "releaseType").value_or(1);
    std::string date = text_of(f, "fileDate");
    if (!best || type < best_type || (type == best_type && date > best_date)) {
      best = &f;
      best_type = type;
      best_date = std::move(date);
    }
  }
  return best;
}

std::optional<std::string> curseforge_sha1(const Json& file) {
  const Json& hashes = member_or_null(file, "hashes");
  if (!hashes.is_array()) return std::nullopt;
  for (const Json& h : hashes) {
    const Json& algo = member_or_null(h, "algo");
    if (algo.is_number_integer() && algo.get<int64_t>() == 1) return string_member(h, "value");
  }
  return std::nullopt;
}

Outcome install_curseforge(std::string_view instance, const instances::Instance& inst, const Job& job) {
  Json file;
  if (job.version) {
    file = member_or_null(
        curseforge_request("/mods/" + path_encode(job.project) + "/files/" + path_encode(*job.version)),
        "data");
  } else {
    const auto files = fetch_curseforge_files(job.project, inst, job.kind);
    const Json* best = preferred_curseforge_file(files);
    if (!best) throw Error(no_version_text(inst));
    file = *best;
  }
  const Json mod = member_or_null(curseforge_request("/mods/" + path_encode(job.project)), "data");
  ContentKind kind = job.kind;
  if (auto cls = unsigned_of(mod, "classId")) {
    if (*cls == 12) kind = ContentKind::ResourcePack;
    if (*cls == 6552) kind = ContentKind::Shader;
  }
  const std::string title = string_member(mod, "name").value_or(job.project);
  const std::string name = string_member(file, "fileName").value_or("mod.jar");

  Outcome out;
  const Json& url = member_or_null(file, "downloadUrl");
  if (!url.is_string()) {
    // The author allows downloads on CurseForge's own site only.
    out.manual = std::make_pair(title, text_of(member_or_null(mod, "links"), "websiteUrl") + "/files/" +
                                           dump_compact(member_or_null(file, "id")));
    return out;
  }
  check_provider_name(name);
  const sfs::path dir = instances::game_dir(instance) / std::string(kind_folder(kind));
  const auto sha1 = curseforge_sha1(file);
  Staged staged(dir, name);
  staged.fetch(url.get<std::string>(), sha1, tracked_for(instance, kind, name, job.project), [&] {
    if (!sha1) check_unhashed_curseforge_url(url.get<std::string>());
  });

  Tracked entry;
  entry.source = "curseforge";
  entry.projectId = job.project;
  entry.versionId = std::to_string(unsigned_of(file, "id").value_or(0));
  entry.title = title;
  entry.iconUrl = text_of(member_or_null(mod, "logo"), "thumbnailUrl");
  entry.kind = std::string(kind_word(kind));
  entry.versionNumber = text_of(file, "displayName");
  place_and_record(instance, kind, dir, name, staged, entry);

  out.title = title;
  out.dependencies = curseforge_required_mod_ids(member_or_null(file, "dependencies"));
  return out;
}

}  // namespace

std::vector<std::string> curseforge_required_mod_ids(const Json& dependencies) {
  std::vector<std::string> ids;
  if (!dependencies.is_array()) return ids;
  for (const Json& d : dependencies) {
    const Json& relation = member_or_null(d, "relationType");
    if (!relation.is_number_integer() || relation.get<int64_t>() != 3) continue;
    if (auto id = unsigned_of(d, "modId")) ids.push_back(std::to_string(*id));
  }
  return ids;
}

InstallResult install_content_item(std::string_view instance, const std::string& source,
                                   const std::string& project, ContentKind kind,
                                   const std::optional<std::string>& version) {
  const instances::Instance inst = instances::load_instance(instance);
  const std::string task(instance);
  InstallResult result;
  std::vector<Job> stack{{source, project, version, kind}};
  std::set<std::string> skip = tracked_project_ids(instance);
  skip.erase(project);

  while (!stack.empty()) {
    Job job = std::move(stack.back());
    stack.pop_back();
    if (!skip.insert(job.project).second) continue;
    const uint64_t done = result.installed.size();
    emit_progress(task, tr("Instaluji obsah", "Installing content"), done, done + stack.size() + 1);
    Outcome out;
    try {
      out = job.source == "curseforge" ? install_curseforge(instance, inst, job)
                                       : install_modrinth(instance, inst, job);
    } catch (...) {
      Error e = current_error();
      if (job.project == project) {
        emit_progress(task, "", 1, 0);
        throw e;
      }
      result.skipped.push_back(job.project + ": " + e.text());
      continue;
    }
    if (out.manual) {
      result.manual.push_back(std::move(*out.manual));
      continue;
    }
    result.installed.push_back(std::move(*out.title));
    for (auto& dep : out.dependencies)
      stack.push_back(Job{job.source, std::move(dep), std::nullopt, ContentKind::Mod});
  }
  emit_progress(task, "", 1, 0);
  return result;
}

InstallResult install_modrinth_projects(std::string_view instance, const std::vector<std::string>& entries,
                                        ContentKind kind) {
  InstallResult merged;
  for (const std::string& entry : entries) {
    bool done = false;
    size_t start = 0;
    while (!done) {
      const size_t bar = entry.find('|', start);
      const std::string alternative =
          entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      try {
        InstallResult r = install_content_item(instance, "modrinth", alternative, kind, std::nullopt);
        for (auto& s : r.installed) merged.installed.push_back(std::move(s));
        for (auto& s : r.skipped) merged.skipped.push_back(std::move(s));
        for (auto& p : r.manual) merged.manual.push_back(std::move(p));
        done = true;
      } catch (...) {
        // The next alternative is tried; a failing one leaves no trace.
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (!done) merged.skipped.push_back(entry);
  }
  return merged;
}

OrderedJson install_result_to_json(const InstallResult& result) {
  OrderedJson manual = OrderedJson::array();
  for (const auto& [title, url] : result.manual) manual.push_back(OrderedJson::array({title, url}));
  OrderedJson o = OrderedJson::object();
  o["installed"] = result.installed;
  o["skipped"] = result.skipped;
  o["manual"] = std::move(manual);
  return o;
}

}  // namespace cv::content
