// Installing project versions from both providers: version and file choice, dependencies, the
// record, progress, errors, and the checks that keep a failed download from costing a mod.
#include "content/install.hpp"

#include <atomic>
#include <functional>

#include "content/listing.hpp"
#include "core/events.hpp"
#include "fixture.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

// Installs projects from fake provider servers into a temporary instance and checks what a run
// leaves: the returned InstallResult, the files in the game folder, the record of tracked content,
// and the requests and progress events along the way. A test fills the fake before it installs,
// since the fake answers from what it was given. DependencyRecordTest steps into a running install
// through its progress events, and CurseForgeInstallTest adds the key its requests carry. Messages
// come in Czech until a test switches the language to English.
class InstallTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  ContentProviders fake;

  // A Modrinth project with one release for 1.21.1 fabric, depending on `deps`.
  void project(const std::string& id, const std::string& title, std::vector<std::string> deps = {},
               const std::string& version = "1.0.0") {
    // The slug differs from the id, so a mix-up of the two shows. project("app", "App") gives
    // version "app-1.0.0" and file "app-slug-1.0.0.jar", while the record stores the id "app".
    fake.add_project({{"id", id}, {"slug", id + "-slug"}, {"title", title}});
    Json d = Json::array();
    for (const auto& dep : deps) d.push_back(ContentProviders::dependency(dep));
    fake.add_version(
        {.id = id + "-" + version, .project_id = id, .version_number = version, .dependencies = d});
  }
  // Errors of the requested project pass through as exceptions, so tests that expect one wrap this
  // in error_text; failures of its dependencies come back in `skipped`.
  InstallResult install(const std::string& project, ContentKind kind = ContentKind::Mod,
                        std::optional<std::string> version = std::nullopt,
                        const std::string& source = "modrinth") {
    return install_content_item("inst", source, project, kind, version);
  }
  // Sorted because the directory iterator gives no fixed order. Whatever lies in the folder is
  // listed, so comparing the whole list also shows leftover temporary files; a missing folder
  // counts as empty.
  std::vector<std::string> mods() {
    std::vector<std::string> out;
    if (!sfs::exists(game() / "mods")) return out;
    for (const auto& e : sfs::directory_iterator(game() / "mods")) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(InstallTest, AProjectComesWithItsDependenciesDepthFirst) {
  project("app", "App", {"lib-a", "lib-b", "known"});
  project("lib-a", "Lib A", {"shared"});
  project("lib-b", "Lib B", {"shared"});
  project("shared", "Shared");
  project("known", "Known");
  put("mods/known-slug-0.9.jar", "old");
  // File and entry are both in place before the install, so `known` is neither fetched nor
  // reported as skipped.
  save_tracked_content("inst", {{"mods/known-slug-0.9.jar", tracked("known", "Known")}});

  const InstallResult r = install("app");
  // Dependencies are taken last first: Known is already tracked, Lib B brings Shared, and Lib A
  // then finds Shared done, so it is installed once.
  EXPECT_EQ(r.installed, (std::vector<std::string>{"App", "Lib B", "Shared", "Lib A"}));
  EXPECT_TRUE(r.skipped.empty());
  EXPECT_TRUE(r.manual.empty());
  EXPECT_EQ(mods(),
            (std::vector<std::string>{"app-slug-1.0.0.jar", "known-slug-0.9.jar", "lib-a-slug-1.0.0.jar",
                                      "lib-b-slug-1.0.0.jar", "shared-slug-1.0.0.jar"}));
  const auto record = load_tracked_content("inst");
  const Tracked& app = record.at("mods/app-slug-1.0.0.jar");
  EXPECT_EQ(app.source, "modrinth");
  EXPECT_EQ(app.projectId, "app");
  EXPECT_EQ(app.versionId, "app-1.0.0");
  EXPECT_EQ(app.title, "App");
  EXPECT_EQ(app.iconUrl, fake.url("/cdn/data/app/icon.png"));
  EXPECT_EQ(app.kind, "mod");
  EXPECT_EQ(app.versionNumber, "1.0.0");
  EXPECT_FALSE(app.pinned);
  EXPECT_EQ(record.at("mods/known-slug-0.9.jar").title, "Known");  // a tracked dependency is left alone

  std::vector<std::string> progress;
  for (const auto& e : events.named("progress"))
    progress.push_back(e.payload["label"].get<std::string>() + " " +
                       std::to_string(e.payload["done"].get<int>()) + "/" +
                       std::to_string(e.payload["total"].get<int>()));
  // The total is what is done plus what is waiting, so it grows as dependencies turn up: after
  // App, 1 + 2 libraries = 3; after Lib B, 2 + Lib A and Shared = 4. The last event has an empty
  // label and a total of 0, which closes the task.
  EXPECT_EQ(progress, (std::vector<std::string>{"Instaluji obsah 0/1", "Instaluji obsah 1/3",
                                                "Instaluji obsah 2/4", "Instaluji obsah 3/4", " 1/0"}));
  EXPECT_EQ(events.named("progress").front().payload["task"], "inst");
}

TEST_F(InstallTest, TheRequestedProjectIsInstalledAnewAndReplacesItsOlderFile) {
  project("app", "App", {}, "1.0.0");
  install("app");
  Tracked pinned_old = load_tracked_content("inst").at("mods/app-slug-1.0.0.jar");
  fake.add_version(
      {.id = "app-2.0.0", .project_id = "app", .version_number = "2.0.0", .date = "2024-09-01T00:00:00Z"});
  // The mod is switched off: its file has a new name while the record still has the old key. The
  // update must find and remove it all the same, or both versions would lie in the folder.
  sfs::rename(game() / "mods" / "app-slug-1.0.0.jar", game() / "mods" / "app-slug-1.0.0.jar.disabled");
  const InstallResult r = install("app");
  EXPECT_EQ(r.installed, std::vector<std::string>{"App"});
  EXPECT_EQ(mods(), std::vector<std::string>{"app-slug-2.0.0.jar"});
  const auto record = load_tracked_content("inst");
  EXPECT_EQ(record.size(), 1u);
  EXPECT_EQ(record.at("mods/app-slug-2.0.0.jar").versionId, "app-2.0.0");
  EXPECT_EQ(pinned_old.versionId, "app-1.0.0");
}

TEST_F(InstallTest, AFailedOrWrongDownloadKeepsTheInstalledVersion) {
  project("app", "App", {}, "1.0.0");
  install("app");
  const std::string old_bytes = read_text(game() / "mods" / "app-slug-1.0.0.jar");
  // The served bytes do not match this hash, so the download itself succeeds and the check after
  // it fails.
  fake.add_version({.id = "app-2",
                    .project_id = "app",
                    .version_number = "2.0.0",
                    .date = "2024-09-01T00:00:00Z",
                    .files = {{.name = "app-slug-2.0.0.jar", .sha1 = std::string(40, 'a')}}});
  use_language("en");
  EXPECT_NE(error_text([&] { install("app"); }).find("sha1 mismatch"), std::string::npos);
  // Newer still, so the next install picks it rather than app-2 and meets the second kind of
  // failure, a file that isn't there.
  fake.add_version({.id = "app-3",
                    .project_id = "app",
                    .version_number = "3.0.0",
                    .date = "2024-10-01T00:00:00Z",
                    .files = {{.name = "app-slug-3.0.0.jar"}}});
  fake.server.serve("GET", "/cdn/data/app/versions/app-3/app-slug-3.0.0.jar", {.status = 404});
  EXPECT_NE(error_text([&] { install("app"); }).find("404"), std::string::npos);
  // The old file, its entry, and no temporary files.
  EXPECT_EQ(mods(), std::vector<std::string>{"app-slug-1.0.0.jar"});
  EXPECT_EQ(read_text(game() / "mods" / "app-slug-1.0.0.jar"), old_bytes);
  EXPECT_EQ(load_tracked_content("inst").at("mods/app-slug-1.0.0.jar").versionId, "app-1.0.0");
  EXPECT_EQ(events.named("progress").back().payload["total"], 0);
}

TEST_F(InstallTest, AFileInPlaceIsReusedOnlyWhenItMatchesItsHash) {
  project("app", "App");
  // The same bytes the fake serves for this version, so the hash matches; the file has no entry in
  // the record yet and gets one.
  const std::string good = fabric_jar("app-slug", "App", "1.0.0");
  put("mods/app-slug-1.0.0.jar", good);
  install("app");
  EXPECT_TRUE(fake.targets("/cdn/").empty());  // nothing fetched
  EXPECT_EQ(load_tracked_content("inst").at("mods/app-slug-1.0.0.jar").projectId, "app");

  put("mods/app-slug-1.0.0.jar", "tampered");
  install("app");
  EXPECT_EQ(fake.targets("/cdn/").size(), 1u);
  EXPECT_EQ(read_text(game() / "mods" / "app-slug-1.0.0.jar"), good);
}

TEST_F(InstallTest, VersionAndFileChoice) {
  fake.add_project({{"id", "p"}, {"slug", "p"}, {"title", "P"}});
  fake.add_version({.id = "beta", .project_id = "p", .version_type = "beta", .date = "2024-07-01T00:00:00Z"});
  fake.add_version({.id = "jan", .project_id = "p", .date = "2024-01-01T00:00:00Z"});
  fake.add_version({.id = "mar-a", .project_id = "p", .version_number = "a", .date = "2024-03-01T00:00:00Z"});
  // Shares its date with mar-a and is stored after it, which decides the tie. Neither file is
  // marked primary.
  fake.add_version(
      {.id = "mar-b",
       .project_id = "p",
       .version_number = "b",
       .date = "2024-03-01T00:00:00Z",
       .files = {{.name = "extra.jar", .primary = false}, {.name = "other.jar", .primary = false}}});
  install("p");
  // Of two releases published together, the later in the service's list.
  EXPECT_EQ(load_tracked_content("inst").begin()->second.versionId, "mar-b");
  EXPECT_EQ(mods(), std::vector<std::string>{"extra.jar"});  // no primary file: the first

  fake.add_version({.id = "empty", .project_id = "p", .date = "2025-01-01T00:00:00Z"});
  // The newest release, but with no files. The installer picks it by date and fails; it does not
  // go back to mar-b, which has files.
  Json empty = Json::parse(R"({"id": "empty", "project_id": "p", "version_type": "release",
                               "date_published": "2025-01-01T00:00:00Z", "game_versions": ["1.21.1"],
                               "loaders": ["fabric"], "files": [], "dependencies": []})");
  fake.replace_version("empty", empty);
  EXPECT_EQ(error_text([&] { install("p"); }), "verze bez souboru");
  use_language("en");
  EXPECT_EQ(error_text([&] { install("p"); }), "version has no file");
  // A named version is taken as it is, without the choice by date, and replaces the installed one
  // even though it is older.
  EXPECT_EQ(error_text([&] { install("p", ContentKind::Mod, "jan"); }), "<no error>");
  EXPECT_EQ(load_tracked_content("inst").begin()->second.versionId, "jan");
}

