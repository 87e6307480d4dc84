#pragma once
// One local server playing the loader services (Fabric and Quilt metadata, the Forge file
// server and Maven repository, the NeoForge repository) and, for installations, the game
// vendor's version services and the Java download service.
#include <string>

#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace cv::test {

inline const char* kForgeMetadata = R"({
  "1.20.1": ["1.20.1-46.0.1", "1.20.1-47.2.0", "1.20.1-47.3.0"],
  "1.7.10": ["1.7.10-10.13.4.1558-1.7.10", "1.7.10-10.13.4.1614-1.7.10"],
  "1.8.9": ["1.8.9-11.15.1.1722", "1.8.9-11.15.1.2318-1.8.9"],
  "1.5.2": "not a list"
})";

class LoaderServices {
 public:
  LoaderServices()
      : fabric_("FABRIC_META", server.url()),
        quilt_("QUILT_META", server.url()),
        files_("FORGE_FILES", server.url()),
        forge_("FORGE_MAVEN", server.url()),
        neo_("NEOFORGE_MAVEN", server.url()),
        manifest_("VERSION_MANIFEST", server.url()),
        libraries_("LIBRARIES", server.url()),
        adoptium_("ADOPTIUM", server.url()) {}

  void serve_fabric_list(const std::string& game, const std::string& body) {
    server.serve("GET", "/v2/versions/loader/" + game, {200, body});
  }
  void serve_quilt_list(const std::string& game, const std::string& body) {
    server.serve("GET", "/v3/versions/loader/" + game, {200, body});
  }
  // The maven metadata above, and the promotions when given.
  void serve_forge_lists(const std::string& promotions) {
    server.serve("GET", "/net/minecraftforge/forge/maven-metadata.json", {200, kForgeMetadata});
    if (!promotions.empty())
      server.serve("GET", "/net/minecraftforge/forge/promotions_slim.json", {200, promotions});
  }
  void serve_neoforge_list(const std::string& body) {
    server.serve("GET", "/api/maven/versions/releases/net/neoforged/neoforge", {200, body});
  }

  FakeServer server;

 private:
  EndpointOverride fabric_, quilt_, files_, forge_, neo_, manifest_, libraries_, adoptium_;
};

}  // namespace cv::test
