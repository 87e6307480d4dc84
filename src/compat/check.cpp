/*
 * Indexes the Fabric mods of a folder by id and reports the rules they break among themselves. Jar
 * metadata is listed first, then indexed, then find_mod_conflicts tests the declared rules against
 * the versions in the index, and the result is shaped as JSON. The functions keep no state of
 * their own between calls, and the message language is read while conflicts are being collected.
 */
#include "compat/check.hpp"

#include <fmt/format.h>

#include "compat/jar_facts.hpp"
#include "instances/instance.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::compat {

namespace sfs = std::filesystem;

std::vector<IndexedMod> list_fabric_jars(const sfs::path& mods) {
  std::vector<IndexedMod> jars;
  std::error_code ec;
  sfs::directory_iterator it(mods, ec), end;
  if (ec) return jars;
  for (; it != end; it.increment(ec)) {
    // A listing error partway through ends the scan but keeps the jars gathered so far.
    if (ec) break;
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    // The name must end in ".jar", so "a.jar.disabled" is passed over.
    if (name.size() < 4 || !text::ends_with(name, ".jar")) continue;
    const auto facts = jar_facts(it->path());
    if (!facts->info) continue;
    jars.push_back({*facts->info, name});
  }
  return jars;
}

ModIndex index_fabric_jars(const std::vector<IndexedMod>& jars) {
  ModIndex index;
  for (const IndexedMod& mod : jars) {
    // try_emplace leaves an existing entry alone and insert_or_assign replaces it, which gives
    // real ids priority in either order. If A provides "x" and is listed before the mod x, x
    // overwrites A's entry; if x comes first, A's attempt has no effect.
    for (const std::string& provided : mod.info.provides) index.try_emplace(provided, mod);
    index.insert_or_assign(mod.info.id, mod);
  }
  return index;
}

ModIndex scan_mods_folder(const sfs::path& mods) { return index_fabric_jars(list_fabric_jars(mods)); }

ModIndex scan_fabric_mods(std::string_view instance) {
  // The id comes from the page: only a plain instance folder name is looked at.
  if (!instances::is_valid_instance_id(instance)) return {};
  try {
    return scan_mods_folder(instances::game_dir(instance) / "mods");
  } catch (const std::exception&) {
    return {};
  }
}

namespace {

// For example, ">=1.0" and "0.9.x" become ">=1.0 / 0.9.x"; an empty list gives an empty string.
std::string join_ranges(const std::vector<std::string>& ranges) {
  std::string out;
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (i) out += " / ";
    out += ranges[i];
  }
  return out;
}

}  // namespace

std::vector<Conflict> find_mod_conflicts(const ModIndex& index) {
  std::vector<Conflict> out;
  for (const auto& [key, mod] : index) {
    // Skips entries stored under a provided id. Otherwise a mod providing two ids would have its
    // rules reported three times.
    if (key != mod.info.id) continue;
    const FabricModInfo& m = mod.info;
    for (const ModDependency& b : m.breaks) {
      auto t = index.find(b.id);
      if (t == index.end()) continue;
      // When the rule names a provided id, this is the provider's own version.
      const std::string& tv = t->second.info.version;
      if (!version_matches_any(tv, b.ranges)) continue;
      out.push_back({m.id, b.id, "breaks",
                     is_english() ? fmt::format("{} {} doesn't work with {} {}", m.id, m.version, b.id, tv)
                                  : fmt::format("{} {} nejde s {} {}", m.id, m.version, b.id, tv)});
    }
    for (const ModDependency& d : m.depends) {
      auto t = index.find(d.id);
      if (t == index.end()) continue;
      const std::string& tv = t->second.info.version;
      // The reverse of the test for breaks: one matching range is enough to satisfy a dependency,
      // so a conflict means that none matched.
      if (version_matches_any(tv, d.ranges)) continue;
      const std::string ranges = join_ranges(d.ranges);
      out.push_back(
          {m.id, d.id, "depends",
           is_english()
               ? fmt::format("{} {} needs {} {}, found {}", m.id, m.version, d.id, ranges, tv)
               : fmt::format("{} {} potřebuje {} {}, je tam {}", m.id, m.version, d.id, ranges, tv)});
    }
  }
  return out;
}

OrderedJson conflicts_to_json(const std::vector<Conflict>& conflicts) {
  // Starting from an array makes an empty list come out as [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const Conflict& c : conflicts) {
    OrderedJson o = OrderedJson::object();
    o["declarer"] = c.declarer;
    o["target"] = c.target;
    o["kind"] = c.kind;
    o["text"] = c.text;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace cv::compat
