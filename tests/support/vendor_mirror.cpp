/*
 * Serves a map from request path to body through a fake HTTP server and fills it with version
 * documents whose downloads lead back to it. The constructor sets the endpoint overrides, stores a
 * rewritten manifest and adds one GET route that looks paths up in the map, so a later put or
 * erase shows at the next request. A version is built from the inside out: its downloads are
 * stored and their hashes written into the document, and only then is the document serialised,
 * hashed and listed. The mutex covers single map operations, while a manifest update is a read
 * followed by a write, so add versions from one thread at a time.
 */
#include "support/vendor_mirror.hpp"

#include <zip.h>

#include <fstream>
#include <sstream>

#include "platform/hash.hpp"

namespace cv::test {

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  const auto path = dir / "a.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  // A fixed time stamp, so one list of entries always gives the same bytes (and SHA-1).
  constexpr time_t kStamp = 1700000000;
  for (const auto& [name, data] : entries) {
    // The final 0 means libzip neither copies nor frees the data: `entries` must stay alive until
    // zip_close, which reads it.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_int64_t index = -1;
    // A name ending in "/" makes a folder entry, whose content is ignored. Names must not be
    // empty, as back() needs a character.
    if (name.back() == '/') {
      zip_source_free(src);
      index = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
    } else if ((index = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)) < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(src);
    }
    if (index >= 0) zip_file_set_mtime(z, static_cast<zip_uint64_t>(index), kStamp, 0);
  }
  // The archive is written to disk here, so the file can be read only after this call.
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
  return read_text(path);
}

Json fixture_json(const std::string& name) {
  return parse_json(read_text(std::filesystem::path(CV_TEST_DATA_DIR) / "minecraft" / name));
}

VendorMirror::VendorMirror() {
  for (auto [name, path] : std::vector<std::pair<std::string, std::string>>{{"VERSION_MANIFEST", "/meta"},
                                                                            {"LIBRARIES", "/libraries"},
                                                                            {"FORGE_MAVEN", "/forge"},
                                                                            {"MAVEN_CENTRAL", "/central"},
                                                                            {"RESOURCES", "/resources"}}) {
    // Each guard sits behind a pointer so that a growing vector moves pointers only; copying and
    // destroying the guards themselves would restore the variables early.
    overrides_.push_back(std::make_unique<EndpointOverride>(name, url(path)));
  }
  // The real manifest, every address pointing here (unserved ids answer 404).
  Json manifest = fixture_json("version_manifest_v2.json");
  for (auto& v : manifest["versions"]) {
    v["url"] =
        url("/meta/v1/packages/" + v["sha1"].get<std::string>() + "/" + v["id"].get<std::string>() + ".json");
  }
  set_manifest(manifest);
  server.route_prefix("GET", "/", [this](const FakeRequest& req) {
    FakeResponse res;
    if (auto b = body(req.path)) {
      res.body = std::move(*b);
      res.content_type = "application/octet-stream";
    } else {
      res.status = 404;
      res.body = "{\"error\":\"not found\"}";
    }
    return res;
  });
}

void VendorMirror::put(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  files_[path] = std::move(body);
}

void VendorMirror::erase(const std::string& path) {
  std::lock_guard lock(mu_);
  files_.erase(path);
}

std::optional<std::string> VendorMirror::body(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  // Returns a copy, so the caller can use the body after the lock is gone, even if the path is
  // replaced meanwhile.
  return it->second;
}

// Needs a body at kManifestPath, which the constructor puts there; don't erase that path before
// adding a version.
Json VendorMirror::manifest() const { return parse_json(*body(kManifestPath)); }
void VendorMirror::set_manifest(const Json& manifest) { put(kManifestPath, dump_compact(manifest)); }

std::string VendorMirror::rewrite_download(Json& entry, const std::string& path, std::string body) {
  entry["url"] = url(path);
  // Hash and size are taken before the body is moved into the map. For id "1.20" the client jar is
  // the text "client jar of 1.20", so its size is 18.
  entry["sha1"] = hash::sha1_hex(body);
  entry["size"] = body.size();
  put(path, std::move(body));
  return path;
}

