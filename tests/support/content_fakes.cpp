/*
 * Plays the Modrinth and CurseForge services, and their file hosts, from memory on one local HTTP
 * server. Tests fill it through the add, replace and override methods, which build JSON records
 * and store the matching file bytes as blobs under their URL path. Requests are routed by prefix:
 * "/v2/" to modrinth(), "/v1/" to curseforge(), and "/cdn/" and "/cf/" to cdn(), with two POST
 * routes for lookups by digest. The records hold addresses of this same server, so a client can go
 * from search to version to download. Test calls and request handlers share the maps and lists
 * under mu_.
 */
#include "support/content_fakes.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::test {

namespace {

// Bitwise CRC-32 as PNG chunks need it: start with all bits set, shift right eight times per byte,
// and invert at the end. Empty input gives 0, and "123456789" gives 0xcbf43926.
uint32_t crc32(std::string_view data) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

// Highest byte first, as PNG and the zlib checksum require: 1 becomes 00 00 00 01.
void put_be32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char((v >> s) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data. The type must
// have at least four characters, because exactly four are read.
void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, crc32(body));
}

// An empty needle is found in any text, so callers that treat an empty query specially test for it
// first.
bool lower_contains(const std::string& hay, const std::string& needle) {
  return text::to_lower(hay).find(text::to_lower(needle)) != std::string::npos;
}

// A value that is not a list counts as not containing the text, so absent or null fields simply
// fail to match.
bool contains(const Json& list, const std::string& value) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(), [&](const Json& v) { return v.is_string() && v == value; });
}