TEST_F(InstallTest, RealVersionListsOfTheServiceChooseTheFittingRelease) {
  fake.add_project({{"slug", "lithium"}});
  fake.add_real_versions(parse_json(
      read_text(std::filesystem::path(CV_TEST_DATA_DIR) / "content" / "modrinth-lithium-versions.json")));
  make_instance("old", "1.19.2", "quilt");
  EXPECT_EQ(install_content_item("old", "modrinth", "lithium", ContentKind::Mod, std::nullopt).installed,
            std::vector<std::string>{"Lithium"});
  const auto record = load_tracked_content("old");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record.begin()->first, "mods/lithium-fabric-mc1.19.2-0.11.1.jar");
  EXPECT_EQ(record.begin()->second.versionNumber, "mc1.19.2-0.11.1");
  EXPECT_EQ(record.begin()->second.projectId, "gvQqBUqZ");
}

TEST_F(InstallTest, FailuresOfTheProjectAndOfItsDependencies) {
  // "missing" is never added to the fake and forge-only has no fabric version: one fails at the
  // lookup, the other at the choice of a version.
  project("app", "App", {"missing", "forge-only"});
  fake.add_project({{"id", "forge-only"}, {"slug", "forge-only"}, {"title", "Forge Only"}});
  fake.add_version({.id = "fo", .project_id = "forge-only", .loaders = {"forge"}});
  const InstallResult r = install("app");
  EXPECT_EQ(r.installed, std::vector<std::string>{"App"});
  // Taken last first, so forge-only comes before missing. Each entry is the project id, a colon
  // and the reason.
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0], "forge-only: Žádná verze pro fabric 1.21.1");
  EXPECT_EQ(r.skipped[1].substr(0, 9), "missing: ");
  EXPECT_NE(r.skipped[1].find("404 Not Found"), std::string::npos);

  use_language("en");
  EXPECT_EQ(error_text([&] { install("forge-only"); }), "No version for fabric 1.21.1");
  EXPECT_EQ(
      error_text([&] { install_content_item("nope", "modrinth", "app", ContentKind::Mod, std::nullopt); }),
      "Instance nope doesn't exist");
}

