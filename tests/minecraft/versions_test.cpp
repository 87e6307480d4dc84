/*
 * Checks how a version document is merged with the ancestors it names in inheritsFrom, and how
 * those documents are found on disk or fetched. The merge tests pass literals straight to
 * merge_version. The fixture tests store documents with write_version, let load_version_json or
 * client_jar_id follow the chain, and use the mirror as the vendor's server. Where a test ends
 * with zero requests, it proves that the answer came from the disk or was refused before the
 * network was reached.
 */
#include "minecraft/versions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "minecraft/layout.hpp"
#include "minecraft/libraries.hpp"
#include "platform/error.hpp"
#include "settings/settings.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

using test::VendorMirror;

// Builds an entry with a name alone, which is enough here because the merge matches libraries by a
// key taken from the name.
Json lib(const std::string& name) { return {{"name", name}}; }

// Keeps the document's order, which the tests compare too. An entry without a name shows up as an
// empty string instead of vanishing. The document must have a libraries member, since indexing a
// const one can't add it.
std::vector<std::string> names(const Json& doc) {
  std::vector<std::string> out;
  for (const auto& l : doc["libraries"]) out.push_back(l.value("name", ""));
  return out;
}

// The child's list comes first and unfiltered, so its A:b:1 and A:b:2 both stay. Ancestor entries
// follow in their own order, less those whose key the child has: A:b:0 and A:b:9 share A:b and go.
// The plain lwjgl jar stays beside the child's natives because the classifier is part of the key.
TEST(MergeVersion, LibrariesChildFirstAncestorByKey) {
  Json base = {
      {"libraries",
       {lib("A:b:0"), lib("A:c:1"), lib("A:b:9"), lib("A:c:2"), lib("org.lwjgl:lwjgl:3.3.3"), lib("x:y")}}};
  Json child = {{"libraries", {lib("A:b:1"), lib("A:b:2"), lib("org.lwjgl:lwjgl:3.3.3:natives-linux")}}};
  Json merged = merge_version(child, base);
  // Every ancestor entry of a key the child has goes; the ancestor's own repeats all stay.
  EXPECT_EQ(names(merged), (std::vector<std::string>{"A:b:1", "A:b:2", "org.lwjgl:lwjgl:3.3.3:natives-linux",
                                                     "A:c:1", "A:c:2", "org.lwjgl:lwjgl:3.3.3", "x:y"}));
  // The reverse: a plain library in the child keeps the ancestor's natives one.
  merged = merge_version(
      {{"libraries", {lib("org.lwjgl:lwjgl:3.3.4")}}},
      {{"libraries", {lib("org.lwjgl:lwjgl:3.3.3"), lib("org.lwjgl:lwjgl:3.3.3:natives-linux")}}});
  EXPECT_EQ(names(merged),
            (std::vector<std::string>{"org.lwjgl:lwjgl:3.3.4", "org.lwjgl:lwjgl:3.3.3:natives-linux"}));
}

// Most members follow one rule, that the child's value replaces the ancestor's whole. The
// exceptions are the game and jvm lists, which are joined, and inheritsFrom, which comes from the
// ancestor so that a further step up the chain remains visible.
TEST(MergeVersion, ArgumentsAndMembers) {
  Json base =
      Json::parse(R"({"id":"1.21.11","mainClass":"net.minecraft.client.main.Main","assetIndex":{"id":"29"},
    "arguments":{"game":["a","b"],"jvm":["-x"],"other":1},"downloads":{"client":{"url":"u"}},"inheritsFrom":"kept"})");
  Json child = Json::parse(R"({"id":"fabric","mainClass":"net.fabricmc.Knot","inheritsFrom":"1.21.11",
    "arguments":{"game":["c"],"other":2},"downloads":{"server":{}}})");
  Json merged = merge_version(child, base);
  // The ancestor's game arguments come before the child's, giving a, b, c. Only the game and jvm
  // lists are joined: "other" keeps the ancestor's 1 although the child says 2.
  EXPECT_EQ(merged["arguments"], Json::parse(R"({"game":["a","b","c"],"jvm":["-x"],"other":1})"));
  EXPECT_EQ(merged["mainClass"], "net.fabricmc.Knot");
  EXPECT_EQ(merged["id"], "fabric");
  EXPECT_EQ(merged["assetIndex"]["id"], "29");
  EXPECT_EQ(merged["downloads"], Json::parse(R"({"server":{}})"));  // replaced whole, not merged
  EXPECT_EQ(merged["inheritsFrom"], "kept");                        // the child's is never copied
  // Neither document lists libraries, yet the result has an empty array, so code that walks the
  // list needs no check for a missing member.
  EXPECT_EQ(merged["libraries"], Json::array());

  // An empty child arguments object leaves the ancestor's as they were; so does a missing one.
  Json same = merge_version({{"arguments", Json::object()}}, base);
  EXPECT_EQ(same["arguments"], base["arguments"]);
  Json none = merge_version(Json::object(), {{"id", "x"}});
  EXPECT_FALSE(none.contains("arguments"));
  // A child jvm list onto an ancestor without arguments.
  Json fresh =
      merge_version({{"arguments", {{"jvm", {"-y"}}}}}, {{"id", "old"}, {"minecraftArguments", "--a"}});
  EXPECT_EQ(fresh["arguments"], Json::parse(R"({"jvm":["-y"]})"));
}

