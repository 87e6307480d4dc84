// The provider layer: the CurseForge request and its refusals, file and version listings with
// their exact request targets, and the version preference.
#include "content/providers.hpp"

#include "fixture.hpp"

namespace cv::test {
namespace {

using namespace content;

// Runs the provider functions against a fake server and checks two things: what comes back and the
// request targets the server logged. A test first fills the fake with mods, files or projects, and
// for CurseForge stores a key, then makes its calls and compares the log. The log grows through a
// test and keeps calls that threw, so the expected lists follow call order. The last test needs no
// server, since the helpers it calls work on plain values.
class ProvidersTest : public ContentTest {
 protected:
  ContentProviders fake;
  instances::Instance inst(const std::string& mc, const std::string& loader) {
    instances::Instance i;
    i.id = "inst";
    i.mcVersion = mc;
    i.loader = loader;
    return i;
  }
};

TEST_F(ProvidersTest, TheKeyComesFromTheSettingTrimmedAndIsSentAsItsOwnHeader) {
  EXPECT_EQ(error_text([] { curseforge_request("/mods/1"); }),
            "CurseForge potřebuje API klíč — vlož ho v Nastavení.");
  // A key of blanks counts as missing, because trimming leaves nothing of it. The first refusal
  // was in Czech, so the language switch below also shows that messages follow the setting.
  use_curseforge_key("   ");
  use_language("en");
  EXPECT_EQ(error_text([] { curseforge_request("/mods/1"); }),
            "CurseForge needs an API key — add it in Settings.");
  // Covers both calls above: a missing key is refused before anything goes out.
  EXPECT_EQ(fake.server.total_requests(), 0u);

  fake.require_key("$2a$10$secret");
  fake.add_cf_mod({{"id", 1}});
  // Spaces in front and a tab behind must go, or the fake, which wants the bare key, would refuse
  // the request.
  use_curseforge_key("  $2a$10$secret\t");
  EXPECT_EQ(curseforge_request("/mods/1")["data"]["id"], 1);
  const auto req = fake.server.requests().back();
  EXPECT_EQ(req.header("x-api-key"), "$2a$10$secret");
  // Callers pass the path without the version prefix; the request function puts /v1 in front.
  EXPECT_EQ(req.target, "/v1/mods/1");
}

TEST_F(ProvidersTest, RefusalsAndStatusesBecomeMessages) {
  use_curseforge_key("wrong");
  fake.require_key("right");
  // The message depends on the path as well as the refusal. On the search path the key itself is
  // not blamed, because it may still work for installs.
  EXPECT_EQ(
      error_text([] { curseforge_request("/mods/search?gameId=432"); }),
      "CurseForge zatím nepovolil vyhledávání pro tenhle API klíč. Instalace a aktualizace z CurseForge "
      "fungují — mody zatím hledej na Modrinthu.");
  use_language("en");
  EXPECT_EQ(
      error_text([] { curseforge_request("/mods/search?gameId=432"); }),
      "CurseForge hasn't enabled search for this API key yet. Installs and updates from CurseForge work — "
      "search on Modrinth for now.");
  // The same wrong key on a path other than search is reported as a rejected key.
  EXPECT_EQ(error_text([] { curseforge_request("/mods/123/files/456"); }),
            "CurseForge rejected the API key — check it in Settings.");
  fake.require_key("");
  // No mod 123 was added, so the fake answers 404. The message shows the path as the caller gave
  // it, without /v1, then the status and its reason phrase.
  EXPECT_EQ(error_text([] { curseforge_request("/mods/123"); }), "CurseForge /mods/123 (404 Not Found)");
  // 599 has no standard reason phrase, so the placeholder text stands in for it. The fake is told
  // the full server path, while the message keeps the short one.
  fake.server.fail_next("/v1/mods/7", 599);
  EXPECT_EQ(error_text([] { curseforge_request("/mods/7"); }),
            "CurseForge /mods/7 (599 <unknown status code>)");
}

TEST_F(ProvidersTest, AKeyWithAControlCharacterIsNeverSent) {
  // A carriage return and line feed inside a header value would end that header and begin a second
  // one, so the key is refused before a request is made.
  use_curseforge_key("abc\r\nx-injected: 1");
  use_language("en");
  EXPECT_EQ(error_text([] { curseforge_request("/mods/1"); }),
            "The CurseForge API key holds a character that cannot be sent in a header — fix it in Settings.");
  EXPECT_EQ(fake.server.total_requests(), 0u);
  use_curseforge_key("ab\tc");  // a tab may be sent
  // The mod has to exist: a 404 would throw too, and the check below would fail for a reason
  // unrelated to the tab.
  fake.add_cf_mod({{"id", 1}});
  EXPECT_NO_THROW(curseforge_request("/mods/1"));
}

TEST_F(ProvidersTest, CurseForgeFilesAreFilteredByKindAndSortedNewestFirst) {
  use_curseforge_key("k");
  fake.add_cf_mod({{"id", 10}});
  fake.add_cf_file(10,
                   {{"id", 1}, {"fileDate", "2024-05-01T10:00:00Z"}, {"gameVersions", {"Fabric", "1.20.1"}}});
  // Files 2 and 4 have a null and a numeric date. Neither can be compared as a date, so both go
  // after the dated files and keep the order they were added in: 3 (June), 1 (May), 2, 4.
  fake.add_cf_file(10, {{"id", 2}, {"fileDate", nullptr}, {"gameVersions", {"Fabric", "1.20.1"}}});
  fake.add_cf_file(10,
                   {{"id", 3}, {"fileDate", "2024-06-01T09:00:00Z"}, {"gameVersions", {"Fabric", "1.20.1"}}});
  fake.add_cf_file(10, {{"id", 4}, {"fileDate", 5}, {"gameVersions", {"Fabric", "1.20.1"}}});
  const auto files = fetch_curseforge_files("10", inst("1.20.1", "fabric"), ContentKind::Mod);
  std::vector<uint64_t> ids;
  for (const auto& f : files) ids.push_back(f["id"].get<uint64_t>());
  EXPECT_EQ(ids, (std::vector<uint64_t>{3, 1, 2, 4}));

  // These calls differ in which filters survive: a resource pack keeps the version but drops the
  // loader, vanilla has no loader number to send, a modpack drops both, and a Quilt mod sends
  // loader type 5.
  fetch_curseforge_files("10", inst("1.20.1", "quilt"), ContentKind::ResourcePack);
  fetch_curseforge_files("10", inst("1.20.1", "vanilla"), ContentKind::Mod);
  fetch_curseforge_files("10", inst("1.20.1", "neoforge"), ContentKind::Modpack);
  fetch_curseforge_files("10", inst("1.20.1", "quilt"), ContentKind::Mod);
  // The slash and question mark in the id must be escaped, or they would change the path and start
  // the query early. The call throws, yet its target is still logged and checked.
  EXPECT_ANY_THROW(fetch_curseforge_files("a/b?c", inst("1 2", "forge"), ContentKind::Mod));
  EXPECT_EQ(fake.targets("/v1/mods/"),
            (std::vector<std::string>{
                "/v1/mods/10/files?gameVersion=1.20.1&pageSize=50&modLoaderType=4",
                "/v1/mods/10/files?gameVersion=1.20.1&pageSize=50",
                "/v1/mods/10/files?gameVersion=1.20.1&pageSize=50", "/v1/mods/10/files?pageSize=50",
                "/v1/mods/10/files?gameVersion=1.20.1&pageSize=50&modLoaderType=5",
                "/v1/mods/a%2Fb%3Fc/files?gameVersion=1%202&pageSize=50&modLoaderType=1"}));
}

TEST_F(ProvidersTest, ModrinthVersionsAskForTheInstancesVersionAndLoaders) {
  fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}});
  fake.add_version({.id = "a", .project_id = "AANobbMI", .game_versions = {"1.20.1"}, .loaders = {"quilt"}});
  fake.add_version({.id = "b", .project_id = "AANobbMI", .game_versions = {"1.20.1"}, .loaders = {"forge"}});
  auto ids = [](const std::vector<Json>& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v["id"]);
    return out;
  };
  // Quilt asks for quilt and fabric together, since Quilt can load Fabric mods. Version b is for
  // forge only and is left out.
  EXPECT_EQ(ids(fetch_modrinth_versions("AANobbMI", inst("1.20.1", "quilt"), ContentKind::Mod)),
            std::vector<std::string>{"a"});
  fetch_modrinth_versions("AANobbMI", inst("1.20.1", "vanilla"), ContentKind::Mod);
  fetch_modrinth_versions("AANobbMI", inst("1.20.1", "fabric"), ContentKind::Shader);
  fetch_modrinth_versions("AANobbMI", inst("1.20.1", "fabric"), ContentKind::Modpack);
  // The version passes through two encodings: JSON turns its quote into backslash and quote, then
  // percent-encoding makes that %5C%22, followed by the %22 that closes the string.
  EXPECT_ANY_THROW(fetch_modrinth_versions("sod#ium?x", inst("1.21\"", "fabric"), ContentKind::Mod));
  EXPECT_EQ(
      fake.targets("/v2/"),
      (std::vector<std::string>{
          "/v2/project/AANobbMI/"
          "version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22quilt%22%2C%22fabric%22%5D",
          "/v2/project/AANobbMI/version?game_versions=%5B%221.20.1%22%5D",
          "/v2/project/AANobbMI/version?game_versions=%5B%221.20.1%22%5D", "/v2/project/AANobbMI/version",
          "/v2/project/sod%23ium%3Fx/"
          "version?game_versions=%5B%221.21%5C%22%22%5D&loaders=%5B%22fabric%22%5D"}));
  // A reply that is an object instead of a list counts as no versions and does not throw.
  fake.override_version_list("AANobbMI", {{"versions", Json::array()}});
  EXPECT_TRUE(fetch_modrinth_versions("AANobbMI", inst("1.20.1", "fabric"), ContentKind::Mod).empty());
}