// The dependencies are recorded together after the last of them is placed. `meanwhile` runs on
// the progress event of the first dependency, once the requested project is recorded.
class DependencyRecordTest : public InstallTest {
 protected:
  // Sets up App with two libraries, then installs it with a sink that calls `meanwhile` from
  // inside the installer, so its changes land after App is recorded and before the libraries are.
  InstallResult install_with(const std::function<void()>& meanwhile) {
    project("app", "App", {"lib-a", "lib-b"});
    project("lib-a", "Lib A");
    project("lib-b", "Lib B");
    set_event_sink([&](const std::string& name, const OrderedJson& payload) {
      // With one project done, the first library is next. The closing event can also carry done =
      // 1, as in " 1/0" above, hence the check for an empty label.
      if (name == "progress" && payload["done"] == 1 && payload["label"] != "") meanwhile();
    });
    InstallResult r = install("app");
    // The sink refers to this call's own parameter, so it has to be gone before the function
    // returns.
    clear_event_sink();
    return r;
  }
};

TEST_F(DependencyRecordTest, ChangesOfOthersWhileDependenciesArePlacedStay) {
  const InstallResult r = install_with([&] {
    EXPECT_EQ(load_tracked_content("inst").size(), 1u);  // the requested project is recorded first
    // If the installer saved a record it had read before this point, the pin would be lost when
    // the libraries' entries are written.
    set_tracked_pinned("inst", "mod", "app-slug-1.0.0.jar", true);
  });
  EXPECT_EQ(r.installed, (std::vector<std::string>{"App", "Lib B", "Lib A"}));
  const auto record = load_tracked_content("inst");
  ASSERT_EQ(record.size(), 3u);
  EXPECT_TRUE(record.at("mods/app-slug-1.0.0.jar").pinned);
  EXPECT_EQ(record.at("mods/lib-a-slug-1.0.0.jar").title, "Lib A");
  EXPECT_EQ(record.at("mods/lib-b-slug-1.0.0.jar").title, "Lib B");
}

