/*
 * Saves, applies and deletes named lists of enabled mods in an instance's record. Saving and
 * applying both scan the installed content and keep only the mods; deleting touches the record
 * alone. Applying compares names without their ".disabled" endings, so a stored name still matches
 * after its file is switched off.
 */
#include "instances/profiles.hpp"

#include <set>
#include <vector>

#include "core/services.hpp"
#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"

namespace cv::instances {

namespace {

constexpr std::string_view kDisabled = ".disabled";

std::vector<ContentItem> installed_mods(std::string_view id) {
  std::vector<ContentItem> mods;
  for (ContentItem& item : services().content.scan_installed(std::string(id)))
    if (item.kind == "mod") mods.push_back(std::move(item));
  return mods;
}

}  // namespace

// Strips in a loop, so "a.jar.disabled.disabled" gives "a.jar". The result is a view into the
// caller's bytes and must not outlive them.
std::string_view mod_base_name(std::string_view file) {
  while (text::ends_with(file, kDisabled)) file.remove_suffix(kDisabled.size());
  return file;
}

void save_mod_profile(std::string_view id, const std::string& name) {
  (void)load_instance(id);
  std::vector<std::string> enabled;
  for (const ContentItem& item : installed_mods(id))
    if (item.enabled) enabled.push_back(item.file);
  modify_instance(id, [&](Instance& r) {
    // With no mod enabled this stores an empty list, and applying that profile later switches
    // every mod off.
    r.modProfiles[name] = enabled;
    r.modProfile = name;
  });
}

void apply_mod_profile(std::string_view id, const std::string& name) {
  const Instance r = load_instance(id);
  auto profile = r.modProfiles.find(name);
  if (profile == r.modProfiles.end())
    throw Error(tr(fmt::format("Profil {} neexistuje", name), fmt::format("Profile {} doesn't exist", name)));
  // These views point into the strings of `r`, which must stay alive and unchanged while the set
  // is used.
  std::set<std::string_view, std::less<>> listed;
  for (const std::string& file : profile->second) listed.insert(mod_base_name(file));

  const Services s = services();
  for (const ContentItem& item : installed_mods(id)) {
    const bool wanted = listed.count(mod_base_name(item.file)) > 0;
    if (wanted != item.enabled) s.content.set_enabled(std::string(id), "mod", item.file, wanted);
  }
  modify_instance(id, [&](Instance& rec) { rec.modProfile = name; });
}

void delete_mod_profile(std::string_view id, const std::string& name) {
  modify_instance(id, [&](Instance& r) {
    r.modProfiles.erase(name);
    if (r.modProfile == name) r.modProfile.clear();
  });
}

}  // namespace cv::instances
