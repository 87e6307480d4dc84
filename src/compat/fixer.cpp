#include "compat/fixer.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "compat/lock.hpp"
#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/providers.hpp"
#include "core/events.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"

namespace cv::compat {

namespace sfs = std::filesystem;

namespace {

constexpr int kMaxPasses = 6;
// Times a fix plans again because the mods changed while a new version was on its way.
constexpr int kReplans = 3;
constexpr size_t kCandidatesPerWay = 12;

const std::string* text_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool is_sha1(std::string_view s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The first rule of `kind` ("breaks" or "depends") in `info` about `target`.
const ModDependency* rule_about(const FabricModInfo& info, const std::string& kind,
                                const std::string& target) {
  const auto& list = kind == "breaks" ? info.breaks : info.depends;
  for (const ModDependency& d : list)
    if (d.id == target) return &d;
  return nullptr;
}

// Whether the rule (if any) is satisfied by `version` the way its kind demands.
bool rule_satisfied(const ModDependency* rule, const std::string& kind, const std::string& version) {
  if (!rule) return true;
  const bool matches = version_matches_any(version, rule->ranges);
  return kind == "breaks" ? !matches : matches;
}

struct Attempt {
  const instances::Instance& instance;
  const Conflict& conflict;
  const IndexedMod& declarer;
  const IndexedMod& target;
  const SwapBasis& seen;  // the two jars as the pass's scan saw them
  const BeforeChange& before_change;
};

// What one attempt came to: the change line of a successful swap, or nothing (`changed` when the
// mods changed under it, so that it is worth a new scan).
struct Outcome {
  std::optional<std::string> line;
  bool changed = false;
};

// Tries the first candidates of one way. `accept` judges a candidate's metadata; `replaced` is the
// mod being swapped. `accepted` is set once a candidate was accepted, whatever its swap came to.
Outcome try_way(const Attempt& a, const IndexedMod& replaced, const content::Tracked& entry,
                const std::vector<Json>& candidates, const std::function<bool(const FabricModInfo&)>& accept,
                bool& accepted) {
  const size_t n = std::min(candidates.size(), kCandidatesPerWay);
  for (size_t i = 0; i < n; ++i) {
    const Json& candidate = candidates[i];
    auto info = download_candidate_jar(candidate);
    if (!info) continue;
    if (info->version == replaced.info.version) continue;
    if (!accept(*info)) continue;
    accepted = true;
    const std::string* id = text_member(candidate, "id");
    if (!id) return {};
    switch (swap_mod_version(a.seen.for_entry(entry), *id, a.before_change)) {
      case Swap::done:
        return {fmt::format("{}: {} \u2192 {}", replaced.info.id, replaced.info.version, info->version)};
      case Swap::changed:
        return {std::nullopt, true};
      case Swap::failed:
        return {};
    }
  }
  return {};
}

Outcome attempt(const Attempt& a) {
  const std::string& kind = a.conflict.kind;
  const std::string& target_id = a.conflict.target;
  const auto target_entry = tracked_entry_for_file(a.instance.id, a.target.file);
  std::optional<std::string> reference;
  if (target_entry) reference = fetch_modrinth_version(target_entry->versionId);

  bool accepted = false;
  // First way: another version of the declarer whose own rule holds for the installed target.
  if (auto entry = tracked_entry_for_file(a.instance.id, a.declarer.file)) {
    const auto candidates =
        order_candidate_versions(fetch_fabric_versions(entry->projectId, a.instance), reference);
    const std::string& target_version = a.target.info.version;
    auto out = try_way(
        a, a.declarer, *entry, candidates,
        [&](const FabricModInfo& c) {
          return rule_satisfied(rule_about(c, kind, target_id), kind, target_version);
        },
        accepted);
    if (accepted) return out;
  }
  // Second way: another version of the target that the declarer's installed rule accepts.
  if (target_entry) {
    const ModDependency* rule = rule_about(a.declarer.info, kind, target_id);
    const auto candidates = fetch_fabric_versions(target_entry->projectId, a.instance);
    auto out = try_way(
        a, a.target, *target_entry, candidates,
        [&](const FabricModInfo& c) { return rule_satisfied(rule, kind, c.version); }, accepted);
    if (accepted) return out;
  }
  return {};
}

bool same_pair(const Conflict& a, const Conflict& b) {
  return a.declarer == b.declarer && a.target == b.target;
}

}  // namespace

std::optional<content::Tracked> tracked_entry_for_file(std::string_view instance, std::string_view file) {
  const content::TrackedMap record = content::load_tracked_content(instance);
  auto it = record.find("mods/" + std::string(file));
  if (it == record.end() || it->second.source != "modrinth") return std::nullopt;
  return it->second;
}

std::optional<std::string> fetch_modrinth_version(const std::string& version_id) {
  try {
    // The id comes from the content record: encoded, so it stays one path segment.
    const Json v = net::get_json(content::modrinth_api() + "/version/" + content::path_encode(version_id));
    if (const std::string* date = text_member(v, "date_published")) return *date;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<Json> fetch_fabric_versions(const std::string& project_id, const instances::Instance& instance) {
  std::vector<Json> out;
  try {
    const std::vector<std::string> loaders = instance.loader == "quilt"
                                                 ? std::vector<std::string>{"quilt", "fabric"}
                                                 : std::vector<std::string>{"fabric"};
    // The filters are JSON arrays built by the JSON writer, so a quote in the game version is escaped.
    const Json reply =
        net::get_json(content::modrinth_api() + "/project/" + content::path_encode(project_id) +
                      "/version?game_versions=" + content::json_list_query({instance.mcVersion}) +
                      "&loaders=" + content::json_list_query(loaders));
    if (!reply.is_array()) return out;
    out.assign(reply.begin(), reply.end());
  } catch (const std::exception&) {
    return out;
  }
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    const std::string* da = text_member(a, "date_published");
    const std::string* db = text_member(b, "date_published");
    if (!da || !db) return da && !db;
    return *da > *db;
  });
  return out;
}

std::vector<Json> order_candidate_versions(std::vector<Json> candidates,
                                           const std::optional<std::string>& reference) {
  if (!reference) return candidates;
  auto not_later = [&](const Json& v) {
    const std::string* d = text_member(v, "date_published");
    return d && *d <= *reference;
  };
  auto split = std::stable_partition(candidates.begin(), candidates.end(), not_later);
  std::stable_sort(candidates.begin(), split, [](const Json& a, const Json& b) {
    const std::string* ta = text_member(a, "version_type");
    const std::string* tb = text_member(b, "version_type");
    const bool ra = ta && *ta == "release", rb = tb && *tb == "release";
    if (ra != rb) return ra;
    return *text_member(a, "date_published") > *text_member(b, "date_published");
  });
  return candidates;
}

std::optional<FabricModInfo> download_candidate_jar(const Json& version) {
  try {
    auto files = version.is_object() ? version.find("files") : Json::const_iterator{};
    if (!version.is_object() || files == version.end() || !files->is_array() || files->empty())
      return std::nullopt;
    const Json* chosen = &(*files)[0];
    for (const Json& f : *files)
      if (f.is_object() && f.contains("primary") && f["primary"].is_boolean() && f["primary"].get<bool>()) {
        chosen = &f;
        break;
      }
    const std::string* filename = text_member(*chosen, "filename");
    const std::string* url = text_member(*chosen, "url");
    if (!filename || !url) return std::nullopt;
    std::optional<std::string> sha1;
    if (chosen->contains("hashes")) {
      if (const std::string* h = text_member((*chosen)["hashes"], "sha1"); h && is_sha1(*h)) sha1 = lower(*h);
    }
    // Cached under the SHA-1, never under the name a provider chose; a cached file is hashed
    // again before it is trusted. Without a hash nothing can be trusted, so it is fetched anew.
    const sfs::path cache = data_dir() / "cache" / "compat";
    const sfs::path dest = cache / (sha1 ? *sha1 + ".jar" : "unverified-" + hash::uuid_v4() + ".jar");
    std::error_code ec;
    if (sha1 && sfs::exists(dest, ec) && hash::sha1_file(dest) != *sha1) sfs::remove(dest, ec);
    net::DownloadJob job{*url, {}, dest, std::nullopt, sha1};
    net::download_file(job);
    auto info = read_fabric_mod_json(dest);
    if (!sha1) sfs::remove(dest, ec);
    return info;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

SwapBasis::SwapBasis(std::string instance, const std::vector<std::string>& files)
    : instance_(std::move(instance)) {
  for (const std::string& f : files) files_.emplace_back(f, stamp(instance_, f));
}

SwapBasis SwapBasis::for_entry(content::Tracked entry) const {
  SwapBasis out = *this;
  out.entry_ = std::move(entry);
  return out;
}

std::string SwapBasis::stamp(const std::string& instance, const std::string& file) {
  struct stat st;
  const sfs::path p = instances::game_dir(instance) / "mods" / file;
  if (::lstat(p.c_str(), &st) != 0) return "-";
  return fmt::format("{}:{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec);
}

bool SwapBasis::holds() const {
  for (const auto& [file, seen] : files_)
    if (stamp(instance_, file) != seen) return false;
  // The project is still recorded for the same version (under whichever file).
  const content::TrackedMap record = content::load_tracked_content(instance_);
  return std::any_of(record.begin(), record.end(), [&](const auto& kv) {
    return kv.second.source == "modrinth" && kv.second.projectId == entry_.projectId &&
           kv.second.versionId == entry_.versionId;
  });
}

Swap swap_mod_version(const SwapBasis& basis, const std::string& version_id,
                      const BeforeChange& before_change) {
  const std::string& project_id = basis.entry().projectId;
  struct Changed {};
  bool refused = false;
  content::PublishHooks hooks;
  hooks.before = [&] {
    if (before_change) {
      try {
        before_change();
      } catch (...) {
        refused = true;
        throw;
      }
    }
    if (!basis.holds()) throw Changed{};
  };
  // Pinned in the same hold as the new file goes in, so no other job sees it unpinned.
  hooks.after = [&](bool ended) {
    if (!ended) return;
    content::modify_tracked_content(basis.instance(), [&](content::TrackedMap& record) {
      for (auto& [key, entry] : record)
        if (entry.projectId == project_id) entry.pinned = true;
    });
  };
  try {
    content::install_content_item(basis.instance(), "modrinth", project_id, content::ContentKind::Mod,
                                  version_id, hooks);
    return Swap::done;
  } catch (const Changed&) {
    return Swap::changed;
  } catch (...) {
    if (refused) throw;
    return Swap::failed;
  }
}

FixResult fix_mod_compat(const std::string& instance_id, const BeforeChange& before_change) {
  const instances::Instance instance = instances::load_instance(instance_id);
  FixResult result;
  if (instance.loader != "fabric" && instance.loader != "quilt") return result;
  // One job from the first scan to the last: a data move asked for between its holds would take
  // the folder its candidates and swaps go to.
  const instances::InstancesJob job(instance.id);
  std::vector<Conflict> attempted;
  // The scan that found nothing left to try is still current: no attempt came after it.
  std::optional<std::vector<Conflict>> current;
  int changes = 0;
  for (int pass = 0; pass < kMaxPasses;) {
    // The scan holds the instance: a job changing its mods is not read half done.
    auto held = lock_instance_mods(instance.id);
    const ModIndex index = scan_fabric_mods(instance.id);
    std::vector<Conflict> all = find_mod_conflicts(index);
    std::vector<Conflict> open = all;
    std::erase_if(open, [&](const Conflict& c) {
      return std::any_of(attempted.begin(), attempted.end(),
                         [&](const Conflict& a) { return same_pair(a, c); });
    });
    if (open.empty()) {
      current = std::move(all);
      break;
    }
    const Conflict& conflict = open.front();
    auto d = index.find(conflict.declarer);
    auto t = index.find(conflict.target);
    std::optional<SwapBasis> seen;
    if (d != index.end() && t != index.end())
      seen.emplace(instance.id, std::vector{d->second.file, t->second.file});
    held.unlock();  // the versions are looked up and fetched without holding the instance
    emit_progress(instance.id, tr("Opravuji kompatibilitu modů", "Fixing mod compatibility"), 0, 1);
    Outcome out;
    if (seen) out = attempt({instance, conflict, d->second, t->second, *seen, before_change});
    if (out.changed && ++changes <= kReplans) continue;  // planned again from a new scan
    ++pass;
    if (out.line) {
      result.fixed.push_back(std::move(*out.line));
    } else {
      attempted.push_back(conflict);
    }
  }
  if (!current) {
    const auto held = lock_instance_mods(instance.id);
    current = find_mod_conflicts(scan_fabric_mods(instance.id));
  }
  result.remaining = std::move(*current);
  return result;
}

OrderedJson fix_result_to_json(const FixResult& result) {
  OrderedJson out = OrderedJson::object();
  out["fixed"] = result.fixed;
  out["remaining"] = conflicts_to_json(result.remaining);
  return out;
}

}  // namespace cv::compat