TEST_F(DependencyRecordTest, ARecordThatCannotBeWrittenFailsTheDependencies) {
  use_language("en");
  // The record's folder becomes a file: the write of the dependencies' entries fails.
  const InstallResult r = install_with([&] {
    sfs::remove_all(game() / ".corvane");
    write_text(game() / ".corvane", "not a folder");
  });
  EXPECT_EQ(r.installed, std::vector<std::string>{"App"});
  // One write covers both libraries, so its failure moves both to `skipped`, with the same reason
  // after the seven characters of "lib-b: ".
  ASSERT_EQ(r.skipped.size(), 2u);
  EXPECT_EQ(r.skipped[0].substr(0, 7), "lib-b: ");
  EXPECT_EQ(r.skipped[1].substr(0, 7), "lib-a: ");
  EXPECT_EQ(r.skipped[0].substr(7), r.skipped[1].substr(7));
}

TEST_F(InstallTest, DependenciesByVersionAndCyclesEnd) {
  fake.add_project({{"id", "a"}, {"slug", "a"}, {"title", "A"}});
  fake.add_project({{"id", "b"}, {"slug", "b"}, {"title", "B"}});
  // Of the four dependencies just the first leads anywhere: a version the service doesn't know, an
  // optional one and a required one without a project are passed over, and not reported as
  // skipped.
  fake.add_version(
      {.id = "a1",
       .project_id = "a",
       .dependencies = Json::array({ContentProviders::dependency_on_version("b1"),
                                    ContentProviders::dependency_on_version("gone"),
                                    ContentProviders::dependency("optional-one", "optional"),
                                    Json{{"dependency_type", "required"}, {"project_id", nullptr}}})});
  // Closes the circle: a needs b1 and b needs a. A project already handled isn't taken up again,
  // so the install ends.
  fake.add_version(
      {.id = "b1", .project_id = "b", .dependencies = Json::array({ContentProviders::dependency("a")})});
  const InstallResult r = install("a");
  EXPECT_EQ(r.installed, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(r.skipped.empty());
}

// The providers are asked a level of the tree at a time: one version list per project, the
// versions that name dependencies looked up together per level, the project records in one
// request, and nothing asked twice.
TEST_F(InstallTest, ADependencyTreeIsResolvedALevelAtATime) {
  fake.add_project({{"id", "root"}, {"slug", "root"}, {"title", "Root"}});
  fake.add_version(
      {.id = "root-v",
       .project_id = "root",
       .dependencies = Json::array({ContentProviders::dependency("a"), ContentProviders::dependency("b"),
                                    ContentProviders::dependency("c")})});
  project("a", "A", {"d", "e"});
  project("b", "B", {"e", "f"});
  fake.add_project({{"id", "c"}, {"slug", "c"}, {"title", "C"}});
  fake.add_version({.id = "c-v",
                    .project_id = "c",
                    .dependencies = Json::array({ContentProviders::dependency_on_version("g-1.0.0"),
                                                 ContentProviders::dependency_on_version("h-1.0.0")})});
  for (const char* id : {"d", "e", "f", "g", "h"}) project(id, std::string(1, char(std::toupper(id[0]))));
  project("i", "I");
  // Takes the place of the g-1.0.0 made by the loop above, adding a dependency that opens a third
  // level.
  fake.add_version({.id = "g-1.0.0",
                    .project_id = "g",
                    .dependencies = Json::array({ContentProviders::dependency_on_version("i-1.0.0")})});

  const InstallResult r = install("root");
  // The installer's own order: the last dependency first, each one's dependencies before the next.
  EXPECT_EQ(r.installed, (std::vector<std::string>{"Root", "C", "H", "G", "I", "B", "F", "E", "A", "D"}));
  EXPECT_TRUE(r.skipped.empty());

  std::vector<std::set<std::string>> levels;
  std::set<std::string> current;
  std::vector<std::string> batched, singles;
  for (const auto& req : fake.server.requests()) {
    const std::string& path = req.path;
    if (path.rfind("/v2/project/", 0) == 0 && text::ends_with(path, "/version")) {
      // Cuts the project out of the path: 12 characters of "/v2/project/" before it and 8 of
      // "/version" after it. "/v2/project/root/version" has 24, so 24 - 12 - 8 = 4 leaves "root".
      current.insert(path.substr(12, path.size() - 12 - 8));
    } else if (path == "/v2/versions" || path == "/v2/projects") {
      batched.push_back(req.target);
    } else if (path.rfind("/v2/", 0) == 0) {
      singles.push_back(req.target);
    }
    // A lookup of versions closes a level; the project lookup does so only if version lists were
    // asked for since the last close, or it would add an empty level.
    if (path == "/v2/versions" || (path == "/v2/projects" && !current.empty())) {
      levels.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) levels.push_back(current);
  // The message is built just when the check fails, so front() isn't called on an empty list.
  EXPECT_TRUE(singles.empty()) << singles.front();
  // Each level closes with the one lookup of the versions its dependencies are named by; the
  // last, without such dependencies, with the project lookup.
  EXPECT_EQ(levels,
            (std::vector<std::set<std::string>>{{"root", "a", "b", "c"}, {"d", "e", "f", "g", "h"}, {"i"}}))
      << ::testing::PrintToString(batched);
  ASSERT_EQ(batched.size(), 3u);
  EXPECT_EQ(fake.targets("/v2/versions").size(), 2u);
  EXPECT_EQ(fake.targets("/v2/projects").size(), 1u);
  EXPECT_EQ(fake.targets("/cdn/").size(), 10u);
}

// A level's files come while the levels below it are still being planned: the version list of
// a dependency two levels down is answered only once the requested project's file was asked for
// (an installer that fetches nothing before the whole tree is planned gets it answered after a
// long wait, and without the file seen).
TEST_F(InstallTest, FilesComeWhileDeeperLevelsArePlanned) {
  project("app", "App", {"lib"});
  project("lib", "Lib", {"sub"});
  fake.add_project({{"id", "sub"}, {"slug", "sub-slug"}, {"title", "Sub"}});
  const Json sub = fake.add_version({.id = "sub-1.0.0", .project_id = "sub"});
  // Atomic because the server's handler may set it from another thread than the test's.
  std::atomic<bool> file_first{false};
  fake.server.route("GET", "/v2/project/sub/version", [&](const FakeRequest&) {
    // Holds the answer back for up to five seconds until App's file is asked for. Were planning to
    // finish before the first fetch, the wait would run out and file_first would stay false.
    file_first = eventually([&] { return !fake.targets("/cdn/data/app/").empty(); }, std::chrono::seconds(5));
    return FakeResponse{.body = Json::array({sub}).dump()};
  });
  const InstallResult r = install("app");
  EXPECT_EQ(r.installed, (std::vector<std::string>{"App", "Lib", "Sub"}));
  EXPECT_TRUE(file_first);
  EXPECT_EQ(mods(),
            (std::vector<std::string>{"app-slug-1.0.0.jar", "lib-slug-1.0.0.jar", "sub-slug-1.0.0.jar"}));
}

// Files of dependencies are fetched before it is known whether the installer reaches them; one
// it does not reach leaves nothing behind.
TEST_F(InstallTest, AFailedDependencyKeepsItsOwnDependenciesOut) {
  project("app", "App", {"lib"});
  project("lib", "Lib", {"sub"});
  project("sub", "Sub");
  // Lib's version list is fine and only its file fails, so Sub can already be planned when Lib
  // falls out.
  fake.server.serve("GET", "/cdn/data/lib/versions/lib-1.0.0/lib-slug-1.0.0.jar", {.status = 404});
  const InstallResult r = install("app");
  EXPECT_EQ(r.installed, std::vector<std::string>{"App"});
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].substr(0, 5), "lib: ");
  EXPECT_EQ(mods(), std::vector<std::string>{"app-slug-1.0.0.jar"});
  EXPECT_EQ(load_tracked_content("inst").size(), 1u);
}