// A JSON list from a query parameter, or nothing when absent or not a list of texts.
std::optional<std::vector<std::string>> list_param(const FakeRequest& req, const std::string& name) {
  auto raw = req.param(name);
  if (!raw) return std::nullopt;
  try {
    Json v = parse_json(*raw);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Entries that are not texts are skipped, so a list without any texts comes back empty rather
    // than absent. Callers treat the two differently: absent means no filter, empty matches
    // nothing.
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

// The names are those found in a file's "gameVersions". An unknown number gives an empty name,
// which matches no file unless its list holds an empty text.
const char* cf_loader_name(int type) {
  switch (type) {
    case 1:
      return "Forge";
    case 4:
      return "Fabric";
    case 5:
      return "Quilt";
    case 6:
      return "NeoForge";
  }
  return "";
}

// A path as the service writes it in an address: spaces (common in pack file names) escaped.
std::string url_path(const std::string& path) {
  std::string out;
  for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// Empty pieces are kept: "project/abc/" gives "project", "abc" and "", and an empty text gives one
// empty piece. The part counts checked in the handlers depend on this.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

// The id, name and version go into the archive, so jars that differ in one of them have different
// bytes and can be told apart by digest.
std::string fabric_jar(const std::string& mod_id, const std::string& name, const std::string& version) {
  Json meta = {{"schemaVersion", 1}, {"id", mod_id}, {"name", name}, {"version", version}};
  return make_zip({{"fabric.mod.json", meta.dump(2)},
                   {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n"},
                   {mod_id + "/Main.class", std::string("\xca\xfe\xba\xbe", 4) + mod_id}});
}

// The arguments are pasted in unescaped. The last one must be empty or start with a comma, for
// example ,"depends":{} to add a field after the version.
std::string fabric_meta_jar(const std::string& id, const std::string& version, const std::string& rest) {
  return make_zip({{"fabric.mod.json",
                    R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + "\"" + rest + "}"}});
}

// Builds a complete 1x1 image by hand, so the colour is the only input and no image library is
// needed.
std::string one_pixel_png(uint8_t r, uint8_t g, uint8_t b) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put_be32(ihdr, 1);
  put_be32(ihdr, 1);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
  png_chunk(out, "IHDR", ihdr);
  // One row: the leading 0 is the PNG filter type "none", then the three colour bytes. The stored
  // block header below is written for exactly these four bytes.
  const std::string raw{char(0), char(r), char(g), char(b)};
  // A zlib stream holding one stored block, with its Adler-32.
  std::string z("\x78\x01\x01\x04\x00\xfb\xff", 7);
  z += raw;
  // For the colour 40, 40, 160 the row is 0, 40, 40, 160: a goes 1, 41, 81, 241 and bsum goes 1,
  // 42, 123, 364, which is written as 0x016c00f1.
  uint32_t a = 1, bsum = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    bsum = (bsum + a) % 65521;
  }
  put_be32(z, (bsum << 16) | a);
  png_chunk(out, "IDAT", z);
  png_chunk(out, "IEND", "");
  return out;
}

// The recorded projects are read from disk once and kept for later calls. An unknown slug falls
// back to the second record, so callers get a realistic project whose fields they can then
// overwrite.
Json modrinth_corpus_project(const std::string& slug) {
  static const Json all =
      parse_json(read_text(std::filesystem::path(CV_TEST_DATA_DIR) / "content" / "modrinth-projects.json"));
  for (const auto& p : all)
    if (p.value("slug", "") == slug) return p;
  return all.at(1);
}

// With point set, the overrides send the program's service addresses to this server for as long as
// the object holds them. Without it the server still answers, but a test must pass its address
// itself.
ContentProviders::ContentProviders(bool point) {
  if (point) {
    overrides_.push_back(std::make_unique<EndpointOverride>("MODRINTH", server.url()));
    overrides_.push_back(std::make_unique<EndpointOverride>("CURSEFORGE", server.url()));
  }
  server.route_prefix("GET", "/v2/", [this](const FakeRequest& r) { return modrinth(r); });
  server.route_prefix("GET", "/v1/", [this](const FakeRequest& r) { return curseforge(r); });
  server.route_prefix("GET", "/cdn/", [this](const FakeRequest& r) { return cdn(r); });
  server.route_prefix("GET", "/cf/", [this](const FakeRequest& r) { return cdn(r); });
  server.route("POST", "/v2/version_files", [this](const FakeRequest& r) { return version_files(r, false); });
  server.route("POST", "/v2/version_files/update",
               [this](const FakeRequest& r) { return version_files(r, true); });
}

// The path is given without "/cdn/" and the full address is returned. Serving the same path again
// replaces the bytes.
std::string ContentProviders::serve_file(const std::string& path, std::string bytes) {
  std::lock_guard lock(mu_);
  blobs_["/cdn/" + path] = std::move(bytes);
  return url("/cdn/" + path);
}

// From now on both digest routes give this reply, whatever the request body says; the body may be
// text that is not JSON, to imitate a broken service.
void ContentProviders::override_version_files(int status, std::string body) {
  std::lock_guard lock(mu_);
  version_files_override_ = std::pair{status, std::move(body)};
}

// The caller must hold mu_, and the returned pointer is good only while it does. If several
// versions hold the same file, the one added first is returned.
const Json* ContentProviders::version_by_sha1(const std::string& sha1) const {
  for (const auto& id : version_order_) {
    const Json& v = versions_.at(id);
    for (const auto& f : v.value("files", Json::array()))
      if (f.contains("hashes") && f["hashes"].value("sha1", "") == sha1) return &v;
  }
  return nullptr;
}

// The service's bulk lookups by digest: the version that holds each file, or (update) the newest
// version of that file's project for the game versions and loaders asked.
FakeResponse ContentProviders::version_files(const FakeRequest& req, bool update) {
  std::lock_guard lock(mu_);
  // Checked before the body is parsed, and sent without the configured latency.
  if (version_files_override_) {
    FakeResponse r;
    r.status = version_files_override_->first;
    r.body = version_files_override_->second;
    return r;
  }
  Json body;
  try {
    body = parse_json(req.body);
  } catch (...) {
    return json(400, {{"error", "invalid_input"}, {"description", "Error while parsing the body"}});
  }
  Json reply = Json::object();
  for (const auto& h : body.value("hashes", Json::array())) {
    const Json* v = version_by_sha1(h.get<std::string>());
    // An unknown digest is left out of the reply rather than reported as an error.
    if (!v) continue;
    if (!update) {
      reply[h.get<std::string>()] = *v;
      continue;
    }
    const Json* best = nullptr;
    for (const auto& id : version_order_) {
      const Json& c = versions_.at(id);
      if (c["project_id"] != (*v)["project_id"]) continue;
      // A filter that was not sent passes; a sent one needs a single common value. Asking for
      // "fabric" and "quilt" accepts a version that lists just "fabric", while an empty list
      // accepts none.
      auto meets = [&](const char* key) {
        if (!body.contains(key)) return true;
        for (const auto& want : body[key])
          if (contains(c[key], want.get<std::string>())) return true;
        return false;
      };
      if (!meets("game_versions") || !meets("loaders")) continue;
      // Dates are compared as text, which gives time order as long as they share one ISO layout.
      // On equal dates the version added first stays.
      if (!best || c.value("date_published", "") > best->value("date_published", "")) best = &c;
    }
    if (best) reply[h.get<std::string>()] = *best;
  }
  return json(200, reply);
}

// The handlers capture this object, so the server is stopped before the members they use are
// destroyed.
ContentProviders::~ContentProviders() { server.stop(); }

// Delays later JSON replies and files that are found; a missing file and an overridden digest
// lookup are answered without it.
void ContentProviders::set_latency(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  latency_ = d;
}

// Reads latency_ without locking, so the handlers call it with mu_ already held.
FakeResponse ContentProviders::json(int status, const Json& body) const {
  FakeResponse r;
  r.status = status;
  r.body = body.dump();
  r.delay = latency_;
  return r;
}

// Starts from a recorded project, lays the given fields over it, and returns the record as stored.
// A nested object in the fields replaces the recorded one whole; it is not merged.
Json ContentProviders::add_project(const Json& fields, std::vector<std::string> members) {
  const std::string slug = fields.value("slug", std::string("sodium"));
  Json p = modrinth_corpus_project(slug);
  for (const auto& [k, v] : fields.items()) p[k] = v;
  const std::string id = p["id"].get<std::string>();
  // Gives projects differing icon colours from the first hex digit of a digest of the id: '0' is
  // 48, so shade is 144 and the green value 200 - 72 = 128. An 'a' is 97, and 291 wraps to 35.
  const uint8_t shade = uint8_t(hash::sha1_hex(id)[0] * 3);
  const std::string icon = "/cdn/data/" + id + "/icon.png";
  std::lock_guard lock(mu_);
  blobs_[icon] = one_pixel_png(shade, uint8_t(200 - shade / 2), 90);
  // An icon address given by the test is kept, so it can point to a missing or foreign image; the
  // same holds for a given gallery.
  if (!fields.contains("icon_url")) p["icon_url"] = url(icon);
  if (!fields.contains("gallery") && p["gallery"].is_array()) {
    int n = 0;
    for (auto& g : p["gallery"]) {
      const std::string path = "/cdn/data/" + id + "/images/" + std::to_string(n++) + ".png";
      // The counter has already moved on here: image 0 gets green 40 and image 1 gets 80.
      blobs_[path] = one_pixel_png(40, uint8_t(40 * n), 160);
      g["url"] = url(path);
    }
  }
  // An id is held once. Adding it again removes the old record and puts the new one at the end,
  // which also changes its place in unsorted search results.
  std::erase_if(projects_, [&](const Json& q) { return q["id"] == id; });
  projects_.push_back(p);
  members_[id] = std::move(members);
  return p;
}

// Stores the record exactly as given, for shapes that add_project would not build. Members and
// images stay as they were.
void ContentProviders::replace_project(Json record) {
  std::lock_guard lock(mu_);
  // The old record must be erased first, because the comparison reads the id from the record that
  // is moved away on the next line.
  std::erase_if(projects_, [&](const Json& q) { return q["id"] == record["id"]; });
  projects_.push_back(std::move(record));
}

// Names a project and leaves the version open; the sibling below names a version and leaves the
// project null, which are the two ways a dependency can be written.
Json ContentProviders::dependency(const std::string& project_id, const std::string& type) {
  return {
      {"version_id", nullptr}, {"project_id", project_id}, {"file_name", nullptr}, {"dependency_type", type}};
}

Json ContentProviders::dependency_on_version(const std::string& version_id, const std::string& type) {
  return {
      {"version_id", version_id}, {"project_id", nullptr}, {"file_name", nullptr}, {"dependency_type", type}};
}

// Add the project first if its title, slug and supported lists matter: without it the project id
// stands in for title and slug, and the version can be found by id but not listed under a project.
Json ContentProviders::add_version(VersionSpec spec) {
  std::lock_guard lock(mu_);
  std::string title = spec.project_id;
  std::string slug = spec.project_id;
  for (auto& p : projects_) {
    if (p["id"] != spec.project_id) continue;
    title = p.value("title", title);
    slug = p.value("slug", slug);
    // The project lists every game version and loader its versions support, as the service does.
    for (const auto& [key, values] :
         {std::pair{"game_versions", &spec.game_versions}, {"loaders", &spec.loaders}}) {
      if (!p[key].is_array()) p[key] = Json::array();
      for (const auto& v : *values)
        if (!contains(p[key], v)) p[key].push_back(v);
    }
  }
  // A version without files gets one jar, such as "sodium-1.0.jar" for slug "sodium" and version
  // number "1.0".
  if (spec.files.empty()) spec.files.push_back({slug + "-" + spec.version_number + ".jar"});
  Json files = Json::array();
  for (auto& f : spec.files) {
    if (f.bytes.empty()) f.bytes = fabric_jar(slug, title, spec.version_number);
    // The stored path keeps its spaces; they are escaped only in the address written into the
    // record.
    const std::string path = "/cdn/data/" + spec.project_id + "/versions/" + spec.id + "/" + f.name;
    blobs_[path] = f.bytes;
    files.push_back({{"hashes",
                      {{"sha512", hash::sha256_hex(f.bytes) + hash::sha256_hex(f.name)},
                       {"sha1", f.sha1.value_or(hash::sha1_hex(f.bytes))}}},
                     {"url", url(url_path(path))},
                     {"filename", f.name},
                     {"primary", f.primary},
                     {"size", f.bytes.size()},
                     {"file_type", nullptr}});
  }
  Json v = {{"game_versions", spec.game_versions},
            {"loaders", spec.loaders},
            {"ordering", nullptr},
            {"id", spec.id},
            {"project_id", spec.project_id},
            {"author_id", "uhPSqlnd"},
            {"featured", false},
            {"name", spec.name.empty() ? title + " " + spec.version_number : spec.name},
            {"version_number", spec.version_number},
            {"changelog", "Fixes and improvements."},
            {"changelog_url", nullptr},
            {"date_published", spec.date},
            {"downloads", 1234},
            {"version_type", spec.version_type},
            {"status", "listed"},
            {"requested_status", nullptr},
            {"files", files},
            {"dependencies", spec.dependencies}};
  // Adding an id again replaces the record but keeps its place in version_order_, so the id is not
  // listed twice.
  if (!versions_.count(spec.id)) version_order_.push_back(spec.id);
  versions_[spec.id] = v;
  return v;
}

// Takes recorded versions whose real files are not at hand. Each file gets a small generated jar,
// and its address, sha1 and size are rewritten to agree with those bytes. The caller's records are
// copied and stay unchanged.
void ContentProviders::add_real_versions(const Json& records) {
  std::lock_guard lock(mu_);
  for (Json v : records) {
    const std::string id = v["id"], project = v["project_id"];
    for (auto& f : v["files"]) {
      const std::string name = f["filename"];
      const std::string bytes = fabric_jar(project, v.value("name", name), v.value("version_number", ""));
      const std::string path = "/cdn/data/" + project + "/versions/" + id + "/" + name;
      blobs_[path] = bytes;
      f["url"] = url(path);
      f["hashes"]["sha1"] = hash::sha1_hex(bytes);
      f["size"] = bytes.size();
    }
    if (!versions_.count(id)) version_order_.push_back(id);
    versions_[id] = std::move(v);
  }
}

// The version is stored under the id argument, not the one inside the record, so the record may
// lack an id or carry a wrong one.
void ContentProviders::replace_version(const std::string& id, Json record) {
  std::lock_guard lock(mu_);
  if (!versions_.count(id)) version_order_.push_back(id);
  versions_[id] = std::move(record);
}

// The key is compared with the text in the request path. A reply set for a slug is not used when
// the project is asked for by id.
void ContentProviders::override_version_list(const std::string& project, Json reply) {
  std::lock_guard lock(mu_);
  version_list_overrides_[project] = std::move(reply);
}

// The reply is sent with status 200 for any later search, whatever the query, facets or page.
void ContentProviders::override_search(Json reply) {
  std::lock_guard lock(mu_);
  search_override_ = std::move(reply);
}

// The pointer leads into projects_, so it must not be used after mu_ is released or a project is
// added or replaced.
const Json* ContentProviders::find_project(const std::string& id_or_slug) const {
  for (const auto& p : projects_)
    if (p["id"] == id_or_slug || p["slug"] == id_or_slug) return &p;
  return nullptr;
}

// Turns a project record into the differently named shape of a search result: "followers" becomes
// "follows", "published" becomes "date_created", and the gallery shrinks to plain addresses. The
// author is the first member, or empty if there are none.
Json ContentProviders::search_hit(const Json& p) const {
  const std::string id = p["id"].get<std::string>();
  auto m = members_.find(id);
  Json gallery = Json::array();
  for (const auto& g : p.value("gallery", Json::array())) gallery.push_back(g.value("url", ""));
  Json versions = p.value("game_versions", Json::array());
  return {{"project_id", id},
          {"project_type", p.value("project_type", "mod")},
          {"slug", p.value("slug", "")},
          {"author", m != members_.end() && !m->second.empty() ? m->second.front() : ""},
          {"title", p.value("title", "")},
          {"description", p.value("description", "")},
          {"categories", p.value("categories", Json::array())},
          {"display_categories", p.value("categories", Json::array())},
          {"versions", versions},
          {"downloads", p.value("downloads", 0)},
          {"follows", p.value("followers", 0)},
          {"icon_url", p.value("icon_url", "")},
          {"date_created", p.value("published", "")},
          {"date_modified", p.value("updated", "")},
          {"latest_version", versions.empty() ? Json("") : versions.back()},
          {"license", p.contains("license") ? p["license"].value("id", "") : ""},
          {"client_side", p.value("client_side", "required")},
          {"server_side", p.value("server_side", "optional")},
          {"gallery", gallery},
          {"featured_gallery", nullptr},
          {"color", p.value("color", 0)}};
}

// The path is split and matched by its number of parts: "/v2/project/abc/version" becomes
// "project", "abc", "version". What matches no branch ends in the 404 at the bottom.
FakeResponse ContentProviders::modrinth(const FakeRequest& req) {
  std::lock_guard lock(mu_);
  const std::vector<std::string> parts = split(req.path.substr(4), '/');  // after "/v2/"
  const Json not_found = {{"error", "not_found"}, {"description", "the requested route does not exist"}};
  if (parts.size() == 1 && parts[0] == "search") {
    if (search_override_) return json(200, *search_override_);
    std::vector<std::vector<std::string>> facets;
    if (auto raw = req.param("facets")) {
      try {
        for (const auto& group : parse_json(*raw)) facets.push_back(group.get<std::vector<std::string>>());
      } catch (...) {
        return json(400, {{"error", "invalid_input"}, {"description", "Error while parsing facets"}});
      }
    }
    const std::string query = req.param("query").value_or("");
    std::vector<Json> hits;
    for (const auto& p : projects_) {
      Json hit = search_hit(p);
      if (!query.empty() && !lower_contains(hit["title"], query) && !lower_contains(hit["slug"], query) &&
          !lower_contains(hit["description"], query))
        continue;
      bool ok = true;
      // Values inside a group are alternatives, and all groups must hold.
      // [["categories:fabric","categories:quilt"],["versions:1.20.1"]] means either loader, and
      // that game version.
      for (const auto& group : facets) {
        bool any = false;
        for (const auto& f : group) {
          const auto colon = f.find(':');
          const std::string key = f.substr(0, colon),
                            value = colon == std::string::npos ? "" : f.substr(colon + 1);
          // A facet with another key sets nothing, so a group made up only of such facets rejects
          // the project.
          if (key == "project_type") any = any || hit["project_type"] == value;
          if (key == "versions") any = any || contains(hit["versions"], value);
          if (key == "categories")
            any = any || contains(hit["categories"], value) ||
                  contains(p.value("loaders", Json::array()), value);
        }
        ok = ok && any;
      }
      if (ok) hits.push_back(std::move(hit));
    }
    // Another index value leaves the hits in the order the projects were added. The stable sort
    // keeps that order between equal download counts too.
    if (req.param("index") == "downloads")
      std::stable_sort(hits.begin(), hits.end(),
                       [](const Json& a, const Json& b) { return a["downloads"] > b["downloads"]; });
    const size_t offset = std::stoul(req.param("offset").value_or("0"));
    const size_t limit = std::stoul(req.param("limit").value_or("10"));
    Json page = Json::array();
    // With 25 hits, offset 20 and limit 10 give the last five, while total_hits stays 25. An
    // offset past the end gives an empty page.
    for (size_t i = offset; i < hits.size() && i < offset + limit; ++i) page.push_back(hits[i]);
    return json(200, {{"hits", page}, {"offset", offset}, {"limit", limit}, {"total_hits", hits.size()}});
  }
  if (parts.size() >= 2 && parts[0] == "project") {
    // The result may be null here. That is not refused yet, because a version list override can
    // answer for a project that was not added.
    const Json* p = find_project(parts[1]);
    if (parts.size() == 3 && parts[2] == "version") {
      if (auto o = version_list_overrides_.find(parts[1]); o != version_list_overrides_.end())
        return json(200, o->second);
      if (!p) return json(404, not_found);
      const auto games = list_param(req, "game_versions");
      const auto loaders = list_param(req, "loaders");
      std::vector<Json> list;
      for (const auto& id : version_order_) {
        const Json& v = versions_.at(id);
        // Compared with the id of the project found, so a request by slug lists the same versions
        // as one by id.
        if (v.value("project_id", "") != (*p)["id"]) continue;
        auto any_of = [&](const Json& have, const std::vector<std::string>& want) {
          return std::any_of(want.begin(), want.end(),
                             [&](const std::string& w) { return contains(have, w); });
        };
        // A missing filter lets the version through, while a sent but empty list matches no
        // version.
        if (games && !any_of(v["game_versions"], *games)) continue;
        if (loaders && !any_of(v["loaders"], *loaders)) continue;
        list.push_back(v);
      }
      // The service lists the newest first.
      std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
        return a.value("date_published", "") > b.value("date_published", "");
      });
      return json(200, list);
    }
    if (!p) return json(404, not_found);
    if (parts.size() == 2) return json(200, *p);
    if (parts.size() == 3 && parts[2] == "members") {
      Json list = Json::array();
      int n = 0;
      // A project stored without members gets an empty list here, so the reply is an empty array
      // rather than an error.
      for (const auto& name : members_[(*p)["id"].get<std::string>()]) {
        list.push_back({{"team_id", p->value("team", "")},
                        {"user",
                         {{"id", "u" + std::to_string(n)},
                          {"username", name},
                          {"name", nullptr},
                          {"avatar_url", ""},
                          {"bio", nullptr},
                          {"created", "2020-01-01T00:00:00Z"},
                          {"role", "developer"}}},
                        {"role", n == 0 ? "Owner" : "Contributor"},
                        {"permissions", nullptr},
                        {"accepted", true},
                        {"payouts_split", nullptr},
                        {"ordering", n}});
        ++n;
      }
      return json(200, list);
    }
  }
  if (parts.size() == 2 && parts[0] == "version") {
    auto it = versions_.find(parts[1]);
    if (it == versions_.end()) return json(404, not_found);
    return json(200, it->second);
  }
  if (parts.size() == 1 && (parts[0] == "versions" || parts[0] == "projects")) {
    Json list = Json::array();
    // Unknown ids are skipped and the reply stays 200, so it can be shorter than the request.
    // Without a usable "ids" parameter it is empty. Projects may be asked for by slug as well.
    for (const auto& id : list_param(req, "ids").value_or(std::vector<std::string>{})) {
      if (parts[0] == "versions") {
        if (auto it = versions_.find(id); it != versions_.end()) list.push_back(it->second);
      } else if (const Json* p = find_project(id)) {
        list.push_back(*p);
      }
    }
    return json(200, list);
  }
  return json(404, not_found);
}

