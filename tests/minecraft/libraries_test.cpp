/*
 * Checks how a version's libraries become a classpath, a list of natives jars and download jobs,
 * and how those jobs are then carried out. The planning tests give plan_libraries small
 * hand-written documents and compare the paths, addresses and their order. The later tests run
 * prepare_libraries against a local mirror, with version documents that are served by it or
 * written to disk. That call also brings the client jar and the logging configuration, and a
 * repeated call with everything in place must stay off the network.
 */
#include "minecraft/libraries.hpp"

#include <gtest/gtest.h>

#include <set>

#include "minecraft/layout.hpp"
#include "minecraft/rules.hpp"
#include "minecraft/versions.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

namespace stdfs = std::filesystem;
using test::VendorMirror;

class Libraries : public test::GameTest {
 protected:
  VendorMirror mirror;
  stdfs::path lib(const std::string& rel) { return libraries_dir() / rel; }
  // Splices the array text into a minimal version document, so a test can build it from pieces
  // that include the mirror's addresses.
  Json doc(const std::string& libraries) { return Json::parse(R"({"libraries":)" + libraries + "}"); }
};

TEST_F(Libraries, RulesClientreqAndNatives) {
  // Seven entries, of which four count. The rule for another system, clientreq set to false and
  // the plain string each remove one without an error.
  auto plan = plan_libraries(doc(R"([
    {"name":"a:osx-only:1","rules":[{"action":"allow","os":{"name":"osx"}}]},
    {"name":"a:server-only:1","clientreq":false},
    {"name":"a:client:1","clientreq":true},
    {"name":"org.lwjgl.lwjgl:lwjgl-platform:2.9.4","natives":{"linux":"natives-linux","osx":"natives-osx"},
     "downloads":{"classifiers":{"natives-linux":{"path":"n/p-linux.jar","url":"https://x/n/p-linux.jar","sha1":"ab","size":12}}}},
    {"name":"tv.twitch:twitch-platform:5.16","natives":{"linux":"natives-linux-${arch}"}},
    {"name":"com.mojang:text2speech:1.10.3","natives":{"linux":"natives-linux"},
     "downloads":{"artifact":{"path":"t/t.jar","url":"https://x/t/t.jar","size":5},
                  "classifiers":{"natives-linux":{"path":"t/t-linux.jar","url":"https://x/t/t-linux.jar"}}}},
    "not an object"])"));
  // An entry with a natives map and no artifact adds nothing here. The text2speech entry has both,
  // so it appears in this list and among the natives.
  EXPECT_EQ(plan.classpath, (std::vector<stdfs::path>{lib("a/client/1/client-1.jar"), lib("t/t.jar")}));
  // Without a given path, the path is built from the name: tv.twitch becomes tv/twitch, then
  // artifact, version and a file name ending in the classifier. ${arch} becomes 64.
  EXPECT_EQ(plan.natives, (std::vector<stdfs::path>{
                              lib("n/p-linux.jar"),
                              lib("tv/twitch/twitch-platform/5.16/twitch-platform-5.16-natives-linux-64.jar"),
                              lib("t/t-linux.jar")}));
  // Two classpath jars and three natives. Within one library the natives job precedes the
  // artifact's, so t-linux.jar is at 3 and t.jar at 4.
  ASSERT_EQ(plan.downloads.size(), 5u);
  EXPECT_EQ(plan.downloads[1].url, "https://x/n/p-linux.jar");
  EXPECT_EQ(plan.downloads[1].size, 12u);
  EXPECT_EQ(plan.downloads[1].sha1, "ab");
  // An address given in full by the document gets no fallbacks.
  EXPECT_TRUE(plan.downloads[1].mirrors.empty());
  // With no downloads block, the default libraries address is joined to the path built from the
  // name.
  EXPECT_EQ(plan.downloads[2].url,
            mirror.libraries() + "/tv/twitch/twitch-platform/5.16/twitch-platform-5.16-natives-linux-64.jar");
  EXPECT_EQ(plan.downloads[3].url, "https://x/t/t-linux.jar");
  EXPECT_EQ(plan.downloads[4].url, "https://x/t/t.jar");
}

