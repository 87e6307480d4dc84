/*
 * Decides whether a version file's rule list applies to a 64-bit x86 linux machine, in one
 * front-to-back pass where a rule that passes both the os and the feature check overwrites the
 * earlier verdict.
 */
#include "minecraft/rules.hpp"

namespace cv::minecraft {

static bool os_matches(const Json& rule) {
  auto os = rule.find("os");
  if (os == rule.end() || !os->is_object()) return true;
  if (auto name = os->find("name"); name != os->end() && name->is_string() && *name != "linux") return false;
  if (auto arch = os->find("arch"); arch != os->end() && arch->is_string()) {
    const auto& a = arch->get_ref<const std::string&>();
    if (a != "x86_64" && a != "amd64" && a != "x64") return false;
  }
  return true;
}

static bool features_match(const Json& rule, const FeatureFlags& flags) {
  auto features = rule.find("features");
  if (features == rule.end() || !features->is_object() || features->empty()) return true;
  for (const auto& [name, value] : features->items()) {
    // A value that is not a boolean counts as false, so it matches a flag that is off or absent.
    bool wanted = value.is_boolean() && value.get<bool>();
    auto flag = flags.find(name);
    bool have = flag != flags.end() && flag->second;
    if (wanted != have) return false;
  }
  return true;
}

bool matches_rules(const Json& rules, const FeatureFlags& features) {
  if (!rules.is_array()) return true;
  bool allowed = false;
  for (const auto& rule : rules) {
    if (!rule.is_object() || rule.empty()) {
      // An empty or non-object rule turns the verdict back to deny, until a later matching rule
      // allows again.
      allowed = false;
      continue;
    }
    if (os_matches(rule) && features_match(rule, features)) {
      auto action = rule.find("action");
      // Only the exact text allow permits. With an allow rule followed by a disallow for osx, the
      // second is skipped here and the result stays true.
      allowed = action != rule.end() && action->is_string() && *action == "allow";
    }
  }
  return allowed;
}

}  // namespace cv::minecraft
