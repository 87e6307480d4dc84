#pragma once
// One local server playing Modrinth (API v2 under /v2, its CDN under /cdn) and CurseForge (API v1
// under /v1, its CDN under /cf). Records and replies keep the services' own shapes: projects start
// from real Modrinth replies (tests/data/content) with addresses rewritten to this server, and
// file bodies are generated here with their real SHA-1 in the records. Every request, with its raw
// target, is in server.requests().
//
//   ContentProviders fake;                       // CV_ENDPOINT_MODRINTH / _CURSEFORGE point here
//   fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});
//   fake.add_version({.id = "v1", .project_id = "AANobbMI"});
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::test {

// A jar whose fabric.mod.json names the mod (the listing reads it).
std::string fabric_jar(const std::string& mod_id, const std::string& name, const std::string& version);
// A jar holding only fabric.mod.json with id and version; `rest` is raw JSON text appended to its
// fields (",\"depends\":{...}"), so tests can give any relation or a malformed one.
std::string fabric_meta_jar(const std::string& id, const std::string& version, const std::string& rest = "");
// A 1 x 1 PNG of one colour, for icons and gallery pictures.
std::string one_pixel_png(uint8_t r, uint8_t g, uint8_t b);
// A project record of the real Modrinth corpus, by slug.
Json modrinth_corpus_project(const std::string& slug);

struct FakeFile {
  std::string name;   // filename
  std::string bytes;  // empty: a fabric jar named after the project
  bool primary = true;
  std::optional<std::string> sha1;  // overrides the real digest (a wrong hash)
};

struct VersionSpec {
  std::string id;
  std::string project_id;
  std::string version_number = "1.0.0";
  std::string version_type = "release";
  std::string date = "2024-05-01T10:00:00.000000Z";
  std::vector<std::string> game_versions{"1.21.1"};
  std::vector<std::string> loaders{"fabric"};
  std::vector<FakeFile> files{};  // empty: one primary jar "<project>-<version_number>.jar"
  Json dependencies = Json::array();
  std::string name{};  // empty: "<title> <version_number>"
};

class ContentProviders {
 public:
  // Points CV_ENDPOINT_MODRINTH and CV_ENDPOINT_CURSEFORGE here unless `point` is false.
  explicit ContentProviders(bool point = true);
  ~ContentProviders();

  FakeServer server;
  std::string url(const std::string& path) const { return server.url() + path; }
  // Every answer waits this long first (latency of a far service).
  void set_latency(std::chrono::milliseconds d);

  // Modrinth ------------------------------------------------------------------------------------
  // A project: the corpus project with the same slug (else sodium's record) with `fields`
  // replacing its members; its icon and gallery are served here. The first member is its owner.
  Json add_project(const Json& fields, std::vector<std::string> members = {"jellysquid3"});
  // Serves `record` as it stands (shape tests); members stay as they were.
  void replace_project(Json record);
  // A version with its files served here; listed by its project and under /version/{id}.
  Json add_version(VersionSpec spec);
  // A dependency record (required unless told otherwise).
  static Json dependency(const std::string& project_id, const std::string& type = "required");
  static Json dependency_on_version(const std::string& version_id, const std::string& type = "required");
  // Real version records (the corpus) served as they stand, except that each file's address and
  // hashes are rewritten to a generated jar served here.
  void add_real_versions(const Json& records);
  // Replaces a version's record as served (shape tests).
  void replace_version(const std::string& id, Json record);
  // The project's version listing answers this instead (an object, say).
  void override_version_list(const std::string& project, Json reply);
  // /search answers this instead of searching the projects.
  void override_search(Json reply);

  // Serves `bytes` under /cdn/<path> (pack files, say); returns its address.
  std::string serve_file(const std::string& path, std::string bytes);
  // POST /version_files and /version_files/update answer `status` with `body` instead.
  void override_version_files(int status, std::string body);

  // Modpacks ------------------------------------------------------------------------------------
  struct PackFile {
    std::string path;  // inside the game folder, or inside "overrides"
    std::string bytes;
  };
  // A modpack project (project_type "modpack") with one version "<id>-v1" whose primary file,
  // "<title> 1.0.0.mrpack", is a Modrinth pack built here: its index asks for Minecraft 1.20.1
  // with Fabric, lists `files` (served under /cdn/packfiles/ with their SHA-1 and size) and the
  // archive holds `overrides`. Returns the version record.
  Json add_modpack(const std::string& id, const std::string& slug, const std::string& title,
                   const std::vector<PackFile>& files, const std::vector<PackFile>& overrides = {});
  // Pack files (not the archives) are sent in pieces of `piece` bytes with `delay` between them,
  // slow enough for a test to pause, resume or cancel in the middle of a file; 0 sends them whole.
  void throttle_pack_files(size_t piece, std::chrono::milliseconds delay);

  // CurseForge ----------------------------------------------------------------------------------
  // Requests must carry this key (else 403, as the service answers); empty: any key.
  void require_key(std::string key);
  void refuse_search();  // 403 on /mods/search
  // A mod record in the service's shape with `fields` replacing its members.
  Json add_cf_mod(const Json& fields);
  // A file of mod `mod_id` served here; `fields` replace members of the generated record
  // (downloadUrl null or "", hashes, releaseType, fileDate, dependencies, ...).
  Json add_cf_file(uint64_t mod_id, const Json& fields, std::string bytes = {});
  void set_cf_description(uint64_t mod_id, std::string html);

  // Raw request targets of GET requests whose path starts with `prefix`, in order.
  std::vector<std::string> targets(const std::string& prefix) const;

 private:
  FakeResponse modrinth(const FakeRequest& req);
  FakeResponse curseforge(const FakeRequest& req);
  FakeResponse cdn(const FakeRequest& req);
  FakeResponse version_files(const FakeRequest& req, bool update);
  // The version that serves a file of this SHA-1.
  const Json* version_by_sha1(const std::string& sha1) const;
  FakeResponse json(int status, const Json& body) const;
  const Json* find_project(const std::string& id_or_slug) const;
  Json search_hit(const Json& project) const;

  mutable std::mutex mu_;
  std::chrono::milliseconds latency_{0};
  std::vector<Json> projects_;
  std::map<std::string, std::vector<std::string>> members_;  // project id -> user names
  std::map<std::string, Json> versions_;                     // id -> record
  std::vector<std::string> version_order_;
  std::map<std::string, Json> version_list_overrides_;
  std::optional<Json> search_override_;
  std::optional<std::pair<int, std::string>> version_files_override_;
  std::map<std::string, std::string> blobs_;  // CDN path -> bytes
  size_t pack_piece_ = 0;
  std::chrono::milliseconds pack_piece_delay_{0};
  std::string cf_key_;
  bool cf_refuse_search_ = false;
  std::map<uint64_t, Json> cf_mods_;
  std::map<uint64_t, std::vector<Json>> cf_files_;
  std::map<uint64_t, std::string> cf_descriptions_;
  std::vector<std::unique_ptr<EndpointOverride>> overrides_;
};

}  // namespace cv::test