TEST_F(Libraries, AddressesAndMirrors) {
  const std::string forge = mirror.forge() + "/", central = mirror.central() + "/maven2/",
                    def = mirror.libraries() + "/";
  auto plan = plan_libraries(doc(R"([
    {"name":"net.fabricmc:fabric-loader:0.16.9","url":")" +
                                 mirror.fabric() + R"(/"},
    {"name":"net.minecraftforge:forge:1.12.2-14.23.5.2860:universal","url":")" +
                                 forge + R"("},
    {"name":"net.minecraftforge:a:1","url":"http://files.minecraftforge.net/maven"},
    {"name":"net.minecraftforge:b:1","url":"http://files.minecraftforge.net/maven/"},
    {"name":"com.example:plain:1"},
    {"name":"com.example:installer-made:1","downloads":{"artifact":{"path":"made/by/installer.jar","url":""}}},
    {"name":"com.example:plain:2","downloads":{"artifact":{"path":"com/example/plain/1/plain-1.jar","url":"https://other"}}}
  ])"));
  const std::string fabric_rel = "net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar";
  ASSERT_EQ(plan.downloads.size(), 5u);
  EXPECT_EQ(plan.downloads[0].url, mirror.fabric() + "/" + fabric_rel);
  // The fallbacks are forge, central and the default address, in that order. Fabric's own address
  // is not one of them, so all three remain.
  EXPECT_EQ(plan.downloads[0].mirrors,
            (std::vector<std::string>{forge + fabric_rel, central + fabric_rel, def + fabric_rel}));
  // The entry names only an address, so there is no size or hash to check the file against.
  EXPECT_FALSE(plan.downloads[0].size || plan.downloads[0].sha1);

  const std::string forge_rel =
      "net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860-universal.jar";
  EXPECT_EQ(plan.downloads[1].url, forge + forge_rel);
  // An address already used as the main one is left out of the fallbacks, which leaves two.
  EXPECT_EQ(plan.downloads[1].mirrors, (std::vector<std::string>{central + forge_rel, def + forge_rel}));
  // The old forge address is replaced by the configured one, and with or without its final slash
  // the result has exactly one slash before the path.
  for (int i : {2, 3}) {
    std::string rel = std::string("net/minecraftforge/") + (i == 2 ? "a/1/a-1.jar" : "b/1/b-1.jar");
    EXPECT_EQ(plan.downloads[i].url, forge + rel);
    EXPECT_EQ(plan.downloads[i].mirrors, (std::vector<std::string>{central + rel, def + rel}));
  }
  const std::string plain_rel = "com/example/plain/1/plain-1.jar";
  // With no address of its own, the library is asked for at the default first, and the fallbacks
  // keep their order without it.
  EXPECT_EQ(plan.downloads[4].url, def + plain_rel);
  EXPECT_EQ(plan.downloads[4].mirrors, (std::vector<std::string>{forge + plain_rel, central + plain_rel}));

  // The installer's file is on the classpath without a job; the second library with the same
  // path is dropped entirely.
  EXPECT_EQ(plan.classpath.size(), 6u);
  EXPECT_EQ(plan.classpath[5], lib("made/by/installer.jar"));
}