// Builds a pack in the .mrpack layout: the listed files are served separately and named in the
// index with digest and size, while the overrides travel inside the archive. The result is the
// version record, whose id is the project id plus "-v1".
Json ContentProviders::add_modpack(const std::string& id, const std::string& slug, const std::string& title,
                                   const std::vector<PackFile>& files,
                                   const std::vector<PackFile>& overrides) {
  // No lock is taken in this method, because the methods it calls take mu_ themselves.
  add_project({{"id", id}, {"slug", slug}, {"title", title}, {"project_type", "modpack"}});
  Json entries = Json::array();
  for (const auto& f : files) {
    // The "packfiles/" folder is what cdn() recognises when it slows down pack downloads.
    const std::string address = serve_file("packfiles/" + slug + "/" + f.path, f.bytes);
    entries.push_back({{"path", f.path},
                       {"hashes", {{"sha1", hash::sha1_hex(f.bytes)}}},
                       {"env", {{"client", "required"}, {"server", "required"}}},
                       {"downloads", Json::array({address})},
                       {"fileSize", f.bytes.size()}});
  }
  const Json index = {
      {"formatVersion", 1},   {"game", "minecraft"},
      {"versionId", "1.0.0"}, {"name", title},
      {"files", entries},     {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}}};
  std::vector<std::pair<std::string, std::string>> archive{{"modrinth.index.json", index.dump(2)}};
  for (const auto& o : overrides) archive.emplace_back("overrides/" + o.path, o.bytes);
  return add_version({.id = id + "-v1",
                      .project_id = id,
                      .game_versions = {"1.20.1"},
                      .files = {{.name = title + " 1.0.0.mrpack", .bytes = make_zip(archive)}}});
}