TEST_F(InstallTest, ProviderFileNamesMustBePlain) {
  fake.add_project({{"id", "evil"}, {"slug", "evil"}, {"title", "Evil"}});
  use_language("en");
  for (const char* name : {"../config/evil.jar", ".hidden.jar", "sub/evil.jar", "..\\evil.jar"}) {
    SCOPED_TRACE(name);
    // A sound version first, then only the file name in its JSON is changed, so the name alone
    // causes the refusal.
    Json v = fake.add_version({.id = "e", .project_id = "evil", .files = {{.name = "x.jar"}}});
    v["files"][0]["filename"] = name;
    fake.replace_version("e", v);
    EXPECT_EQ(error_text([&] { install("evil"); }),
              std::string("The provider gave an unsafe file name: ") + name);
  }
  // Joined to the mods folder, "../config/evil.jar" would have ended here.
  EXPECT_FALSE(sfs::exists(game() / "config"));
  EXPECT_TRUE(mods().empty());
}

TEST_F(InstallTest, SourceAndKindWords) {
  fake.add_project({{"id", "pack"}, {"slug", "pack"}, {"title", "Pack"}, {"project_type", "resourcepack"}});
  // The loader isn't the instance's fabric and the pack is still found: a resource pack does not
  // have to name the instance's loader.
  fake.add_version(
      {.id = "r1", .project_id = "pack", .loaders = {"minecraft"}, .files = {{.name = "pack.zip"}}});
  install("pack", ContentKind::ResourcePack, std::nullopt, "Modrinth");
  EXPECT_TRUE(has("resourcepacks/pack.zip"));
  const Tracked t = load_tracked_content("inst").at("resourcepacks/pack.zip");
  EXPECT_EQ(t.source, "modrinth");
  EXPECT_EQ(t.kind, "resourcepack");
  fake.add_project({{"id", "mp"}, {"slug", "mp"}, {"title", "Modpack"}, {"project_type", "modpack"}});
  // A modpack needn't fit the instance: this one is for 1.20.1, and its list is asked for without
  // a filter.
  fake.add_version({.id = "m1",
                    .project_id = "mp",
                    .game_versions = {"1.20.1"},
                    .loaders = {"fabric"},
                    .files = {{.name = "mp.mrpack"}}});
  install("mp", ContentKind::Modpack);
  EXPECT_TRUE(has("modpacks/mp.mrpack"));
  EXPECT_EQ(fake.targets("/v2/project/mp/version").back(), "/v2/project/mp/version");
}

