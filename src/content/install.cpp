#include "content/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "content/detail.hpp"
#include "content/packs.hpp"
#include "content/providers.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "logger/log.hpp"
#include "net/download.hpp"
#include "net/endpoints.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/scratch.hpp"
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

using detail::kDownloadPrefix;
using detail::StagingArea;

// The new file of a job, ready to be put in place: either the file already at its destination
// (it matched the known hash, or no hash is known and it is not empty), or a checked download in
// the call's staging area.
class Staged {
 public:
  explicit Staged(StagingArea& area) : area_(area) {}
  ~Staged() { discard(); }
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;

  // Can the file at `dest` stay? With a hash it must match; without one a non-empty file is kept,
  // unless it is an older file of the same project (`replaces_own`), which the new version must
  // replace.
  static bool in_place(const sfs::path& dest, const std::optional<std::string>& sha1, bool replaces_own) {
    off_t size = 0;
    if (!regular_file(dest, &size)) return false;
    return sha1 ? text::iequals_ascii(hash::sha1_file(dest), *sha1) : (size > 0 && !replaces_own);
  }

  bool downloaded() const { return downloaded_; }

  void download(const std::string& url, const std::optional<std::string>& sha1) {
    net::DownloadJob job;
    job.url = url;
    job.dest = staging_ = area_.next();
    job.sha1 = sha1;
    downloaded_ = true;
    net::download_file(job);
  }

  // Puts the download in place of `dest` (replacing whatever is there); true when it did, false
  // when there was none (the file in place stays).
  bool commit(const sfs::path& dest) {
    if (!downloaded_) return false;
    detail::move_into_place(staging_, dest);
    downloaded_ = false;
    return true;
  }

  void discard() {
    if (!downloaded_) return;
    (void)::unlink(staging_.c_str());  // the downloader removes its own temporary file
    downloaded_ = false;
  }

 private:
  StagingArea& area_;
  sfs::path staging_;
  bool downloaded_ = false;
};

// Is `name` in the kind's folder an entry of `project_id` in the record?
bool tracked_for(const TrackedMap& record, ContentKind kind, const std::string& name,
                 const std::string& project_id) {
  auto it = record.find(tracked_key(kind_folder(kind), name));
  return it != record.end() && it->second.projectId == project_id;
}

// What a call's hooks hear of each file it moves into the instance.
using Placed = std::function<void(const sfs::path&)>;

// Puts the staged file in place, removes the older files of its project and enters the new
// entry into `record`.
void place(TrackedMap& record, ContentKind kind, const sfs::path& dir, const std::string& name,
           Staged& staged, const Tracked& entry, const Placed& placed) {
  const std::string folder(kind_folder(kind));
  if (staged.commit(dir / name) && placed) placed(dir / name);
  detail::drop_project_files(record, dir, folder, entry.projectId, name);
  record[tracked_key(folder, name)] = entry;
}

// Where the jobs of a call record their files. The requested project is recorded on its own, as
// one change of the stored record, before any dependency is touched; the dependencies are placed
// against a copy and recorded together at the end (a write of the record per file would cost
// more than the files), as the change the copy went through since it was read.
class Recorder {
 public:
  explicit Recorder(std::string_view instance) : instance_(instance) {}

  // The record as the next job sees it.
  const TrackedMap& current() {
    if (!batching_) working_ = load_tracked_content(instance_);
    return working_;
  }

  void place(ContentKind kind, const sfs::path& dir, const std::string& name, Staged& staged,
             const Tracked& entry, const Placed& placed) {
    if (batching_) {
      content::place(working_, kind, dir, name, staged, entry, placed);
      changed_ = true;
      return;
    }
    modify_tracked_content(instance_, [&](TrackedMap& record) {
      content::place(record, kind, dir, name, staged, entry, placed);
    });
  }

  // From here on, places gather in a copy of the stored record (read now, at the first call).
  void start_batch_once() {
    if (batching_) return;
    working_ = load_tracked_content(instance_);
    read_ = working_;
    batching_ = true;
  }