// Affects files under "/cdn/packfiles/" only; the pack archive itself and plain jars come at
// normal speed. Useful for catching an installation halfway.
void ContentProviders::throttle_pack_files(size_t piece, std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  pack_piece_ = piece;
  pack_piece_delay_ = delay;
}

// An empty key, once set, turns the check off again.
void ContentProviders::require_key(std::string key) {
  std::lock_guard lock(mu_);
  cf_key_ = std::move(key);
}

// Refuses the search while lookups by id and file lists go on working, as opposed to a wrong key,
// which blocks the whole CurseForge side.
void ContentProviders::refuse_search() {
  std::lock_guard lock(mu_);
  cf_refuse_search_ = true;
}

// Fills a complete record with defaults and lays the given fields over it one by one. Tests with
// several mods must pass different ids, since a repeated id replaces the earlier mod.
Json ContentProviders::add_cf_mod(const Json& fields) {
  Json mod = {
      {"id", 238222},
      {"gameId", 432},
      {"name", "Just Enough Items (JEI)"},
      {"slug", "jei"},
      {"links",
       {{"websiteUrl", "https://www.curseforge.com/minecraft/mc-mods/jei"},
        {"wikiUrl", ""},
        {"issuesUrl", "https://github.com/mezz/JustEnoughItems/issues"},
        {"sourceUrl", "https://github.com/mezz/JustEnoughItems"}}},
      {"summary", "View Items and Recipes"},
      {"status", 4},
      {"downloadCount", 312546789.0},
      {"isFeatured", false},
      {"primaryCategoryId", 421},
      {"categories", Json::array({{{"id", 421},
                                   {"gameId", 432},
                                   {"name", "API and Library"},
                                   {"slug", "library-api"},
                                   {"classId", 6},
                                   {"parentCategoryId", 6}},
                                  {{"id", 423},
                                   {"gameId", 432},
                                   {"name", "Map and Information"},
                                   {"slug", "map-information"},
                                   {"classId", 6},
                                   {"parentCategoryId", 6}}})},
      {"classId", 6},
      {"authors", Json::array({{{"id", 17072262},
                                {"name", "mezz"},
                                {"url", "https://www.curseforge.com/members/17072262-mezz?username=mezz"}}})},
      {"logo",
       {{"id", 29069},
        {"modId", 238222},
        {"title", "logo.png"},
        {"description", ""},
        {"thumbnailUrl", ""},
        {"url", ""}}},
      {"screenshots", Json::array()},
      {"mainFileId", 0},
      {"latestFiles", Json::array()},
      {"latestFilesIndexes", Json::array()},
      {"dateCreated", "2015-11-23T06:11:52.483Z"},
      {"dateModified", "2024-02-04T01:05:05.707Z"},
      {"dateReleased", "2024-02-04T01:00:12.150Z"},
      {"allowModDistribution", true},
      {"gamePopularityRank", 3},
      {"isAvailable", true},
      {"thumbsUpCount", 0}};
  for (const auto& [k, v] : fields.items()) mod[k] = v;
  const uint64_t id = mod["id"].get<uint64_t>();
  std::lock_guard lock(mu_);
  const std::string logo = "/cf/logos/" + std::to_string(id) + ".png";
  blobs_[logo] = one_pixel_png(240, 100, 40);
  // A logo given by the test keeps its own address, but its modId is still set to match the mod.
  if (!fields.contains("logo")) mod["logo"]["thumbnailUrl"] = url(logo);
  mod["logo"]["modId"] = id;
  cf_mods_[id] = mod;
  return mod;
}