TEST(VersionPreference, ReleasesFirstThenTheLatestThenTheLaterInTheList) {
  auto v = [](const char* id, const char* type, const char* date) {
    Json j = {{"id", id}, {"version_type", type}};
    // A null date leaves the member out altogether, which is how the undated case below is built.
    if (date) j["date_published"] = date;
    return j;
  };
  // The beta is the newest of the three but loses to both releases; between those, March beats
  // January.
  EXPECT_EQ((*preferred_version({v("beta", "beta", "2024-07"), v("jan", "release", "2024-01"),
                                 v("mar", "release", "2024-03")}))["id"],
            "mar");
  EXPECT_EQ((*preferred_version({v("first", "release", "2024-03"), v("second", "release", "2024-03")}))["id"],
            "second");
  // The undated entry comes later in the list and still loses, so list order decides only between
  // equal dates.
  EXPECT_EQ((*preferred_version({v("dated", "alpha", "2024-01"), v("undated", "alpha", nullptr)}))["id"],
            "dated");
  // An empty list gives a null pointer, so callers must test the result before they dereference
  // it.
  EXPECT_EQ(preferred_version({}), nullptr);
  EXPECT_EQ(modrinth_loader_list("quilt"), (std::vector<std::string>{"quilt", "fabric"}));
  // Loader names match by exact case; "Fabric" yields no loaders.
  EXPECT_TRUE(modrinth_loader_list("Fabric").empty());
  EXPECT_EQ(curseforge_loader_type("neoforge"), 6);
  EXPECT_EQ(curseforge_loader_type("vanilla"), std::nullopt);
  EXPECT_EQ(collect_json_strings(Json::array({"a", 1, nullptr, "b"})), (std::vector<std::string>{"a", "b"}));
  // A bare string is not treated as a list of one.
  EXPECT_TRUE(collect_json_strings(Json("a")).empty());
  // The é becomes its two UTF-8 bytes, C3 and A9, and the slash is escaped too, so a value cannot
  // add a path segment.
  EXPECT_EQ(query_encode("a b-._~é/"), "a%20b-._~%C3%A9%2F");
}

}  // namespace
}  // namespace cv::test