  // Writes what the batch changed into the stored record (entries changed meanwhile by others
  // stay, except where the batch set or removed the same key). Throws the save's error.
  void finish_batch() {
    if (!std::exchange(changed_, false)) return;
    modify_tracked_content(instance_, [&](TrackedMap& record) {
      for (const auto& [key, entry] : read_)
        if (!working_.contains(key)) record.erase(key);
      for (const auto& [key, entry] : working_)
        if (auto it = read_.find(key); it == read_.end() || !(it->second == entry)) record[key] = entry;
    });
  }

 private:
  std::string instance_;
  bool batching_ = false;
  bool changed_ = false;
  TrackedMap working_, read_;
};

// A required dependency as a version names it: a project id, or a version whose project is
// looked up.
struct DependencyRef {
  std::string id;
  bool by_version = false;
};

// One job worked out from the providers' records, before anything on disk changes; the jobs of a
// call are planned level by level, their files fetched side by side, and then put in place and
// recorded one after another in the installer's own order.
struct Plan {
  std::optional<Error> error;  // the job fails with this
  std::optional<std::pair<std::string, std::string>> manual;
  ContentKind kind = ContentKind::Mod;
  std::string name, url;
  std::optional<std::string> sha1;
  bool unhashed_curseforge = false;  // its address is checked before it is downloaded
  Tracked entry;                     // Modrinth titles and icons come with the project lookup
  std::vector<DependencyRef> refs;
  std::vector<std::string> dependencies;
  std::unique_ptr<Staged> staged;
  std::optional<Error> fetch_error;
};