class CurseForgeInstallTest : public InstallTest {
 protected:
  // The base goes first, for otherwise there would be no instance. The key in the settings and the
  // one the fake demands must be the same.
  void SetUp() override {
    InstallTest::SetUp();
    use_curseforge_key("key");
    fake.require_key("key");
  }
};

TEST_F(CurseForgeInstallTest, FileChoiceRecordAndDependencies) {
  fake.add_cf_mod({{"id", 100}, {"name", "Main"}});
  fake.add_cf_mod({{"id", 200}, {"name", "Needed"}});
  fake.add_cf_file(100,
                   {{"id", 1}, {"releaseType", 2}, {"fileDate", "2024-09-01"}, {"fileName", "beta.jar"}});
  fake.add_cf_file(100, {{"id", 2}, {"fileDate", "2024-03-01"}, {"fileName", "old.jar"}});
  // File 1 is newer but a beta; this one has no release type, which counts as a release, and May
  // beats March. Of its dependencies only 200 is followed: 300 has another relation and -1 is no
  // usable id.
  fake.add_cf_file(100, {{"id", 3},
                         {"releaseType", nullptr},
                         {"fileDate", "2024-05-01"},
                         {"fileName", "main-1.2.jar"},
                         {"displayName", "Main 1.2"},
                         {"dependencies", Json::array({{{"modId", 200}, {"relationType", 3}},
                                                       {{"modId", 300}, {"relationType", 2}},
                                                       {{"modId", -1}, {"relationType", 3}}})}});
  fake.add_cf_file(200, {{"id", 9}, {"fileName", "needed.jar"}});
  const InstallResult r = install("100", ContentKind::Mod, std::nullopt, "curseforge");
  EXPECT_EQ(r.installed, (std::vector<std::string>{"Main", "Needed"}));
  EXPECT_EQ(mods(), (std::vector<std::string>{"main-1.2.jar", "needed.jar"}));
  const Tracked t = load_tracked_content("inst").at("mods/main-1.2.jar");
  EXPECT_EQ(t.source, "curseforge");
  EXPECT_EQ(t.projectId, "100");
  EXPECT_EQ(t.versionId, "3");
  EXPECT_EQ(t.versionNumber, "Main 1.2");
  EXPECT_EQ(t.iconUrl, fake.url("/cf/logos/100.png"));
  for (const auto& req : fake.server.requests()) {
    if (req.path.rfind("/v1/", 0) == 0) {
      EXPECT_EQ(req.header("x-api-key"), "key");
    }
  }
}

