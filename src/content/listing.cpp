/*
 * Builds the list of content found in an instance's folders and turns it into JSON. The scan loads
 * the content record once, walks the folders in the table below and joins each file with its
 * record entry. A title comes from the record if it has one, then, for mods, from the metadata
 * inside the archive, and last from the file name. Metadata that cannot be used is therefore no
 * error, only a step to the next source. Sorting comes at the end, when the titles are settled.
 */
#include "content/listing.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "content/jar.hpp"
#include "content/record.hpp"
#include "instances/instance.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace cv::content {

namespace sfs = std::filesystem;

namespace {

// One folder to scan and the kind its files get. The order of the table is the scan order, which
// decides between items with equal titles.
struct Folder {
  const char* name;
  const char* kind;
  bool packs;  // folders count as packs here
};
constexpr Folder kFolders[] = {
    {"mods", "mod", false}, {"resourcepacks", "resourcepack", true}, {"shaderpacks", "shader", true}};

// Every trailing `suffix` removed.
std::string_view strip_all(std::string_view name, std::string_view suffix) {
  while (text::ends_with(name, suffix)) name.remove_suffix(suffix.size());
  return name;
}

// Looks for the title in "name", then "metadata.name", then "id". For Quilt the search happens
// inside "quilt_loader", so {"quilt_loader":{"id":"abc","version":"1.2"}} gives "abc" and "1.2".
// Without a title there is no result, even when a version is present; a missing version is just
// empty.
std::optional<ModTitle> from_fabric_json(const std::string& text, bool quilt) {
  Json doc;
  try {
    doc = parse_json(text);
  } catch (const Error&) {
    return std::nullopt;
  }
  const Json* obj = &doc;
  if (quilt) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("quilt_loader");
    if (it == doc.end()) return std::nullopt;
    obj = &*it;
  }
  std::optional<std::string> title = string_member(*obj, "name");
  if (!title && obj->is_object()) {
    if (auto meta = obj->find("metadata"); meta != obj->end()) title = string_member(*meta, "name");
  }
  if (!title) title = string_member(*obj, "id");
  if (!title) return std::nullopt;
  return ModTitle{std::move(*title), string_member(*obj, "version").value_or("")};
}

std::optional<ModTitle> from_mods_toml(const std::string& text) {
  auto title = toml_value_for_key(text, "displayName");
  if (!title) return std::nullopt;
  std::string version = toml_value_for_key(text, "version").value_or("");
  // A value such as "${file.jarVersion}" is a placeholder for the loader or the build to fill, not
  // a version to show. The title is kept.
  if (version.find("${") != std::string::npos) version.clear();
  return ModTitle{std::move(*title), std::move(version)};
}

uint64_t entry_size(const sfs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

}  // namespace

// Table headers are not looked at, so the first match counts whichever table it is in.
std::optional<std::string> toml_value_for_key(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    // substr clamps to the line's length, so a line shorter than the key compares unequal and does
    // not throw. The "=" test below keeps longer keys out: for "version", the line
    // versionRange="[1,)" leaves "Range=..." and is passed over.
    if (line.substr(0, key.size()) == key) {
      std::string_view rest = text::trim(line.substr(key.size()));
      if (!rest.empty() && rest.front() == '=') {
        std::string_view value = text::trim(rest.substr(1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
      }
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<ModTitle> read_mod_title(const sfs::path& path) {
  auto jar = Jar::open(path);
  if (!jar) return std::nullopt;
  static const char* kEntries[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/mods.toml",
                                   "META-INF/neoforge.mods.toml"};
  for (size_t i = 0; i < std::size(kEntries); ++i) {
    if (!jar->has(kEntries[i])) continue;
    // The first entry present decides; when it cannot be used, the later names are not tried.
    auto text = jar->read(kEntries[i]);
    if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
    // The index picks the reader, so the order of kEntries matters: 0 is Fabric, 1 is Quilt, and
    // the rest are TOML.
    return i < 2 ? from_fabric_json(*text, i == 1) : from_mods_toml(*text);
  }
  return std::nullopt;
}

std::vector<ContentItem> scan_installed_content(std::string_view instance) {
  std::vector<ContentItem> items;
  if (!instances::is_valid_instance_id(instance)) return items;
  const TrackedMap record = load_tracked_content(instance);
  const sfs::path game = instances::game_dir(instance);
  for (const Folder& folder : kFolders) {
    const sfs::path dir = game / folder.name;
    std::error_code ec;
    sfs::directory_iterator it(dir, ec), end;
    // A missing or unreadable folder is skipped and the others are still scanned.
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const sfs::path& path = it->path();
      // The converted name is for display and the record key; the file itself is reached through
      // path, whose bytes may not be valid UTF-8.
      const std::string name = text::to_valid_utf8(path.filename().native());
      const std::string_view base = strip_disabled(name);
      // Exact lower-case suffixes, as the compatibility scan and the other readers of mods judge them.
      const bool archive = text::ends_with(base, ".jar") || text::ends_with(base, ".zip");
      if (!archive) {
        std::error_code dec;
        if (!folder.packs || !it->is_directory(dec)) continue;  // links to folders count
      }
      ContentItem item;
      item.file = name;
      item.kind = folder.kind;
      // 9 is the length of ".disabled". The size test comes first because the subtraction would
      // wrap around for a shorter name.
      item.enabled = !(name.size() >= 9 && std::string_view(name).substr(name.size() - 9) == ".disabled");
      const Tracked* t = nullptr;
      if (auto r = record.find(tracked_key(folder.name, name)); r != record.end()) t = &r->second;
      if (t) {
        item.source = t->source;
        item.projectId = t->projectId;
        item.iconUrl = t->iconUrl;
        item.pinned = t->pinned;
      }
      // An entry without a title still supplied its source, project and icon above; only title and
      // version are then taken from elsewhere.
      if (t && !t->title.empty()) {
        item.title = t->title;
        item.version = t->versionNumber;
      } else if (folder.packs) {
        item.title = strip_all(base, ".zip");
      } else if (auto meta = read_mod_title(path)) {
        item.title = std::move(meta->title);
        item.version = std::move(meta->version);
      } else {
        item.title = strip_all(base, ".jar");
      }
      item.size = entry_size(path);
      items.push_back(std::move(item));
    }
  }
  // Each title is lower-cased once, paired with its index, and only the text is compared. "Sodium"
  // and "sodium" are thus equal and keep their scan order. Each index occurs once, so no item is
  // moved from twice.
  if (items.size() >= 2) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(text::to_lower(items[i].title), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ContentItem> sorted;
    sorted.reserve(items.size());
    for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
    items = std::move(sorted);
  }
  return items;
}

OrderedJson content_item_to_json(const ContentItem& item) {
  OrderedJson o = OrderedJson::object();
  o["file"] = item.file;
  o["kind"] = item.kind;
  o["enabled"] = item.enabled;
  o["title"] = item.title;
  o["version"] = item.version;
  o["iconUrl"] = item.iconUrl;
  o["source"] = item.source;
  o["projectId"] = item.projectId;
  o["size"] = item.size;
  o["pinned"] = item.pinned;
  return o;
}

OrderedJson content_list_to_json(const std::vector<ContentItem>& items) {
  // Made an array at once, so an empty list becomes [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const auto& item : items) out.push_back(content_item_to_json(item));
  return out;
}

}  // namespace cv::content