void plan_modrinth(const instances::Instance& inst, const Job& job, Plan& plan) {
  Json version;
  if (job.version) {
    version = net::get_json(modrinth_api() + "/version/" + path_encode(*job.version));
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
  plan.name = string_member(*file, "filename").value_or("mod.jar");
  check_provider_name(plan.name);
  plan.kind = job.kind;
  plan.url = text_of(*file, "url");
  plan.sha1 = string_member(member_or_null(*file, "hashes"), "sha1");
  plan.entry.source = "modrinth";
  plan.entry.projectId = string_member(version, "project_id").value_or(job.project);
  plan.entry.versionId = text_of(version, "id");
  plan.entry.kind = std::string(kind_word(job.kind));
  plan.entry.versionNumber = text_of(version, "version_number");
  const Json& deps = member_or_null(version, "dependencies");
  if (!deps.is_array()) return;
  for (const Json& d : deps) {
    if (text_of(d, "dependency_type") != "required") continue;
    if (auto pid = string_member(d, "project_id"))
      plan.refs.push_back({std::move(*pid), false});
    else if (auto vid = string_member(d, "version_id"))
      plan.refs.push_back({std::move(*vid), true});
  }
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

void plan_curseforge(const instances::Instance& inst, const Job& job, Plan& plan) {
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
  plan.kind = job.kind;
  if (auto cls = unsigned_of(mod, "classId")) {
    if (*cls == 12) plan.kind = ContentKind::ResourcePack;
    if (*cls == 6552) plan.kind = ContentKind::Shader;
  }
  const std::string title = string_member(mod, "name").value_or(job.project);
  plan.name = string_member(file, "fileName").value_or("mod.jar");

  const Json& url = member_or_null(file, "downloadUrl");
  if (!url.is_string()) {
    // The author allows downloads on CurseForge's own site only.
    plan.manual = std::make_pair(title, text_of(member_or_null(mod, "links"), "websiteUrl") + "/files/" +
                                            dump_compact(member_or_null(file, "id")));
    return;
  }
  check_provider_name(plan.name);
  plan.url = url.get<std::string>();
  plan.sha1 = curseforge_sha1(file);
  plan.unhashed_curseforge = !plan.sha1;
  plan.entry.source = "curseforge";
  plan.entry.projectId = job.project;
  plan.entry.versionId = std::to_string(unsigned_of(file, "id").value_or(0));
  plan.entry.title = title;
  plan.entry.iconUrl = text_of(member_or_null(mod, "logo"), "thumbnailUrl");
  plan.entry.kind = std::string(kind_word(plan.kind));
  plan.entry.versionNumber = text_of(file, "displayName");
  plan.dependencies = curseforge_required_mod_ids(member_or_null(file, "dependencies"));
}

// Requests and downloads of one call that may run side by side.
constexpr size_t kAtOnce = 16;
// Times the files that changed under a call while it fetched are fetched again before it puts
// what it has in place.
constexpr int kFetchRounds = 2;

// Helpers of one call on the task pool. Its threads outlive the call, and with them their
// clients' open connections to the providers, so a request after the first to a host neither
// starts a thread nor opens a connection (nor, over TLS, shakes hands again).
class Helpers {
 public:
  Helpers() : state_(std::make_shared<State>()) {}
  ~Helpers() { wait(); }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Starts `fn` on the pool, unless `limit` helpers run already; false when it did not start.
  // `fn` must not throw, and what it uses must live until wait() returns.
  bool start(size_t limit, std::function<void()> fn) {
    std::lock_guard lock(state_->mu);
    if (state_->running >= limit) return false;
    try {
      spawn_task([state = state_, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(state->mu);
        if (--state->running == 0) state->idle.notify_all();
      });
    } catch (...) {
      return false;  // no thread to be had: the caller does the work itself
    }
    ++state_->running;
    return true;
  }

  size_t running() const {
    std::lock_guard lock(state_->mu);
    return state_->running;
  }

  void wait() {
    std::unique_lock lock(state_->mu);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  // Shared with the helpers, which touch it last.
  struct State {
    mutable std::mutex mu;
    std::condition_variable idle;
    size_t running = 0;
  };
  std::shared_ptr<State> state_;
};

// Runs `fn` for 0 .. n-1 on this thread and up to `limit` - 1 helpers; `fn` must not throw.
void each_at_once(size_t n, size_t limit, const std::function<void(size_t)>& fn) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  Helpers helpers;
  for (size_t t = 1; t < std::min(n, limit); ++t)
    if (!helpers.start(limit - 1, take)) break;
  take();
  helpers.wait();
}

bool is_plain_project(const Plan& plan) { return !plan.error && !plan.manual; }

// Downloads the plan's file into the staging area; a failure is kept as the plan's.
void download_plan(Plan& p) {
  try {
    if (p.unhashed_curseforge) check_unhashed_curseforge_url(p.url);
    p.staged->download(p.url, p.sha1);
  } catch (...) {
    p.fetch_error = current_error();
  }
}

// Fetches the files of plans into the call's staging area (none where the file in place can stay)
// as the plans are handed to it, on up to `kAtOnce` helpers, so that a level's files come while
// the next level is being planned. Whether a file in place is an older one of its own project is
// judged against the record as it was when the fetcher was made; the look is made again when the
// files are put in place.
class Fetcher {
 public:
  Fetcher(std::string_view instance, StagingArea& area)
      : instance_(instance), area_(area), record_(load_tracked_content(instance)) {}
  ~Fetcher() { helpers_.wait(); }
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // `plan` must stay where it is until finish() returns.
  void add(Plan& plan) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(&plan);
    }
    if (helpers_.start(kAtOnce, [this] { work(); })) return;
    // A running helper takes it when it is free; with none to be had, this thread does.
    if (helpers_.running() == 0) work();
  }

  // Returns once every plan handed in is fetched: a plan that came as the last helper was leaving
  // is fetched here.
  void finish() {
    helpers_.wait();
    work();
  }

 private:
  void work() {
    for (;;) {
      Plan* p = nullptr;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        p = queue_.front();
        queue_.pop_front();
      }
      fetch(*p);
    }
  }

  void fetch(Plan& p) const {
    const std::string folder(kind_folder(p.kind));
    p.staged = std::make_unique<Staged>(area_);
    auto own = record_.find(tracked_key(folder, p.name));
    const bool replaces_own = own != record_.end() && own->second.projectId == p.entry.projectId;
    try {
      if (Staged::in_place(instances::game_dir(instance_) / folder / p.name, p.sha1, replaces_own)) return;
    } catch (...) {
      p.fetch_error = current_error();
      return;
    }
    download_plan(p);
  }

  const std::string instance_;
  StagingArea& area_;
  const TrackedMap record_;
  std::mutex mu_;
  std::deque<Plan*> queue_;
  Helpers helpers_;  // last: waited for before the members above go
};