// The file is stored even if its mod was not added, but curseforge() answers 404 for it until the
// mod exists.
Json ContentProviders::add_cf_file(uint64_t mod_id, const Json& fields, std::string bytes) {
  std::lock_guard lock(mu_);
  // A file without an id gets 5000000 plus the number of files the mod already has, so a mod's
  // first two are 5000000 and 5000001.
  const uint64_t id = fields.contains("id") && fields["id"].is_number_unsigned()
                          ? fields["id"].get<uint64_t>()
                          : 5000000 + cf_files_[mod_id].size();
  const std::string name = fields.value("fileName", "mod-" + std::to_string(id) + ".jar");
  if (bytes.empty())
    bytes = fabric_jar("cf" + std::to_string(mod_id), "CurseForge mod " + std::to_string(mod_id), "1");
  // The id is split into thousands and remainder: 5000001 is stored under "/cf/files/5000/1/".
  const std::string path =
      "/cf/files/" + std::to_string(id / 1000) + "/" + std::to_string(id % 1000) + "/" + name;
  blobs_[path] = bytes;
  Json file = {{"id", id},
               {"gameId", 432},
               {"modId", mod_id},
               {"isAvailable", true},
               {"displayName", name},
               {"fileName", name},
               {"releaseType", 1},
               {"fileStatus", 4},
               {"hashes", Json::array({{{"value", hash::sha1_hex(bytes)}, {"algo", 1}},
                                       {{"value", hash::md5_hex(bytes)}, {"algo", 2}}})},
               {"fileDate", "2024-02-04T00:59:39.297Z"},
               {"fileLength", bytes.size()},
               {"downloadCount", 0},
               {"downloadUrl", url(path)},
               {"gameVersions", Json::array({"Fabric", "1.21.1"})},
               {"sortableGameVersions", Json::array()},
               {"dependencies", Json::array()},
               {"alternateFileId", 0},
               {"isServerPack", false},
               {"fileFingerprint", 1234567},
               {"modules", Json::array({{{"name", "META-INF"}, {"fingerprint", 1}}})}};
  // Laid over last, so a test can set downloadUrl to null or give a wrong hash while the real
  // bytes remain stored under the path above.
  for (const auto& [k, v] : fields.items()) file[k] = v;
  cf_files_[mod_id].push_back(file);
  return file;
}

