// Project details from both services: the card, description, gallery and fitting versions.
#include "content/details.hpp"

#include "fixture.hpp"

namespace cv::test {
namespace {

using namespace content;

// Fetches project details from fake Modrinth and CurseForge servers and compares the JSON that
// comes back, and the requests made for it, with what each test put there. A test fills the fake
// first, then calls fetch_project_details, which takes the game version and loader from the saved
// instance. The cases cover the sorting and filtering of versions, parts that fail without failing
// the whole, and errors that do reach the caller.
class DetailsTest : public ContentTest {
 protected:
  void SetUp() override { make_instance("inst", "1.21.1", "fabric"); }
  ContentProviders fake;
};

TEST_F(DetailsTest, ModrinthProjectWithMembersGalleryAndVersions) {
  Json gallery = Json::array();
  // Twelve pictures with one broken leave eleven usable, more than the eight the result holds, so
  // both the skipping and the cut show.
  for (int i = 0; i < 12; ++i)
    gallery.push_back({{"url", "https://img/" + std::to_string(i)}, {"featured", false}});
  gallery[1] = Json{{"title", "no url"}};
  fake.add_project({{"slug", "sodium"}, {"gallery", gallery}}, {"helper", "jellysquid3"});
  fake.add_version(
      {.id = "rel", .project_id = "AANobbMI", .version_number = "0.6.0", .date = "2024-06-01T00:00:00Z"});
  // One stored version yields two: the copy loses its type, gets its own id and the latest date,
  // and joins the beta rather than replacing it.
  Json untyped = fake.add_version(
      {.id = "beta", .project_id = "AANobbMI", .version_type = "beta", .date = "2024-07-01T00:00:00Z"});
  untyped.erase("version_type");
  untyped["id"] = "untyped";
  untyped["date_published"] = "2024-08-01T00:00:00Z";
  fake.replace_version("untyped", untyped);
  fake.add_version({.id = "old", .project_id = "AANobbMI", .game_versions = {"1.20.1"}});

  const OrderedJson d = fetch_project_details("modrinth", "sodium", ContentKind::Mod, "inst");
  const OrderedJson& hit = d["hit"];
  EXPECT_EQ(hit["id"], "AANobbMI");
  EXPECT_EQ(hit["author"], "helper");  // the owner
  EXPECT_EQ(hit["url"], "https://modrinth.com/mod/sodium");
  EXPECT_EQ(hit["downloads"], 5627827);
  EXPECT_EQ(hit["updated"], "2023-12-09T04:07:18.979405Z");
  EXPECT_FALSE(d["body"].get<std::string>().empty());
  ASSERT_EQ(d["gallery"].size(), 8u);
  EXPECT_EQ(d["gallery"][1], "https://img/2");
  ASSERT_EQ(d["versions"].size(), 3u);
  // Newest first: August, July, June. The whole text is compared, which also pins down the order
  // of the keys and the fallback of a missing type to release.
  EXPECT_EQ(dump_compact(d["versions"][0]),
            R"({"id":"untyped","name":"Sodium 1.0.0","versionNumber":"1.0.0","gameVersions":["1.21.1"],)"
            R"("loaders":["fabric"],"date":"2024-08-01T00:00:00Z","kind":"release"})");
  EXPECT_EQ(d["versions"][1]["kind"], "beta");
  EXPECT_EQ(d["versions"][2]["versionNumber"], "0.6.0");
  std::string keys;
  for (const auto& [k, v] : d.items()) keys += k + ",";
  EXPECT_EQ(keys, "hit,body,gallery,versions,");
  EXPECT_EQ(fake.targets("/v2/").front(), "/v2/project/sodium");
}

TEST_F(DetailsTest, ModrinthPartsThatFailLeaveGaps) {
  Json p = fake.add_project({{"id", "x1"}, {"slug", "plain"}, {"title", "Plain"}}, {});
  // Without a type of its own the project's link falls back to "mod", even though the call asks
  // for a modpack.
  p.erase("project_type");
  p.erase("body");
  fake.replace_project(p);
  fake.override_version_list("plain", {{"not", "a list"}});
  fake.server.serve("GET", "/v2/project/plain/members", {.status = 500});
  // An empty source name is taken as Modrinth.
  const OrderedJson d = fetch_project_details("", "plain", ContentKind::Modpack, "inst");
  EXPECT_EQ(d["hit"]["author"], "");
  EXPECT_EQ(d["hit"]["url"], "https://modrinth.com/mod/plain");
  EXPECT_EQ(d["body"], "");
  EXPECT_TRUE(d["versions"].empty());
  // A modpack's version list is asked for without a game version or loader in the query.
  EXPECT_EQ(fake.targets("/v2/project/plain/version").back(), "/v2/project/plain/version");
  use_language("en");
  // A missing project, unlike its missing members or versions, is an error for the caller.
  EXPECT_NE(
      error_text([] { fetch_project_details("modrinth", "nothing", ContentKind::Mod, "inst"); }).find("404"),
      std::string::npos);
}

TEST_F(DetailsTest, AnUnknownInstanceFailsBeforeAnyRequest) {
  use_language("en");
  EXPECT_EQ(error_text([] { fetch_project_details("modrinth", "sodium", ContentKind::Mod, "ghost"); }),
            "Instance ghost doesn't exist");
  EXPECT_EQ(fake.server.total_requests(), 0u);
}

TEST_F(DetailsTest, CurseForgeModWithDescriptionScreenshotsAndFiles) {
  use_curseforge_key("k");
  fake.add_cf_mod({{"id", 238222},
                   {"screenshots", Json::array({{{"id", 1}, {"url", "https://media/1.png"}},
                                                {{"id", 2}, {"thumbnailUrl", "no url"}},
                                                {{"id", 3}, {"url", "https://media/3.png"}}})}});
  fake.set_cf_description(238222, "<p>View <b>items</b></p>");
  fake.add_cf_file(238222, {{"id", 11},
                            {"releaseType", 3},
                            {"fileDate", "2024-06-01"},
                            {"displayName", "JEI 3"},
                            {"fileName", "jei-3.jar"}});
  // The type is a word where a number is expected, so it counts as a release below, not as a beta.
  Json untyped = fake.add_cf_file(238222, {{"id", 12}, {"releaseType", "beta"}, {"fileDate", "2024-05-01"}});
  const OrderedJson d = fetch_project_details("curseforge", "238222", ContentKind::Mod, "inst");
  EXPECT_EQ(d["hit"]["id"], "238222");
  EXPECT_EQ(d["hit"]["author"], "mezz");
  EXPECT_EQ(d["body"], "<p>View <b>items</b></p>");
  EXPECT_EQ(d["gallery"], OrderedJson::array({"https://media/1.png", "https://media/3.png"}));
  ASSERT_EQ(d["versions"].size(), 2u);
  // The loader stands among the game versions here; it is passed on there as it came, and
  // `loaders` stays empty.
  EXPECT_EQ(dump_compact(d["versions"][0]),
            R"({"id":"11","name":"JEI 3","versionNumber":"jei-3.jar","gameVersions":["Fabric","1.21.1"],)"
            R"("loaders":[],"date":"2024-06-01","kind":"alpha"})");
  EXPECT_EQ(d["versions"][1]["kind"], "release");
  EXPECT_EQ(curseforge_project_version(Json{{"releaseType", 2}})["kind"], "beta");
  EXPECT_EQ(curseforge_project_version(Json::object())["id"], "0");
  // Comparing the whole list checks the number and the order of the requests: project,
  // description, then the files narrowed to the instance's version and loader.
  EXPECT_EQ(
      fake.targets("/v1/"),
      (std::vector<std::string>{"/v1/mods/238222", "/v1/mods/238222/description",
                                "/v1/mods/238222/files?gameVersion=1.21.1&pageSize=50&modLoaderType=4"}));
}

}  // namespace
}  // namespace cv::test