// Plans every job the installer could reach from `root`, a level of the dependency tree at a
// time: the level's version lists side by side, then the versions that some dependencies are
// named by in one lookup. Projects in `skip` are not planned (the installer drops them). Each
// plan that has a file to fetch goes to `fetcher` as soon as its level is planned (the plans stay
// in `plans`, whose elements keep their places).
void plan_tree(const instances::Instance& inst, const Job& root, const std::set<std::string>& skip,
               std::map<std::string, Plan>& plans, Fetcher& fetcher) {
  std::set<std::string> seen{root.project};
  std::vector<Job> level{root};
  while (!level.empty()) {
    std::vector<Plan*> here;
    for (const Job& job : level) here.push_back(&plans[job.project]);
    each_at_once(level.size(), kAtOnce, [&](size_t i) {
      try {
        if (level[i].source == "curseforge")
          plan_curseforge(inst, level[i], *here[i]);
        else
          plan_modrinth(inst, level[i], *here[i]);
      } catch (...) {
        here[i]->error = current_error();
      }
    });
    for (Plan* p : here)
      if (is_plain_project(*p)) fetcher.add(*p);
    std::vector<std::string> by_version;
    for (Plan* p : here)
      for (const auto& ref : p->refs)
        if (ref.by_version && is_plain_project(*p)) by_version.push_back(ref.id);
    // A dependency whose version cannot be fetched, or names no project, is dropped.
    const std::map<std::string, Json> versions =
        by_version.empty() ? std::map<std::string, Json>{} : fetch_modrinth_version_records(by_version);
    std::vector<Job> next;
    for (size_t i = 0; i < level.size(); ++i) {
      Plan& p = *here[i];
      if (!is_plain_project(p)) continue;
      for (const auto& ref : p.refs) {
        if (!ref.by_version) {
          p.dependencies.push_back(ref.id);
        } else if (auto v = versions.find(ref.id); v != versions.end()) {
          if (auto pid = string_member(v->second, "project_id")) p.dependencies.push_back(*pid);
        }
      }
      for (const auto& dep : p.dependencies)
        if (!skip.count(dep) && seen.insert(dep).second)
          next.push_back(Job{level[i].source, dep, std::nullopt, ContentKind::Mod});
    }
    level = std::move(next);
  }
}

// Looks the Modrinth projects of the plans up in one request, for titles and icons.
void name_modrinth_plans(std::map<std::string, Plan>& plans) {
  std::vector<Plan*> named;
  std::vector<std::string> project_ids;
  for (auto& [id, p] : plans) {
    if (!is_plain_project(p) || p.entry.source != "modrinth") continue;
    named.push_back(&p);
    project_ids.push_back(p.entry.projectId);
  }
  if (named.empty()) return;
  const std::map<std::string, Json> projects = fetch_modrinth_projects(project_ids);
  for (Plan* p : named) {
    // The lookup answers by id; a project asked for by slug is found by its slug.
    const Json* project = nullptr;
    if (auto it = projects.find(p->entry.projectId); it != projects.end()) project = &it->second;
    for (const auto& [id, record] : projects)
      if (!project && text_of(record, "slug") == p->entry.projectId) project = &record;
    p->entry.title = project ? string_member(*project, "title").value_or(p->name) : p->name;
    p->entry.iconUrl = project ? text_of(*project, "icon_url") : "";
  }
}

// Whether the plan's file is still to be fetched before it can be put in place: nothing was
// downloaded for it, as the file in place could stay when it was looked at, and now it cannot (the
// file or the record changed meanwhile).
bool needs_fetch(const Plan& plan, const sfs::path& game, const TrackedMap& record) {
  if (!is_plain_project(plan) || plan.fetch_error || !plan.staged || plan.staged->downloaded()) return false;
  const sfs::path dest = game / std::string(kind_folder(plan.kind)) / plan.name;
  try {
    return !Staged::in_place(dest, plan.sha1,
                             tracked_for(record, plan.kind, plan.name, plan.entry.projectId));
  } catch (...) {
    return true;
  }
}

