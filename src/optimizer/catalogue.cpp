/*
 * Works out which of a loader's performance mods an instance still lacks and can get, and installs
 * the whole set on request. Planning narrows the slug list step by step: a large mods folder loses
 * a few slugs, one batched request turns slugs into project ids and titles, projects already
 * tracked or present as jars drop out, and the rest are asked about in parallel. A failed request
 * counts as no answer, so its mods go missing from the plan without an error. Installing skips
 * this narrowing and hands the content installer every slug.
 */
#include "optimizer/catalogue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "content/install.hpp"
#include "content/kind.hpp"
#include "content/providers.hpp"
#include "content/record.hpp"
#include "core/events.hpp"
#include "instances/create.hpp"
#include "net/http.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::optimizer {

namespace {

namespace sfs = std::filesystem;

// Mods that a large pack usually brings its own answer to, or that clash with big mod sets.
constexpr std::string_view kHeavyInstanceSlugs[] = {"obe", "c2me-fabric", "zfastnoise", "vmp-fabric"};
// The first jar count at which the slugs above are dropped: 40 jars keep them, 41 do not.
constexpr size_t kHeavyInstanceJars = 41;

// An override wins by slug, whatever title the service gave.
std::string title_for(const std::string& slug, std::string title) {
  static const std::map<std::string, std::string, std::less<>> overrides = {
      {"obe", "OBE"},
      {"vmp-fabric", "VMP"},
      {"c2me-fabric", "C2ME"},
      {"forcecloseworldloadingscreen", "Force Close Loading Screen"},
  };
  if (auto it = overrides.find(slug); it != overrides.end()) return it->second;
  // The loop also takes off a repeated suffix: "X (Fabric) (Fabric)" becomes "X".
  constexpr std::string_view suffix = " (Fabric)";
  while (title.ends_with(suffix)) title.erase(title.size() - suffix.size());
  return title;
}

// A compact JSON array of texts, written as the service expects it (names are not escaped).
std::string bracket_list(const std::vector<std::string>& items) {
  // Items a and b give ["a","b"]; no items give [].
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ",\"" : "\"") + items[i] + "\"";
  return out + "]";
}

// Null stands for any failed request; callers test for an array, which null never passes.
Json get_or_null(const std::string& url) {
  try {
    return net::get_json(url);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::vector<std::string> list_mod_files(const sfs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  sfs::directory_iterator it(folder, ec), end;
  // With the error code a missing folder or a failed step ends the loop instead of throwing, and
  // the names gathered so far are returned.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = text::to_valid_utf8(it->path().filename().native());
    if (name.size() >= 4 && name.ends_with(".jar")) out.push_back(name);
  }
  return out;
}

std::string strip_separators(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '-' && c != '_') out += c;
  return out;
}

std::string percent_encode(std::string_view s) {
  std::string out;
  // Unsigned, so that bytes above 0x7F print as two hex digits: a quote becomes %22 and "é"
  // becomes %C3%A9.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += char(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

PerformanceMods plan_performance_mods(const instances::Instance& instance) {
  std::vector<std::string> slugs = instances::performance_mod_slugs(instance.loader);
  if (slugs.empty()) return {};
  const std::set<std::string> tracked = content::tracked_project_ids(instance.id);
  const std::vector<std::string> jars = list_mod_files(instances::game_dir(instance.id) / "mods");
  std::vector<std::string> names;
  names.reserve(jars.size());
  // Brought to one spelling for the prefix test below: "Foo_Bar-1.0.jar" becomes "foobar1.0.jar",
  // which starts with the stripped slug "foo-bar".
  for (const std::string& jar : jars) names.push_back(strip_separators(text::to_lower(jar)));
  if (jars.size() >= kHeavyInstanceJars)
    std::erase_if(slugs, [](const std::string& s) {
      return std::find(std::begin(kHeavyInstanceSlugs), std::end(kHeavyInstanceSlugs), s) !=
             std::end(kHeavyInstanceSlugs);
    });

  const std::string api = content::modrinth_api();
  const Json reply = get_or_null(api + "/projects?ids=" + percent_encode(bracket_list(slugs)));
  // Keyed by slug because the loop below walks the catalogue's order, not the order of the reply.
  std::map<std::string, std::pair<std::string, std::string>> projects;  // slug -> (id, title)
  if (reply.is_array()) {
    for (const Json& p : reply) {
      if (!p.is_object()) continue;
      const auto slug = string_member(p, "slug");
      const auto id = string_member(p, "id");
      if (!slug || !id) continue;
      projects[*slug] = {*id, title_for(*slug, string_member(p, "title").value_or(*slug))};
    }
  }

  // Quilt also takes Fabric builds, so a version for either loader counts.
  const std::string loaders =
      instance.loader == "quilt" ? std::string(R"(["fabric","quilt"])") : bracket_list({instance.loader});
  const std::string query = "/version?loaders=" + percent_encode(loaders) +
                            "&game_versions=" + percent_encode(bracket_list({instance.mcVersion}));
  struct Lookup {
    std::string slug;
    std::string title;
    std::future<bool> available;
  };
  std::vector<Lookup> lookups;
  for (const std::string& slug : slugs) {
    const auto it = projects.find(slug);
    // The id test finds tracked projects whatever their jar is called; the name test below finds
    // jars that were put in by hand.
    if (it == projects.end() || tracked.contains(it->second.first)) continue;
    const std::string stripped = strip_separators(slug);
    if (std::any_of(names.begin(), names.end(),
                    [&](const std::string& n) { return n.starts_with(stripped); }))
      continue;
    const std::string url = api + "/project/" + it->second.first + query;
    // Each lookup starts at once on its own thread. The url is captured by copy because the loop's
    // variable is gone before the request ends.
    lookups.push_back({slug, it->second.second, std::async(std::launch::async, [url] {
                         const Json versions = get_or_null(url);
                         return versions.is_array() && !versions.empty();
                       })});
  }
  PerformanceMods out;
  for (Lookup& l : lookups) {
    // Waiting in list order keeps the catalogue order, whichever answer comes first, and keeps
    // slugs and titles matched by index.
    if (!l.available.get()) continue;
    out.slugs.push_back(l.slug);
    out.titles.push_back(l.title);
  }
  return out;
}

InstallResult optimize_instance(const std::string& id) {
  const instances::Instance instance = instances::load_instance(id);
  const std::vector<std::string> slugs = instances::performance_mod_slugs(instance.loader);
  if (slugs.empty())
    throw PlainError(tr("Optimalizační mody potřebují Fabric, Quilt, Forge nebo NeoForge.",
                        "Optimization mods need Fabric, Quilt, Forge or NeoForge."));
  InstallResult result = content::install_modrinth_projects(instance.id, slugs, content::ContentKind::Mod);
  emit_progress(instance.id, "", 1, 0);
  return result;
}

}  // namespace cv::optimizer