TEST_F(CurseForgeInstallTest, ManualFilesShaderClassAndEmptyAddresses) {
  fake.add_cf_mod({{"id", 100}, {"name", "Hand Only"}});
  // With no address the file can't be fetched, so it is handed to the user with a page link ending
  // in its file id. Project 200 isn't on the fake and would show up in `skipped` if it were
  // followed.
  fake.add_cf_file(100, {{"id", 5},
                         {"downloadUrl", nullptr},
                         {"dependencies", Json::array({{{"modId", 200}, {"relationType", 3}}})}});
  const InstallResult manual = install("100", ContentKind::Mod, std::nullopt, "curseforge");
  EXPECT_TRUE(manual.installed.empty());
  EXPECT_TRUE(manual.skipped.empty());
  ASSERT_EQ(manual.manual.size(), 1u);
  EXPECT_EQ(manual.manual[0],
            std::make_pair(std::string("Hand Only"),
                           std::string("https://www.curseforge.com/minecraft/mc-mods/jei/files/5")));
  EXPECT_TRUE(mods().empty());

  // The project's class decides the folder, not the kind asked for: Mod is passed, but the file
  // goes under shaderpacks and is recorded as a shader.
  fake.add_cf_mod({{"id", 6552}, {"name", "Shades"}, {"classId", 6552}});
  fake.add_cf_file(6552, {{"id", 7}, {"fileName", "shades.zip"}});
  install("6552", ContentKind::Mod, "7", "curseforge");
  EXPECT_TRUE(has("shaderpacks/shades.zip"));
  EXPECT_EQ(load_tracked_content("inst").at("shaderpacks/shades.zip").kind, "shader");

  fake.add_cf_mod({{"id", 8}, {"name", "Empty"}});
  fake.add_cf_file(8, {{"id", 80}, {"downloadUrl", ""}});
  EXPECT_NE(error_text([&] { install("8", ContentKind::Mod, std::nullopt, "curseforge"); }), "<no error>");
}

