#define PCRE2_CODE_UNIT_WIDTH 8
#include "compat/mixin.hpp"

#include <fmt/format.h>
#include <pcre2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "compat/jar_facts.hpp"
#include "compat/lock.hpp"
#include "content/jar.hpp"
#include "platform/error.hpp"
#include "platform/test_seam.hpp"
#include "settings/settings.hpp"

namespace cv::compat {

namespace sfs = std::filesystem;

namespace {

constexpr const char* kPattern = R"(Mixin apply for mod ([a-z0-9_\-]+) failed .*? -> ([A-Za-z0-9_.$]+))";
// A log comes from outside: the match is bounded so no line can make a scan hang.
constexpr uint32_t kMatchLimit = 10'000'000;
// Times a fix plans a pair again because its two mods changed while the new version was on its way.
constexpr int kPairReplans = 3;

struct Match {
  std::string failing;
  std::string target_class;
};

// Every match, left to right and without overlap. Byte mode: the pattern is ASCII and a log need
// not be valid UTF-8.
std::vector<Match> find_matches(std::string_view log) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &err, &offset, nullptr),
      pcre2_code_free);
  if (!code) throw Error("mixin crash pattern does not compile");
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_context, void (*)(pcre2_match_context*)> ctx(
      pcre2_match_context_create(nullptr), pcre2_match_context_free);
  pcre2_set_match_limit(ctx.get(), kMatchLimit);
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> md(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
  std::vector<Match> out;
  PCRE2_SIZE start = 0;
  while (start <= log.size()) {
    const int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(log.data()), log.size(), start, 0,
                               md.get(), ctx.get());
    if (rc < 3) break;  // no match, or a failure (the limit): the rest of the log counts for nothing
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    out.push_back(
        {std::string(log.substr(ov[2], ov[3] - ov[2])), std::string(log.substr(ov[4], ov[5] - ov[4]))});
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  return out;
}

// a.b.Outer$Inner -> a/b/Outer.class
std::string class_path(std::string_view cls) {
  std::string out(cls.substr(0, cls.find('$')));
  for (char& c : out)
    if (c == '.') c = '/';
  return out + ".class";
}

// What one call learns of the mods folder: its listing, kept until a swap changes the folder,
// and each entry's facts from the process-wide cache. Entries are visited in directory order, as
// the owner search demands.
class OwnerFinder {
 public:
  explicit OwnerFinder(sfs::path mods) : mods_(std::move(mods)) {}

  // The id in the fabric.mod.json of the first archive holding `path`; nothing when no archive
  // holds it or that archive has no readable Fabric metadata.
  std::optional<std::string> owner_of(const std::string& path) {
    if (!listed_) list();
    for (Entry& e : entries_) {
      if (!e.facts) e.facts = jar_facts(e.path);
      if (!holds(e, path)) continue;
      if (!e.facts->info) return std::nullopt;
      return e.facts->info->id;
    }
    return std::nullopt;
  }
  void forget() {
    entries_.clear();
    listed_ = false;
  }

 private:
  struct Entry {
    sfs::path path;
    std::shared_ptr<const JarFacts> facts;
    std::unordered_map<std::string, bool> looked_inside;
  };
  // The name hashes rule out nearly every archive; a possible match is made certain inside it.
  static bool holds(Entry& e, const std::string& path) {
    if (!e.facts->may_hold(path)) return false;
    auto [it, fresh] = e.looked_inside.try_emplace(path, false);
    if (fresh) {
      auto jar = content::Jar::open(e.path);
      it->second = jar && jar->has(path);
    }
    return it->second;
  }
  void list() {
    listed_ = true;
    std::error_code ec;
    sfs::directory_iterator it(mods_, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      entries_.push_back({it->path()});
    }
  }
  sfs::path mods_;
  bool listed_ = false;
  std::vector<Entry> entries_;
};

// Byte-wise text order, a prefix counting as earlier; equal qualifies.
bool not_later(const std::string& date, const std::string& reference) { return date <= reference; }

}  // namespace