void ContentProviders::set_cf_description(uint64_t mod_id, std::string html) {
  std::lock_guard lock(mu_);
  cf_descriptions_[mod_id] = std::move(html);
}

FakeResponse ContentProviders::curseforge(const FakeRequest& req) {
  std::lock_guard lock(mu_);
  // The service refuses a missing or unknown key with an empty 403.
  if (!cf_key_.empty() && req.header("x-api-key") != cf_key_) {
    FakeResponse r = json(403, Json());
    // For an empty value json() writes the text "null", so the body is cleared to make it really
    // empty.
    r.body.clear();
    return r;
  }
  const std::vector<std::string> parts = split(req.path.substr(4), '/');  // after "/v1/"
  // Text with anything but digits gives no number, and the lookup below then ends in a 404.
  auto number = [](const std::string& s) -> std::optional<uint64_t> {
    if (s.empty() || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
    return std::stoull(s);
  };
  auto data = [&](const Json& d) { return json(200, {{"data", d}}); };
  // This must come before the lookup by id, which would take "search" for a mod id and answer 404.
  if (parts.size() == 2 && parts[0] == "mods" && parts[1] == "search") {
    if (cf_refuse_search_) {
      FakeResponse r = json(403, Json());
      r.body.clear();
      return r;
    }
    const std::string filter = req.param("searchFilter").value_or("");
    const auto cls = req.param("classId");
    Json list = Json::array();
    for (const auto& [id, mod] : cf_mods_) {
      // The class is compared as text with the raw parameter, so "6" matches classId 6 and "06"
      // does not.
      if (cls && std::to_string(mod.value("classId", 0)) != *cls) continue;
      if (!filter.empty() && !lower_contains(mod.value("name", ""), filter)) continue;
      list.push_back(mod);
    }
    const size_t index = std::stoul(req.param("index").value_or("0"));
    Json page = Json::array();
    // The page size is fixed at 20. With 45 matches, index 40 returns five, with resultCount 5 and
    // totalCount 45.
    for (size_t i = index; i < list.size() && i < index + 20; ++i) page.push_back(list[i]);
    return json(
        200,
        {{"data", page},
         {"pagination",
          {{"index", index}, {"pageSize", 20}, {"resultCount", page.size()}, {"totalCount", list.size()}}}});
  }
  if (parts.size() >= 2 && parts[0] == "mods") {
    const auto id = number(parts[1]);
    auto mod = id ? cf_mods_.find(*id) : cf_mods_.end();
    if (mod == cf_mods_.end()) return json(404, Json());
    if (parts.size() == 2) return data(mod->second);
    // A mod without a description gives null data with status 200, not a 404.
    if (parts.size() == 3 && parts[2] == "description") return data(cf_descriptions_[*id]);
    if (parts.size() == 3 && parts[2] == "files") {
      const auto game = req.param("gameVersion");
      const auto loader = req.param("modLoaderType");
      Json list = Json::array();
      for (const auto& f : cf_files_[*id]) {
        // Game versions and loaders sit together in "gameVersions", such as "Fabric" and "1.21.1",
        // so both filters search the same list. A modLoaderType of 4 looks for "Fabric".
        if (game && !contains(f["gameVersions"], *game)) continue;
        if (loader && !contains(f["gameVersions"], cf_loader_name(std::atoi(loader->c_str())))) continue;
        list.push_back(f);
      }
      return json(
          200,
          {{"data", list},
           {"pagination",
            {{"index", 0}, {"pageSize", 50}, {"resultCount", list.size()}, {"totalCount", list.size()}}}});
    }
    if (parts.size() == 4 && parts[2] == "files") {
      for (const auto& f : cf_files_[*id])
        if (std::to_string(f.value("id", uint64_t(0))) == parts[3]) return data(f);
      return json(404, Json());
    }
  }
  return json(404, Json());
}

// Serves both "/cdn/" and "/cf/", since blobs are stored under their full path. The query plays no
// part in the lookup.
FakeResponse ContentProviders::cdn(const FakeRequest& req) {
  std::lock_guard lock(mu_);
  auto it = blobs_.find(req.path);
  if (it == blobs_.end()) {
    FakeResponse r;
    r.status = 404;
    r.content_type = "text/plain";
    r.body = "Not Found";
    return r;
  }
  FakeResponse r;
  r.body = it->second;
  r.delay = latency_;
  r.content_type = text::ends_with(req.path, ".png") ? "image/png" : "application/java-archive";
  // Pack files are sent in pieces with a pause between them, using the values from
  // throttle_pack_files.
  if (req.path.rfind("/cdn/packfiles/", 0) == 0) {
    r.piece = pack_piece_;
    r.piece_delay = pack_piece_delay_;
  }
  return r;
}

// The prefix is compared with the path, but the returned text is the request target. Only GET
// requests are listed, in the order the server reports them.
std::vector<std::string> ContentProviders::targets(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& r : server.requests())
    if (r.method == "GET" && r.path.rfind(prefix, 0) == 0) out.push_back(r.target);
  return out;
}

}  // namespace cv::test