TEST_F(Libraries, PathsThatLeaveTheLibrariesFolderAreRefused) {
  // A climbing path, an absolute one and a climb hidden in the classifier are refused, and so are
  // entries with neither name nor path. The absolute case matters because joining std::filesystem
  // paths discards the left side when the right one is absolute.
  for (const char* bad : {R"([{"downloads":{"artifact":{"path":"../../accounts.json","url":"https://x"}}}])",
                          R"([{"downloads":{"artifact":{"path":"/etc/passwd","url":"https://x"}}}])",
                          R"([{"name":"a:b:1:../../../../x"}])", R"([{"rules":[]},{"url":"https://x/"}])"}) {
    try {
      plan_libraries(doc(bad));
      FAIL() << bad;
    } catch (const Error& e) {
      // Only the shared part of the message is matched, as the four cases name different things.
      EXPECT_NE(e.text().find("leaves its folder"), std::string::npos) << e.text();
    }
  }
}

TEST_F(Libraries, PrepareOldAndNewVersionsThenNothingTwice) {
  // Both are published before the first fetch: the manifest is then cached for half an hour.
  const Json versions[] = {mirror.add_fixture_version("1.12.2.json"),
                           mirror.add_fixture_version("1.21.11.json")};
  for (const Json& served : versions) {
    const std::string id = served["id"];
    SCOPED_TRACE(id);
    Json merged = load_version_json(id);
    test::RecordingEvents events;
    PreparedLibraries prepared = prepare_libraries(id, Task("inst"), merged);

    // Every allowed artifact once, the first of a path winning (1.12.2 lists text2speech twice).
    std::set<std::string> artifacts;
    // The expected classpath is worked out again from the served document. The set merges repeated
    // paths, and entries without an artifact do not count towards it.
    for (const auto& l : served["libraries"]) {
      if (matches_rules(l.value("rules", Json())) && l["downloads"].contains("artifact")) {
        artifacts.insert(l["downloads"]["artifact"]["path"].get<std::string>());
      }
    }
    EXPECT_EQ(prepared.classpath.size(), artifacts.size());
    for (const auto& p : prepared.classpath) EXPECT_TRUE(stdfs::exists(p)) << p;
    for (const auto& p : prepared.natives) EXPECT_TRUE(stdfs::exists(p)) << p;
    // Compares content by hash, so a cut or wrong jar fails where a check for existence would
    // pass.
    EXPECT_EQ(hash::sha1_file(client_jar_path(id)), served["downloads"]["client"]["sha1"]);
    EXPECT_TRUE(stdfs::exists(assets_dir() / "log_configs" /
                              served["logging"]["client"]["file"]["id"].get<std::string>()));
    // Old layout: LWJGL 2 natives jars to unpack; new layout: natives are ordinary classpath jars.
    if (id == "1.12.2") {
      EXPECT_EQ(prepared.natives.size(), 3u);
      EXPECT_EQ(prepared.classpath.front().filename(), "patchy-1.3.9.jar");
    } else {
      EXPECT_TRUE(prepared.natives.empty());
      bool has_linux_natives = false;
      for (const auto& p : prepared.classpath) {
        // One match among many jars is enough, so the flag gathers over the loop, while a Windows
        // natives jar fails at once wherever it stands.
        has_linux_natives |= p.filename() == "lwjgl-3.3.3-natives-linux.jar";
        EXPECT_EQ(p.filename().string().find("natives-windows"), std::string::npos) << p;
      }
      EXPECT_TRUE(has_linux_natives);
    }
    auto progress = events.named("progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().payload["label"], "Stahuji knihovny");
    // The first event reports 0 under the libraries label, before a download is counted as done.
    EXPECT_EQ(progress.front().payload["done"], 0);

    test::RecordingEvents again;
    mirror.server.clear_requests();
    // Vectors are compared, so the classpath must keep its order too when nothing is fetched.
    EXPECT_EQ(prepare_libraries(id, Task("inst"), merged).classpath, prepared.classpath);
    EXPECT_EQ(mirror.server.total_requests(), 0u);
    EXPECT_TRUE(again.named("progress").empty());
  }
}

TEST_F(Libraries, ClientJarComesFromTheParent) {
  Json vanilla = mirror.add_fixture_version("1.21.11.json");
  // The child goes straight to disk and names the served version as its parent, so loading it has
  // to join the two.
  write_json(version_json_path("fabric-1.21.11"),
             {{"id", "fabric-1.21.11"}, {"inheritsFrom", "1.21.11"}, {"libraries", Json::array()}});
  Json merged = load_version_json("fabric-1.21.11");
  merged.erase("downloads");  // only the parent's document names the jar
  prepare_libraries("fabric-1.21.11", Task("t"), merged);
  // The jar is stored under the parent's id and not copied to the child.
  EXPECT_TRUE(stdfs::exists(versions_dir() / "1.21.11" / "1.21.11.jar"));
  EXPECT_FALSE(stdfs::exists(versions_dir() / "fabric-1.21.11" / "fabric-1.21.11.jar"));
}

TEST_F(Libraries, MissingClientJarAndFailedDownloads) {
  // This version has no parent and no client download, so there is nowhere to get a jar from.
  write_json(version_json_path("local"), {{"id", "local"}});
  try {
    prepare_libraries("local", Task("t"), {{"id", "local"}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Chybí client jar pro local");
  }
  EXPECT_EQ(mirror.server.total_requests(), 0u);
  test::write_text(client_jar_path("local"), "jar");
  prepare_libraries("local", Task("t"), {{"id", "local"}});  // a jar on disk is enough

  // One library missing everywhere: every job runs, the call fails, the others stay.
  mirror.put("/libraries/g/ok/1/ok-1.jar", "ok");
  Json d = {{"id", "local"}, {"libraries", Json::parse(R"([{"name":"g:gone:1"},{"name":"g:ok:1"}])")}};
  try {
    prepare_libraries("local", Task("t"), d);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("gone-1.jar"), std::string::npos) << e.text();
  }
  EXPECT_TRUE(stdfs::exists(lib("g/ok/1/ok-1.jar")));
  // Central is a fallback for this library, not its main address. One request there shows that the
  // fallbacks were tried and that this one was asked once.
  EXPECT_EQ(mirror.server.count("/central/maven2/g/gone/1/gone-1.jar"), 1u);
}

}  // namespace
}  // namespace cv::minecraft