// Puts a planned job in place and records it. Whether the file in place can stay is asked again
// here, as earlier jobs of the call may have changed the folder or the record.
Outcome apply_plan(std::string_view instance, Plan& plan, Recorder& recorder, const Placed& placed) {
  if (plan.error) throw *plan.error;
  Outcome out;
  if (plan.manual) {
    out.manual = plan.manual;
    return out;
  }
  const sfs::path dir = instances::game_dir(instance) / std::string(kind_folder(plan.kind));
  Staged& staged = *plan.staged;
  if (Staged::in_place(dir / plan.name, plan.sha1,
                       tracked_for(recorder.current(), plan.kind, plan.name, plan.entry.projectId))) {
    staged.discard();
  } else if (plan.fetch_error) {
    throw *plan.fetch_error;
  } else if (!staged.downloaded()) {
    // An earlier job of this call took away the file that could stay (two projects giving one file
    // name): the one case where a download comes while the instance is held.
    if (plan.unhashed_curseforge) check_unhashed_curseforge_url(plan.url);
    staged.download(plan.url, plan.sha1);
  }
  recorder.place(plan.kind, dir, plan.name, staged, plan.entry, placed);
  out.title = plan.entry.title;
  out.dependencies = plan.dependencies;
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
                                   const std::optional<std::string>& version, const PublishHooks& hooks) {
  // The instance and its record are looked at, and the files fetched into a staging area of the
  // call's own, without holding the instance: a toggle, a removal, a restore or a launch that comes
  // meanwhile goes ahead at once. The instance is held only to put the files in place and write the
  // record, both looked at again then. The data folder is not moved from under the fetch.
  const instances::InstancesJob fetching(instance);
  const instances::Instance inst = instances::load_instance(instance);
  const std::string task(instance);
  const Job root{source, project, version, kind};
  std::set<std::string> skip = tracked_project_ids(instance);
  skip.erase(project);

  // The first job's progress is shown before the providers are asked about the whole tree.
  emit_progress(task, tr("Instaluji obsah", "Installing content"), 0, 1);
  StagingArea area;
  std::map<std::string, Plan> plans;  // before `area` goes, its files go
  {
    // The files come while the rest of the tree is planned and the projects are looked up.
    Fetcher fetcher(instance, area);
    plan_tree(inst, root, skip, plans, fetcher);
    if (!plans.at(project).error) name_modrinth_plans(plans);
    fetcher.finish();
  }

  // Held from the second look at the record to the last write: a restore or a repair that came
  // meanwhile would move the folder the files go to, or have its record written over. A file that
  // could stay when it was first looked at but was changed or removed since is fetched first, with
  // the instance let go again; after a few such rounds the call goes on as things stand.
  instances::FilesLock files;
  for (int round = 0;; ++round) {
    try {
      files = instances::begin_files_change(std::string(instance));
      // An instance deleted meanwhile gets nothing.
      (void)instances::load_instance(instance);
    } catch (...) {
      Error e = current_error();
      emit_progress(task, "", 1, 0);
      throw e;
    }
    // What the record holds now is left alone as well (installed or added meanwhile); what it
    // lost meanwhile (removed by the user) is not brought back.
    const TrackedMap record = load_tracked_content(instance);
    for (const auto& [key, t] : record)
      if (t.projectId != project) skip.insert(t.projectId);
    std::vector<Plan*> missing;
    if (round < kFetchRounds) {
      const sfs::path game = instances::game_dir(instance);
      for (auto& [id, p] : plans)
        if (!skip.count(id) && needs_fetch(p, game, record)) missing.push_back(&p);
    }
    if (missing.empty()) break;
    files.unlock();
    each_at_once(missing.size(), kAtOnce, [&](size_t i) { download_plan(*missing[i]); });
  }
  if (hooks.before) {
    try {
      hooks.before();
    } catch (...) {
      emit_progress(task, "", 1, 0);
      throw;
    }
  }

  InstallResult result;
  std::vector<Job> stack{root};
  Recorder recorder(instance);
  std::vector<std::string> recorded_later;  // dependencies placed, in the order of `installed`
  bool first = true;
  while (!stack.empty()) {
    Job job = std::move(stack.back());
    stack.pop_back();
    if (!skip.insert(job.project).second) continue;
    const uint64_t done = result.installed.size();
    if (!first) {
      emit_progress(task, tr("Instaluji obsah", "Installing content"), done, done + stack.size() + 1);
      recorder.start_batch_once();
    }
    first = false;
    Outcome out;
    try {
      out = apply_plan(instance, plans.at(job.project), recorder, hooks.placed);
    } catch (...) {
      Error e = current_error();
      if (job.project == project) {
        emit_progress(task, "", 1, 0);
        if (hooks.after) {
          try {
            hooks.after(false);
          } catch (...) {
            // The install's own error is the one to report.
          }
        }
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
    if (job.project != project) recorded_later.push_back(job.project);
    for (auto& dep : out.dependencies)
      stack.push_back(Job{job.source, std::move(dep), std::nullopt, ContentKind::Mod});
  }
  try {
    recorder.finish_batch();
  } catch (...) {
    // The dependencies' files are in place but not recorded: each is reported as failed, as a
    // failed record save of its own would have been.
    const std::string why = current_error().text();
    const size_t kept = result.installed.size() - recorded_later.size();
    result.installed.resize(kept);
    for (const auto& id : recorded_later) result.skipped.push_back(id + ": " + why);
  }
  emit_progress(task, "", 1, 0);
  if (hooks.after) hooks.after(true);
  return result;
}

InstallResult install_modrinth_projects(std::string_view instance, const std::vector<std::string>& entries,
                                        ContentKind kind, const PublishHooks& hooks) {
  // Each install holds the instance only while it puts its files in place. The list is one job:
  // a data move never begins between two of its installs. Asked for while a move runs, each
  // install is refused as it would be alone, and listed as skipped.
  std::optional<instances::InstancesJob> job;
  try {
    job.emplace(instance);
  } catch (const Error&) {
  }
  InstallResult merged;
  // What the caller's hooks throw ends the whole call; any other failure only this alternative.
  bool refused = false;
  PublishHooks each = hooks;
  if (hooks.before) {
    each.before = [&] {
      try {
        hooks.before();
      } catch (...) {
        refused = true;
        throw;
      }
    };
  }
  if (hooks.after) {
    each.after = [&](bool ended) {
      try {
        hooks.after(ended);
      } catch (...) {
        refused = true;
        throw;
      }
    };
  }
  for (const std::string& entry : entries) {
    bool done = false;
    size_t start = 0;
    while (!done) {
      const size_t bar = entry.find('|', start);
      const std::string alternative =
          entry.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
      try {
        InstallResult r = install_content_item(instance, "modrinth", alternative, kind, std::nullopt, each);
        for (auto& s : r.installed) merged.installed.push_back(std::move(s));
        for (auto& s : r.skipped) merged.skipped.push_back(std::move(s));
        for (auto& p : r.manual) merged.manual.push_back(std::move(p));
        done = true;
      } catch (...) {
        if (refused) throw;
        // The next alternative is tried; a failing one leaves no trace.
      }
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (!done) merged.skipped.push_back(entry);
  }
  return merged;
}

sfs::path detail::StagingArea::next() {
  std::lock_guard lock(mu_);
  if (!dir_) dir_.emplace(data_dir() / "cache", kDownloadPrefix);
  return dir_->path() / std::to_string(count_++);
}

void detail::move_into_place(const sfs::path& staged, const sfs::path& dest) {
  fs::create_dirs(dest.parent_path());
  if (::rename(staged.c_str(), dest.c_str()) == 0) return;
  if (errno != EXDEV) throw os_error(errno);
  // The instances lie on another mount than the cache: the file is copied in, whole or not at all.
  fs::copy_file_atomic(staged, dest);
  (void)::unlink(staged.c_str());
}

void sweep_download_folders() {
  const size_t n = fs::sweep_scratch(data_dir() / "cache", kDownloadPrefix, [](const std::string& error) {
    log::warn("content", "couldn't remove a download folder left by an earlier run: {}", error);
  });
  if (n) log::info("content", "removed {} download folder(s) left by an earlier run", n);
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
