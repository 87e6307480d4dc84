#pragma once
// A fake of the game vendor's services on 127.0.0.1: the version manifest, version files,
// the libraries repository, Forge maven, Maven Central, a loader maven and asset objects.
// Version files are the vendor's own; their download addresses and hashes are rewritten to
// point here, at generated bodies.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::test {

// A zip archive with the given entries (name, content), as bytes.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
// A fixture file from tests/data/minecraft.
Json fixture_json(const std::string& name);

class VendorMirror {
 public:
  VendorMirror();

  FakeServer server;
  std::string url(const std::string& path) const { return server.url() + path; }
  // Bases of the services as they are set in the endpoint overrides.
  std::string libraries() const { return url("/libraries"); }
  std::string forge() const { return url("/forge"); }
  std::string central() const { return url("/central"); }
  std::string fabric() const { return url("/fabric"); }
  static constexpr const char* kManifestPath = "/meta/mc/game/version_manifest_v2.json";

  // Serves `body` at `path` (replacing an earlier one); erase() makes it a 404 again.
  void put(const std::string& path, std::string body);
  void erase(const std::string& path);
  std::optional<std::string> body(const std::string& path) const;

  // Rewrites the document's client jar, libraries, natives, logging file and asset index to
  // this mirror with generated bodies, serves it and lists it first in the manifest.
  // `index` replaces the generated asset index.
  Json add_version(Json doc, std::optional<Json> index = std::nullopt);
  Json add_fixture_version(const std::string& file, std::optional<Json> index = std::nullopt);
  // Serves a version file as given (loader profiles), listed in the manifest when `listed`.
  void add_raw_version(const std::string& id, const std::string& body, bool listed);
  // An asset index over the given name -> content map; the objects are served.
  Json make_index(const std::map<std::string, std::string>& assets, Json flags = Json::object());

  Json manifest() const;
  void set_manifest(const Json& manifest);

 private:
  std::string rewrite_download(Json& entry, const std::string& path, std::string body);
  void list_in_manifest(const std::string& id, const std::string& path, const std::string& body);

  mutable std::mutex mu_;
  std::map<std::string, std::string> files_;
  std::vector<std::unique_ptr<EndpointOverride>> overrides_;
};

}  // namespace cv::test

#include <gtest/gtest.h>

#include "net/download.hpp"

namespace cv::test {

// Every test gets its own data folder and downloads that retry without waiting.
class GameTest : public ::testing::Test {
 protected:
  IsolatedHome home;
  ScopedClock no_waits{{.sleep = [](std::chrono::milliseconds) {}}};
};

}  // namespace cv::test