FixResult fix_mixin_crash(const std::string& instance_id, const std::string& log,
                          const BeforeChange& before_change) {
  // One job from the first look at the mods to the end of the general fix: a data move asked for
  // between its holds would take the folder its swaps go to.
  const instances::InstancesJob job(instance_id);
  std::vector<std::string> lines;
  std::set<std::pair<std::string, std::string>> handled;
  // Only a plain instance id names a folder to search.
  const bool plain = instances::is_valid_instance_id(instance_id);
  OwnerFinder owners(plain ? instances::game_dir(instance_id) / "mods" : sfs::path());
  // The owners, the scan and the state of the two jars are read under one hold, so that a swap is
  // checked against what its plan stood on; the versions are looked up with the instance let go.
  instances::FilesLock held;
  const auto hold = [&] {
    if (held.owns_lock()) return;
    held = lock_instance_mods(instance_id);
    owners.forget();  // the folder may have changed while it was let go
  };
  // Takes up the pair of one log line; gives the pair back when its swap found the two mods
  // changed since the plan, to be planned again from a new look.
  using Pair = std::pair<std::string, std::string>;
  const auto take_up = [&](const Match& m) -> std::optional<Pair> {
    hold();
    const std::string& failing = m.failing;
    auto owner = owners.owner_of(class_path(m.target_class));
    if (!owner || *owner == failing) return std::nullopt;
    const Pair pair{failing, *owner};
    if (!handled.insert(pair).second) return std::nullopt;
    const instances::Instance instance = instances::load_instance(instance_id);
    const ModIndex index = scan_fabric_mods(instance.id);
    auto a = index.find(failing);
    auto b = index.find(*owner);
    if (a == index.end() || b == index.end()) return std::nullopt;
    const IndexedMod failing_mod = a->second, owner_mod = b->second;
    test_step("mixin-fix-scanned", instance.id);
    const SwapBasis seen(instance.id, {failing_mod.file, owner_mod.file});
    const auto a_entry = tracked_entry_for_file(instance.id, failing_mod.file);
    const auto b_entry = tracked_entry_for_file(instance.id, owner_mod.file);
    if (!a_entry || !b_entry) return std::nullopt;
    held.unlock();
    const auto reference = fetch_modrinth_version(a_entry->versionId);
    if (!reference) return std::nullopt;
    const auto candidates =
        order_candidate_versions(fetch_fabric_versions(b_entry->projectId, instance), reference);
    std::optional<std::string> chosen;
    bool found = false;
    for (const Json& c : candidates) {
      if (!c.is_object()) continue;
      auto date = c.find("date_published");
      if (date == c.end() || !date->is_string() || !not_later(date->get<std::string>(), *reference)) continue;
      found = true;
      if (auto id = c.find("id"); id != c.end() && id->is_string()) chosen = id->get<std::string>();
      break;
    }
    if (!found || !chosen || *chosen == b_entry->versionId) return std::nullopt;
    switch (swap_mod_version(seen.for_entry(*b_entry), *chosen, before_change)) {
      case Swap::done:
        break;
      case Swap::changed:
        return pair;
      case Swap::failed:
        return std::nullopt;
    }
    hold();
    const ModIndex after = scan_fabric_mods(instance.id);
    auto now = after.find(*owner);
    const std::string new_version = now == after.end() ? std::string() : now->second.info.version;
    lines.push_back(
        is_english()
            ? fmt::format("{}: {} \u2192 {} (matched to {} {})", owner_mod.info.id, owner_mod.info.version,
                          new_version, failing_mod.info.id, failing_mod.info.version)
            : fmt::format("{}: {} \u2192 {} (sladěno s {} {})", owner_mod.info.id, owner_mod.info.version,
                          new_version, failing_mod.info.id, failing_mod.info.version));
    return std::nullopt;
  };
  if (plain) {
    int replans = 0;
    for (const Match& m : find_matches(log)) {
      for (;;) {
        const auto changed = take_up(m);
        if (!changed || ++replans > kPairReplans) break;
        handled.erase(*changed);
      }
    }
  }
  held.unlock();
  FixResult rest = fix_mod_compat(instance_id, before_change);
  lines.insert(lines.end(), rest.fixed.begin(), rest.fixed.end());
  rest.fixed = std::move(lines);
  return rest;
}

}  // namespace cv::compat
