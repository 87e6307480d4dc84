/*
 * Takes one old version through the whole chain of a launch: version document, libraries and
 * client jar, natives, then assets. The chain runs twice against the same local mirror. The first
 * run is judged by the files it leaves, the second by its silence, with no request and no event.
 */
#include <gtest/gtest.h>

#include <set>

#include "minecraft/assets.hpp"
#include "minecraft/layout.hpp"
#include "minecraft/libraries.hpp"
#include "minecraft/versions.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

namespace stdfs = std::filesystem;

class WholeVersion : public test::GameTest {
 protected:
  test::VendorMirror mirror;
  stdfs::path game = home.root() / "instances/beta/minecraft";

  // What a launch puts on disk for one version, in its order.
  stdfs::path install(const std::string& id) {
    Json v = load_version_json(id);
    // The one loaded document serves both this call and install_assets. The natives jars must be
    // on disk before extract_natives opens them, so this step comes first.
    PreparedLibraries libs = prepare_libraries(id, Task("beta"), v);
    extract_natives(libs.natives, natives_dir(id));
    return install_assets(v, game, Task("beta"));
  }
};

TEST_F(WholeVersion, OldVersionWithNativesAndResourcesThenNoRequest) {
  Json index = mirror.make_index({{"sound/step/grass1.ogg", "grass"}, {"music/calm1.ogg", "calm"}},
                                 {{"map_to_resources", true}});
  // The index is published along with the version, before the first install looks the id up on the
  // mirror.
  mirror.add_fixture_version("b1.7.3.json", index);

  EXPECT_EQ(install("b1.7.3"), game / "resources");
  EXPECT_TRUE(stdfs::exists(client_jar_path("b1.7.3")));
  EXPECT_TRUE(stdfs::exists(libraries_dir() / "net/minecraft/launchwrapper/1.5/launchwrapper-1.5.jar"));
  // The jinput natives jar is listed twice and fetched once; the osx-only LWJGL is left out.
  EXPECT_EQ(mirror.server.count(
                "/libraries/net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"),
            1u);
  EXPECT_FALSE(stdfs::exists(libraries_dir() / "org/lwjgl/lwjgl/lwjgl/2.9.1-nightly-20130708-debug3"));
  std::set<std::string> natives;
  for (const auto& e : stdfs::directory_iterator(natives_dir("b1.7.3"))) natives.insert(e.path().filename());
  // The complete listing is compared, so an extra file such as a jar's META-INF content or a
  // subfolder would fail as surely as a missing library.
  EXPECT_EQ(natives, (std::set<std::string>{"liblwjgl-platform-2.9.0-natives-linux.so",
                                            "libjinput-platform-2.0.5-natives-linux.so"}));
  EXPECT_EQ(test::read_text(game / "resources/sound/step/grass1.ogg"), "grass");

  // Cleared after the first run, so the zero below belongs to the second.
  mirror.server.clear_requests();
  test::RecordingEvents events;
  EXPECT_EQ(install("b1.7.3"), game / "resources");
  EXPECT_EQ(mirror.server.total_requests(), 0u);
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace cv::minecraft
