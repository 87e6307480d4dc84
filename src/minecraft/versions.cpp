#include "minecraft/versions.hpp"

#include <optional>
#include <set>
#include <vector>

#include "logger/log.hpp"
#include "minecraft/manifest.hpp"
#include "net/download.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "settings/data_folder.hpp"
#include "settings/settings.hpp"

namespace cv::minecraft {

namespace stdfs = std::filesystem;

namespace {

bool exists_no_throw(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

// The manifest entry of `id`: the first object whose `id` text is exactly `id`.
std::optional<Json> manifest_entry(const Json& manifest, const std::string& id) {
  if (!manifest.is_object()) return std::nullopt;
  auto versions = manifest.find("versions");
  if (versions == manifest.end() || !versions->is_array()) return std::nullopt;
  for (const auto& v : *versions) {
    if (v.is_object() && string_member(v, "id") == id) return v;
  }
  return std::nullopt;
}

net::DownloadJob version_job(const Json& entry, const stdfs::path& dest) {
  net::DownloadJob job;
  job.url = string_member(entry, "url").value_or("");
  job.dest = dest;
  job.sha1 = string_member(entry, "sha1");
  return job;
}

// Reads a stored version file. One that no longer parses is fetched again when the manifest
// gives a SHA-1 it fails, so a file cut short once does not break every later launch.
Json read_version_file(const std::string& id) {
  const stdfs::path path = version_json_path(id);
  try {
    return read_json(path);
  } catch (...) {
    Error read_error = current_error();
    std::optional<Json> entry;
    try {
      entry = manifest_entry(fetch_version_manifest(), id);
    } catch (...) {
      throw read_error;
    }
    auto sha1 = entry ? string_member(*entry, "sha1") : std::nullopt;
    if (!sha1) throw read_error;
    std::string actual;
    try {
      actual = hash::sha1_file(path);
    } catch (...) {
    }
    if (text::iequals_ascii(actual, *sha1)) throw read_error;
    fs::set_aside_corrupt(path, "its SHA-1 differs from the version manifest's");
    net::download_file(version_job(*entry, path));
    return read_json(path);
  }
}

}  // namespace

void ensure_version_json(const std::string& id) {
  DataFolderUse use;
  const stdfs::path path = version_json_path(id);
  if (exists_no_throw(path)) return;
  Json manifest = fetch_version_manifest();
  auto entry = manifest_entry(manifest, id);
  if (!entry) throw Error(tr("Verze " + id + " neexistuje", "Version " + id + " doesn't exist"));
  net::download_file(version_job(*entry, path));
}

Json load_version_json(const std::string& id) {
  DataFolderUse use;  // a damaged or missing file of the chain is fetched again
  std::vector<Json> chain;
  std::string current = id;
  while (true) {
    if (!exists_no_throw(version_json_path(current))) ensure_version_json(current);
    Json doc = read_version_file(current);
    auto parent = string_member(doc, "inheritsFrom");
    chain.push_back(std::move(doc));
    if (!parent || chain.size() >= kMaxChain) break;
    current = *parent;
  }
  Json base = std::move(chain.back());
  chain.pop_back();
  while (!chain.empty()) {
    base = merge_version(chain.back(), std::move(base));
    chain.pop_back();
  }
  return base;
}

std::string client_jar_id(const std::string& id) {
  std::string current = id;
  for (size_t steps = 0;;) {
    Json doc;
    try {
      doc = read_json(version_json_path(current));
    } catch (...) {
      return current;
    }
    if (auto jar = string_member(doc, "jar")) return *jar;
    auto parent = string_member(doc, "inheritsFrom");
    if (!parent) return current;
    current = *parent;
    if (++steps >= kMaxChain) return current;
  }
}

std::string library_key(const Json& library) {
  std::string name = string_member(library, "name").value_or("");
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  while (true) {
    auto colon = rest.find(':');
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (parts.size() < 3) return name;
  std::string key;
  key.append(parts[0]).append(":").append(parts[1]);
  if (parts.size() >= 4) key.append(":").append(parts[3]);
  return key;
}

Json merge_version(const Json& child_in, Json base) {
  static const Json& empty_object = *new Json(Json::object());  // never freed: used from tasks
  const Json& child = child_in.is_object() ? child_in : empty_object;
  if (!base.is_object()) base = Json::object();

  // Libraries: the child's whole list first, then every ancestor library whose key the child
  // lacks, in order. The ancestor's own entries are not deduplicated: vendor files list one key
  // several times under different OS rules (an osx-only entry before the Linux one, a plain jar
  // before its natives), and keeping only the first would drop the Linux libraries.
  std::set<std::string> keys;
  Json libraries = Json::array();
  if (auto it = child.find("libraries"); it != child.end() && it->is_array()) {
    for (const auto& lib : *it) {
      keys.insert(library_key(lib));
      libraries.push_back(lib);
    }
  }
  if (auto it = base.find("libraries"); it != base.end() && it->is_array()) {
    for (const auto& lib : *it) {
      if (!keys.contains(library_key(lib))) libraries.push_back(lib);
    }
  }

  // Arguments: the child's game and jvm arrays are appended to the ancestor's.
  Json arguments = Json::object();
  if (auto it = base.find("arguments"); it != base.end() && it->is_object()) arguments = *it;
  if (auto it = child.find("arguments"); it != child.end() && it->is_object()) {
    for (const char* list : {"game", "jvm"}) {
      auto add = it->find(list);
      if (add == it->end() || !add->is_array()) continue;
      Json joined = Json::array();
      if (auto have = arguments.find(list); have != arguments.end() && have->is_array()) joined = *have;
      for (const auto& a : *add) joined.push_back(a);
      arguments[list] = std::move(joined);
    }
  }

  for (const auto& [key, value] : child.items()) {
    if (key == "libraries" || key == "arguments" || key == "inheritsFrom") continue;
    base[key] = value;
  }
  base["libraries"] = std::move(libraries);
  if (!arguments.empty()) base["arguments"] = std::move(arguments);
  return base;
}

}  // namespace cv::minecraft