TEST_F(CurseForgeInstallTest, AFileWithoutAChecksumComesOnlyFromCurseForge) {
  fake.add_cf_mod({{"id", 100}, {"name", "Unhashed"}});
  // The only hash given does not serve as a checksum, so the file is treated as having none; were
  // "x" compared with the bytes, the install would fail.
  fake.add_cf_file(
      100, {{"id", 1}, {"fileName", "u.jar"}, {"hashes", Json::array({{{"value", "x"}, {"algo", 2}}})}});
  EXPECT_EQ(install("100", ContentKind::Mod, std::nullopt, "curseforge").installed,
            std::vector<std::string>{"Unhashed"});  // the CurseForge address itself
  // No checksum and a foreign address: the refusal comes before the installed u.jar is touched, so
  // that file stays.
  fake.add_cf_file(100, {{"id", 2},
                         {"fileName", "v.jar"},
                         {"hashes", Json::array()},
                         {"downloadUrl", "https://downloads.example.net/v.jar"}});
  use_language("en");
  EXPECT_EQ(error_text([&] { install("100", ContentKind::Mod, "2", "curseforge"); }),
            "A file without a checksum is downloaded only from CurseForge's own servers, not from "
            "https://downloads.example.net/v.jar");
  EXPECT_TRUE(has("mods/u.jar"));
  // Without a hash, a non-empty file of the same name that the project does not own is kept.
  put("mods/w.jar", "the user's own");
  fake.add_cf_file(100, {{"id", 3}, {"fileName", "w.jar"}, {"hashes", Json::array()}});
  // With no hash to compare, w.jar is taken as it is found and not overwritten, yet the install
  // goes through.
  install("100", ContentKind::Mod, "3", "curseforge");
  EXPECT_EQ(read_text(game() / "mods" / "w.jar"), "the user's own");
  EXPECT_FALSE(has("mods/u.jar"));  // the project's older file went
}

TEST_F(CurseForgeInstallTest, RequiredModIds) {
  // Only 1 and 8 pass: 2 has its relation as 3.0, which is not stored as an integer, 3.5 and "4"
  // are not integers, one entry has no id, 6 has another relation, and 7 isn't an object. Bad
  // entries are left out one by one and don't end the reading, which is why 8 is still found.
  const Json deps = Json::parse(R"([{"modId": 1, "relationType": 3}, {"modId": 2, "relationType": 3.0},
      {"modId": 3.5, "relationType": 3}, {"modId": "4", "relationType": 3}, {"relationType": 3},
      {"modId": 6, "relationType": 1}, 7, {"modId": 8, "relationType": 3}])");
  EXPECT_EQ(curseforge_required_mod_ids(deps), (std::vector<std::string>{"1", "8"}));
  EXPECT_TRUE(curseforge_required_mod_ids(Json()).empty());
}

TEST_F(InstallTest, ProjectListsTryAlternativesAndNeverFail) {
  project("cull-fewer-leaves", "Cull Less Leaves");
  project("moreculling", "More Culling", {"missing-lib"});
  // Names parted by "|" are alternatives: the first installs, so the second isn't even asked for.
  InstallResult first =
      install_modrinth_projects("inst", {"cull-fewer-leaves|moreculling"}, ContentKind::Mod);
  EXPECT_EQ(first.installed, std::vector<std::string>{"Cull Less Leaves"});
  EXPECT_EQ(fake.targets("/v2/project/moreculling").size(), 0u);

  // The lookup of "gone" fails and moreculling takes its place without a note in `skipped`. An
  // entry where no alternative works is reported whole, as it was given.
  InstallResult second =
      install_modrinth_projects("inst", {"gone|moreculling", "", "a||b|"}, ContentKind::Mod);
  EXPECT_EQ(second.installed, std::vector<std::string>{"More Culling"});
  ASSERT_EQ(second.skipped.size(), 3u);
  EXPECT_EQ(second.skipped[0].substr(0, 13), "missing-lib: ");
  EXPECT_EQ(second.skipped[1], "");
  EXPECT_EQ(second.skipped[2], "a||b|");
  EXPECT_EQ(dump_compact(install_result_to_json(install_modrinth_projects("inst", {}, ContentKind::Mod))),
            R"({"installed":[],"skipped":[],"manual":[]})");
}

TEST(InstallResultJson, CompactWithEscapes) {
  // Filled in the order installed, skipped, manual; each pair in the last becomes a two-element
  // array.
  InstallResult r{{"A \"quoted\"", "B"}, {"x: y\\z"}, {{"C", "D"}}};
  EXPECT_EQ(dump_compact(install_result_to_json(r)),
            R"({"installed":["A \"quoted\"","B"],"skipped":["x: y\\z"],"manual":[["C","D"]]})");
}

}  // namespace
}  // namespace cv::test
