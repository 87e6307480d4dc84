// Searching both services: the exact requests, paging, and the conversion of their replies.
#include "content/search.hpp"

#include "fixture.hpp"

namespace cv::test {
namespace {

using namespace content;

// Sends searches through the one entry point that serves both services, then compares the logged
// targets and the converted hits. The params helper builds a common request, and tests change
// single fields before searching. CurseForge searches need a stored key first, while Modrinth ones
// do not. Some tests replace the fake's reply to feed in odd shapes, and a few checks call the
// conversion functions directly, with no request at all.
class SearchTest : public ContentTest {
 protected:
  ContentProviders fake;
  // The offset is left at its default, which shows up as offset=0 or index=0 in the expected
  // targets.
  SearchParams params(std::string source, std::string query, ContentKind kind,
                      std::string loader = "fabric") {
    SearchParams p;
    p.source = std::move(source);
    p.query = std::move(query);
    p.kind = kind;
    p.gameVersion = "1.21.1";
    p.loader = std::move(loader);
    p.sort = "relevance";
    return p;
  }
};

TEST_F(SearchTest, ModrinthRequestsCarryFacetsIndexAndPaging) {
  search_projects(params("modrinth", "", ContentKind::Mod));
  // The capital M still reaches Modrinth. With Quilt, the quilt and fabric categories share one
  // inner list, meaning either will do, while the chosen category gets a list of its own and must
  // match as well.
  SearchParams q = params("Modrinth", "sodium extra ž", ContentKind::Mod, "quilt");
  q.sort = "downloads";
  q.category = "optimization";
  q.offset = 40;
  search_projects(q);
  // The source is matched exactly: "curseForge" with a capital F is not the CurseForge source, and
  // the request goes to Modrinth.
  SearchParams rp = params("curseForge", "x", ContentKind::ResourcePack, "quilt");
  // An unknown sort falls back to relevance. The empty version drops its facet, and a resource
  // pack has no loader facet even though quilt was passed, so only the project type remains.
  rp.sort = "popular";
  rp.gameVersion = "";
  search_projects(rp);
  EXPECT_EQ(
      fake.targets("/v2/search"),
      (std::vector<std::string>{
          "/v2/"
          "search?query=&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%2C%5B%22"
          "categories%3Afabric%22%5D%5D&index=relevance&offset=0&limit=20",
          "/v2/"
          "search?query=sodium%20extra%20%C5%BE&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%"
          "3A1."
          "21.1%22%5D%2C%5B%22categories%3Aquilt%22%2C%22categories%3Afabric%22%5D%2C%5B%22categories%"
          "3Aoptimizat"
          "ion%22%5D%5D&index=downloads&offset=40&limit=20",
          "/v2/"
          "search?query=x&facets=%5B%5B%22project_type%3Aresourcepack%22%5D%5D&index=relevance&offset=0&"
          "limit=20"}));
}

TEST_F(SearchTest, ModrinthHitsAndPagesComeFromTheService) {
  // Only slugs are given; the ids, titles and counts checked below are filled in by the fake. Hits
  // keep this order, which puts sodium at index 1.
  for (const char* slug : {"fabric-api", "sodium", "iris", "lithium", "modmenu", "cloth-config"})
    fake.add_project({{"slug", slug}});
  SearchParams any_version = params("modrinth", "", ContentKind::Mod);
  any_version.gameVersion = "";
  const auto all = search_projects(any_version);
  EXPECT_EQ(all.total, 6u);
  // Stops the test here if the count is wrong, since the next line indexes into the list.
  ASSERT_EQ(all.hits.size(), 6u);
  const SearchHit& sodium = all.hits[1];
  EXPECT_EQ(sodium.source, "modrinth");
  EXPECT_EQ(sodium.id, "AANobbMI");
  EXPECT_EQ(sodium.slug, "sodium");
  EXPECT_EQ(sodium.title, "Sodium");
  EXPECT_EQ(sodium.author, "jellysquid3");
  EXPECT_EQ(sodium.downloads, 5627827u);
  EXPECT_EQ(sodium.updated, "2023-12-09T04:07:18.979405Z");
  EXPECT_EQ(sodium.categories, std::vector<std::string>{"optimization"});
  EXPECT_EQ(sodium.url, "https://modrinth.com/mod/sodium");
  EXPECT_EQ(sodium.iconUrl, fake.url("/cdn/data/AANobbMI/icon.png"));

  any_version.query = "Sodium";
  const auto found = search_projects(any_version);
  ASSERT_EQ(found.hits.size(), 1u);
  EXPECT_EQ(found.hits[0].id, "AANobbMI");
  // A search that matches nothing gives an empty list, not an error.
  EXPECT_TRUE(search_projects(params("modrinth", "", ContentKind::Shader)).hits.empty());
}

TEST_F(SearchTest, ModrinthConversionToleratesEveryShape) {
  // Each odd value has its own fallback: a negative download count becomes 0, a numeric title
  // becomes empty, and the number among the display categories is skipped. The display categories
  // win over the plain ones.
  fake.override_search({{"hits", Json::array({Json{{"project_id", "x"},
                                                   {"slug", "s"},
                                                   {"downloads", -5},
                                                   {"display_categories", {"a", "b", "c", "d", "e", 7}},
                                                   {"categories", {"only"}},
                                                   {"title", 12}},
                                              Json("not an object")})},
                        {"total_hits", 25000}});
  const auto r = search_projects(params("modrinth", "", ContentKind::Mod));
  EXPECT_EQ(r.total, 25000u);
  // The string in the list still becomes a hit, with empty fields and a link that ends after the
  // slash, so the number of hits matches the reply.
  ASSERT_EQ(r.hits.size(), 2u);
  EXPECT_EQ(r.hits[0].title, "");
  EXPECT_EQ(r.hits[0].downloads, 0u);
  EXPECT_EQ(r.hits[0].categories, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(r.hits[0].url, "https://modrinth.com/mod/s");
  EXPECT_EQ(r.hits[1].url, "https://modrinth.com/mod/");
  // A reply that is not an object gives no hits and a total of 0.
  fake.override_search(Json::array());
  const auto odd = search_projects(params("modrinth", "", ContentKind::Mod));
  EXPECT_TRUE(odd.hits.empty());
  EXPECT_EQ(odd.total, 0u);
}

TEST_F(SearchTest, CurseForgeRequestsAndConversion) {
  use_curseforge_key("k");
  // The second category has no name and takes up no place, so the first three named ones, A, B and
  // C, are kept and D and E are dropped.
  fake.add_cf_mod({{"id", 238222},
                   {"categories", Json::array({{{"name", "A"}},
                                               {{"id", 1}},
                                               {{"name", "B"}},
                                               {{"name", "C"}},
                                               {{"name", "D"}},
                                               {{"name", "E"}}})}});
  // 1e30 is far beyond what 64 bits can hold, so the count is held at the maximum instead of being
  // converted out of range. The empty author list gives an empty author.
  fake.add_cf_mod(
      {{"id", 2}, {"name", "Shady"}, {"classId", 6552}, {"authors", Json::array()}, {"downloadCount", 1e30}});
  SearchParams p = params("curseforge", "just enough", ContentKind::Mod, "quilt");
  p.sort = "downloads";
  // The category does not appear in the CurseForge target below, while the offset is sent as
  // index=20.
  p.category = "ignored";
  p.offset = 20;
  search_projects(p);
  // Building the parameters afresh clears the offset and category set above. The helper's default
  // loader is fabric, but a shader search sends no loader type.
  p = params("curseforge", "", ContentKind::Shader);
  p.sort = "newest";
  const auto shaders = search_projects(p);
  p = params("curseforge", "Just", ContentKind::Mod, "vanilla");
  // "updated" and "newest" both become sort field 3, while "downloads" becomes 6.
  p.sort = "updated";
  p.gameVersion = "";
  const auto mods = search_projects(p);
  EXPECT_EQ(
      fake.targets("/v1/mods/search"),
      (std::vector<std::string>{
          "/v1/mods/"
          "search?gameId=432&classId=6&searchFilter=just%20enough&sortField=6&sortOrder=desc&pageSize=20&"
          "index=20&gameVersion=1.21.1&modLoaderType=5",
          "/v1/mods/"
          "search?gameId=432&classId=6552&searchFilter=&sortField=3&sortOrder=desc&pageSize=20&index=0&"
          "gameVersion=1.21.1",
          "/v1/mods/"
          "search?gameId=432&classId=6&searchFilter=Just&sortField=3&sortOrder=desc&pageSize=20&index=0"}));
  // The text and the mod class narrow this search to one hit; Shady belongs to class 6552, the one
  // the shader search asks for.
  ASSERT_EQ(mods.hits.size(), 1u);
  const SearchHit& jei = mods.hits[0];
  EXPECT_EQ(jei.source, "curseforge");
  EXPECT_EQ(jei.id, "238222");
  EXPECT_EQ(jei.slug, "jei");
  EXPECT_EQ(jei.title, "Just Enough Items (JEI)");
  EXPECT_EQ(jei.description, "View Items and Recipes");
  EXPECT_EQ(jei.author, "mezz");
  EXPECT_EQ(jei.downloads, 312546789u);
  EXPECT_EQ(jei.categories, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(jei.url, "https://www.curseforge.com/minecraft/mc-mods/jei");
  EXPECT_EQ(jei.iconUrl, fake.url("/cf/logos/238222.png"));
  ASSERT_EQ(shaders.hits.size(), 1u);
  EXPECT_EQ(shaders.hits[0].author, "");
  EXPECT_EQ(shaders.hits[0].downloads, UINT64_MAX);
}

TEST_F(SearchTest, CurseForgeTotalsAreCappedAndARefusedSearchExplainsItself) {
  // A negative id is not passed on as text but becomes "0".
  EXPECT_EQ(curseforge_hit_to_search_hit(Json{{"id", -1}, {"downloadCount", -3.5}}).id, "0");
  // Fractional counts are cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(curseforge_hit_to_search_hit(Json{{"downloadCount", 12.9}}).downloads, 12u);
  use_curseforge_key("k");
  fake.server.serve(
      "GET", "/v1/mods/search",
      {.body = R"({"data": [], "pagination": {"index": 0, "pageSize": 20, "totalCount": 25000}})"});
  // The service reports 25000 but callers see 10000, so paging stops there. Modrinth's total of
  // 25000 was passed through unchanged above.
  EXPECT_EQ(search_projects(params("curseforge", "", ContentKind::Mod)).total, 10000u);
  // Serving the same path again replaces the earlier reply. A 403 on search must give the search
  // explanation, not the rejected-key message.
  fake.server.serve("GET", "/v1/mods/search", {.status = 403});
  use_language("en");
  EXPECT_NE(error_text([&] {
              search_projects(params("curseforge", "", ContentKind::Mod));
            }).find("hasn't enabled search"),
            std::string::npos);
}

TEST(SearchHitJson, KeysInOrder) {
  // The values are given by position, in the same order as the JSON keys below. Swapping two
  // string fields in SearchHit would still compile and put the values under the wrong keys, which
  // this comparison would catch.
  SearchHit h{"modrinth", "id", "slug", "T \"q\"", "d", "a", "i", 5, "u", {"c"}, "url"};
  EXPECT_EQ(
      dump_compact(search_hit_to_json(h)),
      R"({"source":"modrinth","id":"id","slug":"slug","title":"T \"q\"","description":"d","author":"a",)"
      R"("iconUrl":"i","downloads":5,"updated":"u","categories":["c"],"url":"url"})");
  // Nine characters reach just past the opening bracket, enough to prove that hits is written
  // first; the total of 7 is not compared.
  EXPECT_EQ(dump_compact(search_result_to_json({{h}, 7})).substr(0, 9), R"({"hits":[)");
}

}  // namespace
}  // namespace cv::test