// GoogleTest builds a new fixture for each test, so request counts and manifest entries in the
// mirror start afresh.
class Versions : public test::GameTest {
 protected:
  VendorMirror mirror;
  // The file is placed by the id passed in, not by the id inside the document; the two differ for
  // "broken-parent" below, whose document says "x".
  void write_version(const std::string& id, const Json& doc) { write_json(version_json_path(id), doc); }
};

TEST_F(Versions, LoaderProfileInheritsAFetchedVersion) {
  Json vanilla = mirror.add_fixture_version("1.21.11.json");
  Json profile = Json::parse(R"({"id":"fabric-loader-0.16.9-1.21.11","inheritsFrom":"1.21.11",
    "mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},
    "libraries":[{"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.net/"},
                 {"name":"net.fabricmc:fabric-loader:0.16.9","url":"https://maven.fabricmc.net/"},
                 {"name":"com.google.guava:guava:99.0"}]})");
  // Only the profile is stored. Its parent 1.21.11 exists just on the mirror, so the first load
  // has to fetch it.
  write_version("fabric-loader-0.16.9-1.21.11", profile);

  Json merged = load_version_json("fabric-loader-0.16.9-1.21.11");
  EXPECT_EQ(merged["id"], "fabric-loader-0.16.9-1.21.11");
  EXPECT_EQ(merged["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(merged["assetIndex"], vanilla["assetIndex"]);
  // The fetched parent is the end of the chain and the profile's own inheritsFrom isn't copied, so
  // a fully resolved document has none.
  EXPECT_FALSE(merged.contains("inheritsFrom"));
  auto libs = names(merged);
  // Stops the test here if the list is too short, because the next lines index into it.
  ASSERT_GE(libs.size(), 3u);
  EXPECT_EQ(libs[0], "org.ow2.asm:asm:9.7.1");
  EXPECT_EQ(libs[1], "net.fabricmc:fabric-loader:0.16.9");
  // The profile's guava replaces the game's own.
  EXPECT_EQ(std::count_if(libs.begin(), libs.end(),
                          [](auto& n) { return n.rfind("com.google.guava:guava:", 0) == 0; }),
            1);
  const auto& jvm = merged["arguments"]["jvm"];
  // The child's jvm arguments go last, and the spaces inside this one must survive unchanged.
  EXPECT_EQ(jvm.back(), "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(jvm.size(), vanilla["arguments"]["jvm"].size() + 1);
  EXPECT_EQ(merged["arguments"]["game"], vanilla["arguments"]["game"]);
  // The profile has no jar member, so the id of the parent at the end of the chain names the
  // client jar.
  EXPECT_EQ(client_jar_id("fabric-loader-0.16.9-1.21.11"), "1.21.11");

  // The parent was stored once; a second load reads only the disk.
  mirror.server.clear_requests();
  EXPECT_EQ(load_version_json("fabric-loader-0.16.9-1.21.11"), merged);
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

// The vendor's files list one key several times under different OS rules (1.16.5: an osx-only
// lwjgl 3.2.1 before the Linux 3.2.2; 1.13.2 and 1.12.2: a plain jar before its natives). Under a
// loader profile, or any child at all, Linux must keep exactly what the version alone gives.
TEST_F(Versions, ChildKeepsTheParentsLinuxLibrariesAndNatives) {
  // Compares file names without folders, in order, since the order of a classpath decides which
  // jar a class is loaded from.
  auto files = [](const std::vector<std::filesystem::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.filename().string());
    return out;
  };
  const Json fabric_libs = Json::parse(R"([
    {"name":"net.fabricmc:tiny-mappings-parser:0.3.0+build.17","url":"https://maven.fabricmc.net/"},
    {"name":"org.ow2.asm:asm:9.7.1","url":"https://maven.fabricmc.net/"},
    {"name":"net.fabricmc:intermediary:VERSION","url":"https://maven.fabricmc.net/"},
    {"name":"net.fabricmc:fabric-loader:0.16.9","url":"https://maven.fabricmc.net/"}])");
  for (const std::string id : {"1.12.2", "1.13.2", "1.16.5"}) {
    SCOPED_TRACE(id);
    Json parent = test::fixture_json(id + ".json");
    write_version(id, parent);
    const PreparedLibraries alone = plan_libraries(parent);
    const auto classpath = files(alone.classpath), natives = files(alone.natives);
    // Without this, a fixture lacking natives would make the natives comparisons below pass on two
    // empty lists.
    ASSERT_FALSE(natives.empty());

    // A child with no libraries of its own still sends the parent through the merge, so any loss
    // of repeated keys there would show.
    write_version("empty-" + id, {{"id", "empty-" + id}, {"inheritsFrom", id}});
    PreparedLibraries empty = plan_libraries(load_version_json("empty-" + id));
    EXPECT_EQ(files(empty.classpath), classpath);
    EXPECT_EQ(files(empty.natives), natives);

    // Copied in each round so that the VERSION entry is filled in afresh for each id.
    Json libs = fabric_libs;
    libs[2]["name"] = "net.fabricmc:intermediary:" + id;
    Json profile = {{"id", "fabric-" + id}, {"inheritsFrom", id}, {"libraries", libs}};
    write_version("fabric-" + id, profile);
    // Planning the unmerged profile gives just the loader's own jars. The merged plan must be
    // these followed by the parent's full classpath, which also requires that no key of the loader
    // occurs among the parent's jars.
    const PreparedLibraries own = plan_libraries(profile);
    PreparedLibraries fabric = plan_libraries(load_version_json("fabric-" + id));
    std::vector<std::string> expected = files(own.classpath);
    expected.insert(expected.end(), classpath.begin(), classpath.end());
    EXPECT_EQ(files(fabric.classpath), expected);
    EXPECT_EQ(files(fabric.natives), natives);
  }
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

TEST_F(Versions, SingleDocumentIsReturnedAsStored) {
  // A number in inheritsFrom names no parent, so nothing is merged: the repeated a:b:1 and the
  // number itself come back untouched.
  Json doc = {{"id", "solo"}, {"libraries", {lib("a:b:1"), lib("a:b:1")}}, {"inheritsFrom", 5}};
  write_version("solo", doc);
  EXPECT_EQ(load_version_json("solo"), doc);
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

// A and B name each other, so following the chain would never end. The cut leaves A, B, A, B, A,
// B, A, B, with B as the furthest ancestor.
TEST_F(Versions, CycleIsCutAtEightDocuments) {
  write_version("A", {{"id", "A"}, {"inheritsFrom", "B"}, {"libraries", {lib("g:a:1")}}});
  write_version("B", {{"id", "B"}, {"inheritsFrom", "A"}, {"libraries", {lib("g:b:1")}}});
  Json merged = load_version_json("A");
  EXPECT_EQ(merged["id"], "A");
  EXPECT_EQ(merged["inheritsFrom"], "A");  // the furthest ancestor of the cut chain is B
  // Repeated documents add nothing, because each merge drops ancestor entries whose key the nearer
  // document already has.
  EXPECT_EQ(names(merged), (std::vector<std::string>{"g:a:1", "g:b:1"}));
  EXPECT_EQ(client_jar_id("A"), "A");  // eight steps lead back to A
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

// The nearest jar member on the chain wins: "own" answers 1.8.9 without looking at its parent, and
// "child" gets the same through it. A document that can't be found ends the walk with its own id
// instead of an error.
TEST_F(Versions, ClientJarId) {
  write_version("own", {{"id", "own"}, {"jar", "1.8.9"}, {"inheritsFrom", "other"}});
  write_version("child", {{"id", "child"}, {"inheritsFrom", "own"}});
  write_version("broken-parent", {{"id", "x"}, {"inheritsFrom", "missing"}});
  EXPECT_EQ(client_jar_id("own"), "1.8.9");
  EXPECT_EQ(client_jar_id("child"), "1.8.9");
  EXPECT_EQ(client_jar_id("broken-parent"), "missing");
  EXPECT_EQ(client_jar_id("not-there"), "not-there");
}

TEST_F(Versions, UnknownVersionAndParentNamed) {
  EXPECT_THROW(
      {
        try {
          load_version_json("9.9.9");
        } catch (const Error& e) {
          EXPECT_EQ(e.text(), "Verze 9.9.9 neexistuje");
          // Thrown again so that EXPECT_THROW sees it. With the catch alone, a call that threw
          // nothing would pass unnoticed.
          throw;
        }
      },
      Error);
  auto s = current_settings();
  // The message follows the stored language setting, and it names the missing parent, not the
  // child that was asked for.
  s.language = "en";
  store_settings(s);
  write_version("child", {{"id", "child"}, {"inheritsFrom", "0.0.0-nope"}});
  try {
    load_version_json("child");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Version 0.0.0-nope doesn't exist");
  }
}

// An id becomes part of a path, so one with a separator, a parent step or no text at all is
// refused. The check covers ids read from inheritsFrom as well as those passed in by the caller.
TEST_F(Versions, IdsThatLeaveTheirFolderAreRefused) {
  write_version("child", {{"id", "child"}, {"inheritsFrom", "../../accounts"}});
  for (const std::string id : {"../x", "a/b", "..", ""}) {
    try {
      ensure_version_json(id);
      FAIL() << id;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "version id " + id + " leaves its folder");
    }
  }
  try {
    load_version_json("child");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "version id ../../accounts leaves its folder");
  }
  // The refusal comes before any lookup in the manifest.
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

TEST_F(Versions, EnsureKeepsAnExistingFileAndChecksDownloads) {
  // An existing file is used as it is, even an empty one.
  test::write_text(version_json_path("1.12.2"), "");
  // Only the file's existence counts here; its content is judged later, when load_version_json
  // parses it.
  ensure_version_json("1.12.2");
  EXPECT_EQ(mirror.server.total_requests(), 0u);

  // A served body that fails the manifest's SHA-1 is never stored.
  mirror.add_fixture_version("b1.7.3.json");
  Json m = mirror.manifest();
  // The manifest now promises a digest that the served body doesn't have.
  m["versions"][0]["sha1"] = std::string(40, '0');
  mirror.set_manifest(m);
  EXPECT_THROW(ensure_version_json("b1.7.3"), Error);
  EXPECT_FALSE(std::filesystem::exists(version_json_path("b1.7.3")));
}

TEST_F(Versions, DamagedVersionFileIsFetchedAgain) {
  Json served = mirror.add_fixture_version("1.12.2.json");
  // The file exists, so the existence check alone would accept it; the parse failure is what
  // starts the new download. The damaged copy is kept beside it under the added .corrupt ending.
  test::write_text(version_json_path("1.12.2"), "{\"id\":\"1.12.2\",\"libr");  // cut short
  Json doc = load_version_json("1.12.2");
  EXPECT_EQ(doc, served);
  EXPECT_TRUE(std::filesystem::exists(version_json_path("1.12.2").string() + ".corrupt"));

  // Without a manifest entry (a loader profile) the read error stands.
  test::write_text(version_json_path("profile"), "{");
  EXPECT_THROW(load_version_json("profile"), Error);
}

}  // namespace
}  // namespace cv::minecraft