void VendorMirror::list_in_manifest(const std::string& id, const std::string& path, const std::string& body) {
  Json m = manifest();
  Json entry = {{"id", id},
                {"type", "release"},
                {"url", url(path)},
                {"time", "2025-01-01T00:00:00+00:00"},
                {"releaseTime", "2025-01-01T00:00:00+00:00"},
                {"sha1", hash::sha1_hex(body)},
                {"complianceLevel", 1}};
  auto& versions = m["versions"];
  for (auto it = versions.begin(); it != versions.end(); ++it) {
    if ((*it)["id"] == id) {
      // Erasing invalidates the iterator, so the loop must stop here. Adding an id again thus
      // replaces its entry and moves it to the front.
      versions.erase(it);
      break;
    }
  }
  versions.insert(versions.begin(), entry);
  set_manifest(m);
}

Json VendorMirror::add_version(Json doc, std::optional<Json> index) {
  const std::string id = doc["id"];
  if (doc.contains("downloads") && doc["downloads"].contains("client")) {
    rewrite_download(doc["downloads"]["client"], "/data/" + id + "/client.jar", "client jar of " + id);
  }
  for (auto& lib : doc["libraries"]) {
    if (!lib.contains("downloads")) continue;
    auto& d = lib["downloads"];
    if (d.contains("artifact") && d["artifact"].is_object()) {
      std::string p = d["artifact"]["path"];
      rewrite_download(d["artifact"], "/libraries/" + p, "library " + p);
    }
    if (d.contains("classifiers")) {
      for (auto& [name, entry] : d["classifiers"].items()) {
        std::string p = entry["path"];
        // For "a/foo-natives.jar" the stem is "foo-natives", and the archive holds
        // linux/x64/libfoo-natives.so.
        std::string stem = std::filesystem::path(p).stem().string();
        std::string zip = make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                    {"META-INF/x.SHA1", "signature"},
                                    {"linux/x64/lib" + stem + ".so", "native code of " + stem}});
        rewrite_download(entry, "/libraries/" + p, zip);
      }
    }
  }
  if (doc.contains("logging") && doc["logging"].contains("client")) {
    auto& file = doc["logging"]["client"]["file"];
    rewrite_download(file, "/data/logging/" + file["id"].get<std::string>(), "<Configuration/>");
  }
  if (doc.contains("assetIndex")) {
    // A given index is served as it is; its objects are there only if make_index() or put() stored
    // them. The generated one has four names but three objects, because the two "sound a" entries
    // share a hash.
    Json idx = index ? *index
                     : make_index({{"minecraft/sounds/a.ogg", "sound a"},
                                   {"minecraft/lang/en_us.json", "{\"lang\":1}"},
                                   {"icons/icon_16x16.png", "icon"},
                                   {"minecraft/sounds/same-as-a.ogg", "sound a"}});
    auto& ai = doc["assetIndex"];
    std::string text = dump_compact(idx);
    rewrite_download(ai, "/data/indexes/" + ai["id"].get<std::string>() + ".json", text);
  }
  std::string path = "/meta/v1/packages/x/" + id + ".json";
  // Serialised only now that all the rewrites are done; a later change to `doc` would not reach
  // the served text or its hash.
  std::string text = dump_compact(doc);
  put(path, text);
  list_in_manifest(id, path, text);
  return doc;
}

Json VendorMirror::add_fixture_version(const std::string& file, std::optional<Json> index) {
  return add_version(fixture_json(file), std::move(index));
}

void VendorMirror::add_raw_version(const std::string& id, const std::string& text, bool listed) {
  std::string path = "/meta/v1/packages/raw/" + id + ".json";
  // The text is not parsed, so it need not be valid JSON. Unlisted, it can be fetched only by its
  // path.
  put(path, text);
  if (listed) list_in_manifest(id, path, text);
}

Json VendorMirror::make_index(const std::map<std::string, std::string>& assets, Json flags) {
  Json index = flags;
  // Replaces an "objects" key that `flags` may carry; its other keys stay beside it.
  index["objects"] = Json::object();
  for (const auto& [name, content] : assets) {
    std::string h = hash::sha1_hex(content);
    index["objects"][name] = {{"hash", h}, {"size", content.size()}};
    // Objects are stored by content: a hash starting with 3f is served under /resources/3f/ by its
    // full hash.
    put("/resources/" + h.substr(0, 2) + "/" + h, content);
  }
  return index;
}

}  // namespace cv::test
