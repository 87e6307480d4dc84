#include "content/updates.hpp"

#include <map>
#include <set>

#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/providers.hpp"
#include "content/record.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "core/task.hpp"
#include "instances/files_lock.hpp"
#include "instances/instance.hpp"
#include "net/http.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

struct Pass {
  const char* folder;
  const char* kind;
  bool loaders;
};
constexpr Pass kPasses[] = {
    {"mods", "mod", true}, {"resourcepacks", "resourcepack", false}, {"shaderpacks", "shader", false}};

Json version_files_update(const OrderedJson& body) {
  const net::HttpRequest req =
      net::json_request("POST", modrinth_api() + "/version_files/update", dump_compact(body));
  net::HttpResponse res;
  try {
    res = net::http_client().send(req);
  } catch (const Error& e) {
    throw Error("POST " + req.url, e);
  }
  // An error status is a failed check even with a JSON body (a rate limit, say): reading it as
  // data would tell the user that nothing has an update.
  if (!res.ok()) throw Error(fmt::format("POST {} -> {}", req.url, net::status_text(res.status)));
  try {
    return parse_json(res.body);
  } catch (const std::exception& e) {
    throw Error("error decoding response body", Error(e.what()));
  }
}

}  // namespace

std::vector<UpdateInfo> find_content_updates(std::string_view instance) {
  const instances::Instance inst = instances::load_instance(instance);
  const TrackedMap record = load_tracked_content(instance);
  const sfs::path game = instances::game_dir(instance);
  std::vector<UpdateInfo> out;

  for (const Pass& pass : kPasses) {
    std::map<std::string, std::pair<std::string, Tracked>> by_digest;
    const std::string prefix = std::string(pass.folder) + "/";
    for (const auto& [key, t] : record) {
      if (t.kind != pass.kind || t.source != "modrinth" || t.pinned) continue;
      std::string_view name = key;
      while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
      // Keys come from a file the user can edit: one that would leave the folder is not read.
      if (!is_plain_file_name(name)) continue;
      sfs::path path = game / pass.folder / std::string(name);
      std::error_code ec;
      if (!sfs::exists(sfs::symlink_status(path, ec))) path += ".disabled";
      std::string digest;
      try {
        digest = hash::sha1_file(path);  // streamed: memory stays flat whatever the file size
      } catch (const std::exception&) {
        continue;
      }
      by_digest[digest] = {std::string(name), t};
    }
    if (by_digest.empty()) continue;
    OrderedJson body;
    body["algorithm"] = "sha1";
    body["game_versions"] = OrderedJson::array({inst.mcVersion});
    OrderedJson hashes = OrderedJson::array();
    for (const auto& [d, _] : by_digest) hashes.push_back(d);
    body["hashes"] = hashes;
    if (pass.loaders) body["loaders"] = modrinth_loader_list(inst.loader);
    const Json reply = version_files_update(body);
    if (!reply.is_object()) continue;
    for (const auto& [digest, v] : reply.items()) {
      auto hit = by_digest.find(digest);
      if (hit == by_digest.end()) continue;
      const std::string id = text_of(v, "id");
      const Tracked& t = hit->second.second;
      if (id.empty() || id == t.versionId) continue;
      out.push_back(
          {hit->second.first, pass.kind, t.title, "modrinth", t.projectId, id, text_of(v, "version_number")});
    }
  }

  for (const auto& [key, t] : record) {
    if (t.source != "curseforge" || t.pinned) continue;
    std::vector<Json> files;
    try {
      files = fetch_curseforge_files(t.projectId, inst, parse_kind(t.kind));
    } catch (const std::exception&) {
      continue;
    }
    if (files.empty()) continue;
    const std::string candidate = std::to_string(unsigned_of(files.front(), "id").value_or(0));
    if (candidate == t.versionId) continue;
    const size_t slash = key.find('/');
    out.push_back({slash == std::string::npos ? key : key.substr(slash + 1), t.kind, t.title, "curseforge",
                   t.projectId, candidate, text_of(files.front(), "displayName")});
  }
  return out;
}

OrderedJson update_infos_to_json(const std::vector<UpdateInfo>& updates) {
  OrderedJson list = OrderedJson::array();
  for (const auto& u : updates) {
    OrderedJson o;
    o["file"] = u.file;
    o["kind"] = u.kind;
    o["title"] = u.title;
    o["source"] = u.source;
    o["projectId"] = u.projectId;
    o["newVersionId"] = u.newVersionId;
    o["newVersion"] = u.newVersion;
    list.push_back(std::move(o));
  }
  return list;
}

std::vector<UpdateReq> parse_update_reqs(const std::string& command, const Json& updates) {
  if (!updates.is_array()) throw ArgError("updates", command, json_type_mismatch(updates, "a sequence"));
  std::vector<UpdateReq> out;
  for (const auto& el : updates) {
    if (!el.is_object()) throw ArgError("updates", command, json_type_mismatch(el, "struct UpdateReq"));
    auto field = [&](const char* key) {
      auto it = el.find(key);
      if (it == el.end()) throw ArgError("updates", command, fmt::format("missing field `{}`", key));
      if (!it->is_string()) throw ArgError("updates", command, json_type_mismatch(*it, "a string"));
      return it->get<std::string>();
    };
    UpdateReq r;
    r.source = field("source");
    r.projectId = field("projectId");
    r.kind = field("kind");
    r.newVersionId = field("newVersionId");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> apply_updates(const std::string& instance, const std::vector<UpdateReq>& updates) {
  // The snapshot service builds paths from the id: one that names another folder goes no further.
  instances::check_instance_id(instance);
  // One job from the snapshot to the fix: a data move asked for between its holds would take the
  // folder its installs go to.
  const instances::InstancesJob job(instance);
  const Task task(instance);
  std::set<std::string> tracked;
  {
    // The snapshot is made with the instance held, here rather than on the blocking pool, which
    // jobs waiting for the lock may fill. The installs then hold it only while they put their
    // files in place, so a toggle or a launch meanwhile does not wait for their downloads.
    const instances::FilesLock files = instances::begin_files_change(instance);
    services().backups.snapshot_instance_zip(instance, "pred-aktualizaci");
    tracked = tracked_project_ids(instance);
  }
  std::vector<std::string> problems;
  for (const auto& u : updates) {
    // A project the user removed since the snapshot stays removed: its new version is not put in
    // place, and the request is reported.
    PublishHooks hooks;
    if (tracked.contains(u.projectId)) {
      hooks.before = [&] {
        if (!tracked_project_ids(instance).contains(u.projectId))
          throw Error(tr("během aktualizace odebráno, zůstává odebrané",
                         "removed during the update, so it stays removed"));
      };
    }
    try {
      install_content_item(instance, u.source, u.projectId, parse_kind(u.kind), u.newVersionId, hooks);
    } catch (const std::exception&) {
      problems.push_back(u.projectId + ": " + current_error().text());
    }
  }
  try {
    const FixResult fix = services().content.fix_mod_compat(instance);
    for (const auto& c : fix.remaining)
      if (c.is_object() && c.contains("text") && c["text"].is_string()) problems.push_back(c["text"]);
  } catch (const std::exception&) {
    // The fixer's own failure is not a problem line: the updates went in.
  }
  task.clear_progress();
  return problems;
}

}  // namespace cv::content
