// Content at scale: lists of Modrinth versions in a few requests, modpack archives, Modrinth packs
// made into instances (with the pack treated as foreign input), and update check and apply.
#include "content/packs.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "content/commands.hpp"
#include "content/updates.hpp"
#include "core/commands.hpp"
#include "fixture.hpp"
#include "net/download.hpp"
#include "platform/hash.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace content;

// How many ids one "ids=" query carries (ids here hold no comma).
size_t ids_in(const std::string& target) {
  // The query is percent-encoded, so the separating commas appear as %2C, and the number of ids is
  // one more than the number of separators. The 4 skips "ids=" itself.
  const std::string q = target.substr(target.find("ids=") + 4);
  size_t commas = 0;
  for (size_t at = q.find("%2C"); at != std::string::npos; at = q.find("%2C", at + 1)) ++commas;
  return commas + 1;
}

// Fixture for install_modrinth_versions. The instance exists before each test, and the fake
// providers both answer the requests and keep them, so a test can check how many were made as well
// as what was installed.
class BulkTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  ContentProviders fake;
};

TEST_F(BulkTest, VersionsAndProjectsGoInHundredsAndTheRecordIsWrittenOnce) {
  // A project already tracked before the call is no pending dependency.
  auto before = load_tracked_content("inst");
  // What counts for dependencies is the project id in the record, not the file name: "tracked-dep"
  // is required by each version below and must not be reported.
  before["mods/old.jar"] = tracked("tracked-dep", "Old");
  save_tracked_content("inst", before);
  std::vector<std::pair<std::string, ContentKind>> list;
  for (int i = 0; i < 249; ++i) {
    // Built with fmt: g++ 12 misreads "literal" + std::to_string(...) in this loop as an overflow.
    const std::string p = fmt::format("p{}", i), v = fmt::format("v{}", i), name = p + ".jar",
                      bytes = "jar " + p;
    // A few project records are enough for titles; the others fall back to file names.
    if (i < 10) fake.add_project({{"id", p}, {"slug", p}, {"title", fmt::format("Project {}", i)}});
    // Of these six only "lib" may stay pending. "p1" is installed by the same call, "tracked-dep"
    // is in the record already, and optional, embedded and incompatible projects are not needed to
    // run the mod.
    Json deps = Json::array({ContentProviders::dependency("lib"), ContentProviders::dependency("p1"),
                             ContentProviders::dependency("tracked-dep"),
                             ContentProviders::dependency("opt", "optional"),
                             ContentProviders::dependency("emb", "embedded"),
                             ContentProviders::dependency("inc", "incompatible")});
    fake.add_version(
        {.id = v, .project_id = p, .files = {{.name = name, .bytes = bytes}}, .dependencies = deps});
    // The one shader is among the first ten, so it is really downloaded and shows that the kind
    // chooses the folder.
    const ContentKind kind = i == 7 ? ContentKind::Shader : ContentKind::Mod;
    list.emplace_back(v, kind);
    // Most files are in place already (same size): they are recorded without a download.
    if (i >= 10) put(fmt::format("{}/{}", kind_folder(kind), name), bytes);
  }
  // An id the service does not know comes back as a leftover and does not stop the others. It also
  // brings the list to 250 ids.
  list.emplace_back("missing", ContentKind::Mod);

  const BulkInstallOutcome out = install_modrinth_versions("inst", list);
  std::vector<size_t> sizes;
  for (const auto& t : fake.targets("/v2/versions")) sizes.push_back(ids_in(t));
  // 249 known ids and the missing one are split at a hundred: 100, 100 and 50.
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 100, 50}));
  EXPECT_EQ(fake.targets("/v2/projects").size(), 3u);
  // Only p0 to p9 are fetched; the other 239 files already have the expected size.
  EXPECT_EQ(fake.targets("/cdn/").size(), 10u);
  EXPECT_EQ(out.installResult.installed.size(), 249u);
  EXPECT_EQ(out.installResult.installed.front(), "Project 0");
  // p248 has no project record, so its file name stands in for the title.
  EXPECT_EQ(out.installResult.installed.back(), "p248.jar");
  EXPECT_EQ(out.pendingDependencies, (std::vector<std::string>{"lib"}));  // p1 installed here
  ASSERT_EQ(out.leftovers.size(), 1u);
  EXPECT_EQ(out.leftovers[0].first, "missing");
  const auto record = load_tracked_content("inst");
  // 249 new entries and the old one. The missing version gets no entry.
  EXPECT_EQ(record.size(), 250u);
  const Tracked& shader = record.at("shaderpacks/p7.jar");
  EXPECT_EQ(shader.kind, "shader");
  EXPECT_EQ(shader.versionId, "v7");
  EXPECT_EQ(shader.projectId, "p7");
  EXPECT_TRUE(has("shaderpacks/p7.jar"));
  const auto progress = events.named("progress");
  ASSERT_FALSE(progress.empty());
  // Progress counts the downloads, ten here, and not the 249 versions installed.
  EXPECT_EQ(progress.front().payload["done"], 0);
  EXPECT_EQ(progress.back().payload["done"], 10);  // the caller clears the entry
  EXPECT_EQ(progress.back().payload["total"], 10);
}

TEST_F(BulkTest, TheFileIsThePrimaryOneElseTheFirstAndANamelessFileIsModJar) {
  // With no file marked primary the first in the list is taken, so second.jar must not appear.
  fake.add_version(
      {.id = "np",
       .project_id = "np",
       .files = {{.name = "first.jar", .primary = false}, {.name = "second.jar", .primary = false}}});
  Json nameless = fake.add_version({.id = "nf", .project_id = "nf", .files = {{.name = "x.jar"}}});
  // The version is served complete at first, then edited and put back, because the case needs a
  // file entry that lacks its name.
  nameless["files"][0].erase("filename");
  fake.replace_version("nf", nameless);
  const BulkInstallOutcome out =
      install_modrinth_versions("inst", {{"np", ContentKind::Mod}, {"nf", ContentKind::ResourcePack}});
  EXPECT_TRUE(out.leftovers.empty());
  EXPECT_TRUE(has("mods/first.jar"));
  EXPECT_FALSE(has("mods/second.jar"));
  // The fallback name is mod.jar for every kind; only the folder follows the kind that was asked
  // for.
  EXPECT_TRUE(has("resourcepacks/mod.jar"));
  EXPECT_EQ(load_tracked_content("inst").at("resourcepacks/mod.jar").kind, "resourcepack");
}

TEST_F(BulkTest, AFailedProjectsBatchFallsBackToFileNamesAndBadEntriesAreHandedBack) {
  fake.add_project({{"id", "good"}, {"slug", "good"}, {"title", "Good"}});
  fake.add_version({.id = "g1", .project_id = "good"});
  // Names that would leave the folder or hide in it, and a download with a wrong digest.
  const std::vector<std::string> bad{"../evil.jar", "a/b.jar", "a\\b.jar", ".hidden.jar"};
  for (size_t i = 0; i < bad.size(); ++i)
    fake.add_version({.id = "bad" + std::to_string(i), .project_id = "good", .files = {{.name = bad[i]}}});
  // The digest does not match the bytes served, so this one fails after its download, while the
  // names above are refused for what they are.
  fake.add_version(
      {.id = "wrong", .project_id = "good", .files = {{.name = "w.jar", .sha1 = std::string(40, '0')}}});
  // Project data only supplies titles and icons. Losing it must cost those two and not the
  // installation.
  fake.server.fail_next("/v2/projects", 500);
  // Has to exist before the call, as it collects the lines logged from then on.
  LogLines log;

  const BulkInstallOutcome out = install_modrinth_versions("inst", {{"g1", ContentKind::Mod},
                                                                    {"bad0", ContentKind::Mod},
                                                                    {"bad1", ContentKind::Mod},
                                                                    {"bad2", ContentKind::Mod},
                                                                    {"bad3", ContentKind::Mod},
                                                                    {"wrong", ContentKind::Mod}});
  // The project is titled "Good", but that reply was lost, so the file name is shown.
  EXPECT_EQ(out.installResult.installed, (std::vector<std::string>{"good-1.0.0.jar"}));
  std::vector<std::string> left;
  for (const auto& [id, kind] : out.leftovers) left.push_back(id);
  // Refused names and the failed download come back together in the order of the request.
  EXPECT_EQ(left, (std::vector<std::string>{"bad0", "bad1", "bad2", "bad3", "wrong"}));
  EXPECT_FALSE(sfs::exists(game().parent_path() / "evil.jar"));
  EXPECT_FALSE(has("mods/w.jar"));
  EXPECT_NE(log.all().find("modpack: some downloads failed: "), std::string::npos);
  EXPECT_EQ(load_tracked_content("inst").at("mods/good-1.0.0.jar").iconUrl, "");
}

TEST_F(BulkTest, AnEmptyListAsksNothingAndAFailedVersionsBatchFailsTheCall) {
  // An empty list returns before any request goes out, which the request count below confirms.
  EXPECT_TRUE(install_modrinth_versions("inst", {}).leftovers.empty());
  EXPECT_EQ(fake.server.total_requests(), 0u);
  fake.server.fail_next("/v2/versions", 500);
  // Without the version data there is nothing to install from, so this failure is thrown, while a
  // failed projects batch is only a loss of titles. The record is not written either.
  EXPECT_THROW(install_modrinth_versions("inst", {{"x", ContentKind::Mod}}), Error);
  EXPECT_FALSE(sfs::exists(tracked_content_path("inst")));
}

// Modpack file resolution ------------------------------------------------------------------------

class ResolveTest : public ContentTest {
 protected:
  // There is no SetUp here: resolving a modpack file only asks the providers and needs no
  // instance.
  ContentProviders fake;
};

TEST_F(ResolveTest, ModrinthPrefersTheNewestReleaseAndItsPrimaryFile) {
  fake.add_project({{"id", "pack"}, {"slug", "pack"}, {"project_type", "modpack"}});
  // The newest of the three by date, but a beta, so a release is preferred to it.
  fake.add_version({.id = "beta", .project_id = "pack", .version_type = "beta", .date = "2024-05-02"});
  fake.add_version({.id = "new",
                    .project_id = "pack",
                    .date = "2024-01-01",
                    .files = {{.name = "extra.zip", .primary = false}, {.name = "Pack 2.mrpack"}}});
  fake.add_version({.id = "old", .project_id = "pack", .date = "2023-12-31"});
  // Only the exact word "curseforge" selects that provider; with a capital letter the request goes
  // to Modrinth. Of the releases "new" wins by its date, and its primary file wins although it is
  // listed second.
  const ModpackFile f = resolve_modpack_file("Curseforge", "pack", std::nullopt);
  EXPECT_EQ(f.name, "Pack 2.mrpack");
  EXPECT_NE(f.url.find("/versions/new/"), std::string::npos);
  // A version id that is given is used as it is, even when a newer release exists.
  EXPECT_EQ(resolve_modpack_file("modrinth", "pack", "old").url.find("/versions/new/"), std::string::npos);
  fake.override_version_list("empty", Json::array());
  use_language("en");
  try {
    resolve_modpack_file("modrinth", "empty", std::nullopt);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "The modpack has no version");
  }
}

TEST_F(ResolveTest, CurseForgeTakesTheBestReleaseTypeThenTheNewestAndRefusesHiddenDownloads) {
  use_curseforge_key("k");
  use_language("en");
  fake.add_cf_mod({{"id", 9}, {"classId", 4471}});
  fake.add_cf_file(9, {{"id", 1}, {"releaseType", 2}, {"fileDate", "2024-03-01"}, {"fileName", "a.zip"}});
  fake.add_cf_file(9, {{"id", 2}, {"releaseType", 1}, {"fileDate", "2023-01-01"}, {"fileName", "b.zip"}});
  // No releaseType is given here, and the file still ranks at least level with type 1. Its date is
  // later than that of file 2, so c.zip wins, while file 1 is newer still but loses on its type.
  fake.add_cf_file(9, {{"id", 3}, {"fileDate", "2024-02-01"}, {"fileName", "c.zip"}});
  // A null downloadUrl means the author does not allow downloads elsewhere. Being the oldest of
  // its type, the file is never the automatic choice and has to be asked for by id.
  fake.add_cf_file(9, {{"id", 4}, {"releaseType", 1}, {"fileDate", "2022-01-01"}, {"downloadUrl", nullptr}});
  EXPECT_EQ(resolve_modpack_file("curseforge", "9", std::nullopt).name, "c.zip");
  try {
    resolve_modpack_file("curseforge", "9", "4");
    FAIL();
  } catch (const Error& e) {
    // rfind with position 0 tests the beginning only, so the rest of the message stays free to
    // change.
    EXPECT_EQ(e.text().rfind("This modpack's author disallows downloads outside CurseForge", 0), 0u);
  }
}

TEST_F(ResolveTest, NamesAddressesAndEmptyListsAsTheProvidersGiveThem) {
  use_language("en");
  // Two releases of one date: the later listed wins. Its file has neither address nor name.
  fake.add_project({{"id", "tie"}, {"slug", "tie"}});
  fake.add_version({.id = "r1", .project_id = "tie", .date = "2024-01-01"});
  Json bare = fake.add_version({.id = "r2", .project_id = "tie", .date = "2024-01-01"});
  // A missing address is handed on as an empty string, not reported as an error, and a missing
  // name becomes modpack.mrpack.
  bare["files"][0].erase("url");
  bare["files"][0].erase("filename");
  fake.replace_version("r2", bare);
  const ModpackFile f = resolve_modpack_file("modrinth", "tie", std::nullopt);
  EXPECT_EQ(f.url, "");
  EXPECT_EQ(f.name, "modpack.mrpack");
  Json fileless = fake.add_version({.id = "nofiles", .project_id = "x"});
  fileless["files"] = Json::array();
  fake.replace_version("nofiles", fileless);
  EXPECT_EQ(error_text([&] { resolve_modpack_file("modrinth", "x", "nofiles"); }), "version has no file");

  use_curseforge_key("k");
  // Whatever "data" is, if it is not a list with something in it the answer is the same as for a
  // pack without versions. An empty download address counts like a null one.
  struct Case {
    const char* reply;
    const char* error;
  } cases[] = {
      {R"({"data":[]})", "The modpack has no version"},
      {R"({"data":{"id":1}})", "The modpack has no version"},
      {R"({"data":"files"})", "The modpack has no version"},
      {R"({"pagination":{}})", "The modpack has no version"},
      {R"({"data":[{"id":1,"downloadUrl":""}]})",
       "This modpack's author disallows downloads outside CurseForge"},
  };
  for (const auto& c : cases) {
    fake.server.serve("GET", "/v1/mods/5/files", {.status = 200, .body = c.reply});
    EXPECT_EQ(error_text([] { resolve_modpack_file("curseforge", "5", std::nullopt); }).rfind(c.error, 0), 0u)
        << c.reply;
  }
  fake.server.serve("GET", "/v1/mods/5/files",
                    {.status = 200, .body = R"({"data":[{"downloadUrl":"https://x/p.zip"}]})"});
  const ModpackFile cf = resolve_modpack_file("curseforge", "5", std::nullopt);
  EXPECT_EQ(cf.url, "https://x/p.zip");
  // The fallback name follows the provider: .zip for CurseForge, .mrpack for Modrinth.
  EXPECT_EQ(cf.name, "modpack.zip");
}

// Modrinth pack installation ---------------------------------------------------------------------

class MrpackTest : public ContentTest {
 protected:
  ContentProviders fake;
  // Stands for the unpacked archive: install_mrpack reads modrinth.index.json and the override
  // folders from here. The home it builds on belongs to the base class, so it is ready when this
  // initializer runs.
  sfs::path pack = home.root() / "cache" / "import";

  // Builds one index entry whose digests and size fit the bytes, and serves them at an address of
  // their own. Tests that need a bad entry change a member afterwards, so only that member can
  // cause the failure.
  Json entry(const std::string& path, const std::string& bytes, bool serve = true) {
    const std::string url = serve ? fake.serve_file("pack/" + std::to_string(n_++), bytes) : "";
    return {{"path", path},
            {"hashes", {{"sha1", hash::sha1_hex(bytes)}, {"sha512", sha512(bytes)}}},
            {"env", {{"client", "required"}, {"server", "required"}}},
            {"downloads", Json::array({url})},
            {"fileSize", bytes.size()}};
  }
  static std::string sha512(const std::string& bytes) {
    // The sha512 helper reads a file, so the bytes take a detour through one. The process id in
    // the name keeps test programs running side by side from using the same file.
    const auto tmp = sfs::temp_directory_path() / ("cv-sha512-" + std::to_string(::getpid()));
    write_text(tmp, bytes);
    std::string h = hash::sha512_file(tmp);
    sfs::remove(tmp);
    return h;
  }
  // Writes the index over an earlier one, so one test can install several packs in turn. Override
  // files from before stay in place. A null name leaves the member out, which makes the
  // installation use its fallback name.
  void write_index(const Json& files,
                   const Json& deps = {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}},
                   const Json& name = "Test Pack") {
    sfs::create_directories(pack);
    Json index{{"formatVersion", 1},
               {"game", "minecraft"},
               {"versionId", "1.0.0"},
               {"files", files},
               {"dependencies", deps}};
    if (!name.is_null()) index["name"] = name;
    write_text(pack / "modrinth.index.json", dump_pretty(index));
  }
  void put_pack(const std::string& relative, const std::string& bytes) {
    sfs::create_directories((pack / relative).parent_path());
    write_text(pack / relative, bytes);
  }
  // Counts the folders on disk, so a half-made instance would be counted too. A missing root has
  // to be handled first, because iterating a folder that does not exist throws.
  size_t instance_count() const {
    const auto root = home.data_dir() / "instances";
    if (!sfs::exists(root)) return 0;
    return static_cast<size_t>(std::distance(sfs::directory_iterator(root), sfs::directory_iterator()));
  }

 private:
  int n_ = 0;
};

TEST_F(MrpackTest, APackBecomesAnInstanceWithItsFilesRecordsAndOverrides) {
  fake.add_project({{"id", "sod"}, {"slug", "sodium"}, {"title", "Sodium"}});
  // The bytes equal those of the pack's sodium.jar, so its sha1 leads to this version and the file
  // gets a record.
  fake.add_version({.id = "sv", .project_id = "sod", .files = {{.name = "sodium.jar", .bytes = "SODIUM"}}});
  Json files =
      Json::array({entry("mods/sodium.jar", "SODIUM"), entry("mods/sub/x.jar", "SUB"),
                   entry("config/a.json", "{\"from\":\"download\"}"), entry("options.txt", "downloaded")});
  Json server_only = entry("mods/server.jar", "SERVER");
  // A file the client does not support is left out of the instance even though it could be
  // downloaded.
  server_only["env"]["client"] = "unsupported";
  files.push_back(server_only);
  write_index(files);
  // The layers are written in order: downloads, then overrides, then client-overrides.
  // config/a.json therefore ends as the overrides copy, and options.txt, present in all three,
  // ends as "client".
  put_pack("overrides/config/a.json", "{\"from\":\"overrides\"}");
  put_pack("overrides/options.txt", "overrides");
  put_pack("client-overrides/options.txt", "client");

  const instances::Instance inst = install_mrpack(pack, "fallback");
  EXPECT_EQ(inst.name, "Test Pack");
  EXPECT_EQ(inst.loader, "fabric");
  EXPECT_EQ(inst.loaderVersion, "0.15.11");
  EXPECT_EQ(inst.icon, "modpack");
  EXPECT_EQ(read_text(game(inst.id) / "mods/sodium.jar"), "SODIUM");
  EXPECT_EQ(read_text(game(inst.id) / "mods/sub/x.jar"), "SUB");
  EXPECT_EQ(read_text(game(inst.id) / "config/a.json"), "{\"from\":\"overrides\"}");
  EXPECT_EQ(read_text(game(inst.id) / "options.txt"), "client");
  EXPECT_FALSE(has("mods/server.jar", inst.id));
  const auto record = load_tracked_content(inst.id);
  // The service knows only the digest of sodium.jar. The other files are installed but get no
  // entry.
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record.at("mods/sodium.jar").title, "Sodium");
  EXPECT_EQ(record.at("mods/sodium.jar").versionId, "sv");
  // The last progress event has a total of 0, which clears the entry shown to the user.
  EXPECT_EQ(events.named("progress").back().payload["total"], 0);
}

TEST_F(MrpackTest, LoaderAndNameRules) {
  struct Case {
    Json deps;
    std::string loader, version;
  } cases[] = {
      {{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15"}, {"quilt-loader", "0.2"}}, "fabric", "0.15"},
      {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}, {"neoforge", "20.1"}}, "neoforge", "20.1"},
      {{{"minecraft", "1.20.1"}, {"forge", "47.2.0"}}, "forge", "1.20.1-47.2.0"},
      {{{"minecraft", "1.20.1"}, {"forge", "1.20.1-47.2.0"}}, "forge", "1.20.1-47.2.0"},
      {{{"minecraft", "1.20.1"}}, "vanilla", ""},
  };
  // Fabric goes before Quilt, and NeoForge before Forge. A Forge version gets the Minecraft
  // version in front, 47.2.0 becoming 1.20.1-47.2.0, unless it is there already.
  for (const auto& c : cases) {
    write_index(Json::array(), c.deps);
    const auto inst = install_mrpack(pack, "fallback");
    EXPECT_EQ(inst.loader, c.loader);
    EXPECT_EQ(inst.loaderVersion, c.version);
  }
  write_index(Json::array(), {{"fabric-loader", "1"}});
  const size_t before = instance_count();
  try {
    install_mrpack(pack, "fallback");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "mrpack bez verze Minecraftu");
  }
  // The missing Minecraft version is noticed before an instance folder is made, so the count stays
  // as it was.
  EXPECT_EQ(instance_count(), before);
  EXPECT_EQ(fake.server.total_requests(), 0u);  // no files: no lookup
}

TEST_F(MrpackTest, WhichFileEntriesBecomeDownloads) {
  // The function only describes a download, so nothing is written below this path.
  const sfs::path g = "/g";
  const Json base = {
      {"path", "mods/a.jar"},
      {"hashes", {{"sha1", std::string(40, 'a')}}},
      {"downloads", Json::array({"https://cdn.example/a.jar", "https://mirror.example/a.jar"})},
      {"fileSize", 7}};
  // Returns a changed copy of the base entry. A null value removes the member, so each case
  // differs from a good entry in one place.
  auto with = [&](const char* key, Json value) {
    Json e = base;
    if (value.is_null())
      e.erase(key);
    else
      e[key] = std::move(value);
    return e;
  };
  struct Case {
    Json entry;
    bool job;
    std::optional<uint64_t> size;
  } cases[] = {
      {base, true, 7},
      {with("fileSize", -1), true, std::nullopt},
      {with("fileSize", 12.5), true, std::nullopt},
      {with("fileSize", "7"), true, std::nullopt},
      {with("fileSize", nullptr), true, std::nullopt},
      {with("env", {{"client", "optional"}, {"server", "unsupported"}}), true, 7},
      {with("env", {{"client", "unsupported"}}), false, {}},
      {with("downloads", Json::array()), false, {}},
      {with("downloads", Json::array({1})), false, {}},
      {with("downloads", Json::array({"file:///etc/passwd"})), false, {}},
      {with("hashes", Json::object()), false, {}},
      {with("path", 5), false, {}},
  };
  // A size that is not a whole, non-negative number is dropped and the download is still made. An
  // unsupported client, no usable web address, no sha1 or a path that is not text gives no job at
  // all.
  for (const auto& c : cases) {
    const auto job = mrpack_download_job(c.entry, g);
    ASSERT_EQ(job.has_value(), c.job) << c.entry.dump();
    if (!job) continue;
    EXPECT_EQ(job->size, c.size) << c.entry.dump();
    // Two addresses are listed, but only the first is used and the second does not become a
    // mirror.
    EXPECT_EQ(job->url, "https://cdn.example/a.jar");
    EXPECT_TRUE(job->mirrors.empty());
    EXPECT_EQ(job->dest, g / "mods/a.jar");
    EXPECT_EQ(job->sha1, std::string(40, 'a'));
  }
}

TEST_F(MrpackTest, RecordingByDigestFallbackNameAndDisabledFiles) {
  // "ghost" has no project record: the title is the pack's file name as written.
  fake.add_version({.id = "gv", .project_id = "ghost", .files = {{.name = "x.jar", .bytes = "X"}}});
  // The file is looked up by its bytes, so "X" is recognised although it is switched off. Its key
  // loses .disabled, as for any switched-off file.
  write_index(Json::array({entry("mods/x.jar.disabled", "X"), entry("mods/unknown.jar", "U")}),
              {{"minecraft", "1.20.1"}}, nullptr);
  const auto inst = install_mrpack(pack, "My Pack");
  EXPECT_EQ(inst.name, "My Pack");
  const auto record = load_tracked_content(inst.id);
  ASSERT_EQ(record.size(), 1u);
  const Tracked& t = record.at("mods/x.jar");
  // The title keeps the suffix that the key has lost.
  EXPECT_EQ(t.title, "x.jar.disabled");
  EXPECT_EQ(t.versionId, "gv");
  EXPECT_EQ(t.projectId, "ghost");
  EXPECT_EQ(t.iconUrl, "");

  // Hashes nobody knows: the record is still written, with nothing in it.
  write_index(Json::array({entry("mods/unknown.jar", "U")}));
  const auto second = install_mrpack(pack, "fallback");
  EXPECT_TRUE(sfs::exists(tracked_content_path(second.id)));
  EXPECT_TRUE(load_tracked_content(second.id).empty());
}

TEST_F(MrpackTest, PathsThatLeaveTheGameDirectoryAreNeverWritten) {
  // The pack path-traversal cases: parent steps, absolute paths, backslash forms, odd segments.
  Json files = Json::array();
  // Each entry is served with matching digests, so nothing but the path can keep its file out.
  for (const std::string p :
       {"mods/../../../escape.jar", "../escape.jar", "/tmp/cv-escape.jar", "mods/a..b.jar",
        "mods\\..\\..\\escape.jar", "..\\escape.jar", "mods//x.jar", "./mods/x.jar", ""})
    files.push_back(entry(p, "EVIL"));
  // An ordinary file in the same pack shows that unsafe entries are skipped one by one and the
  // installation goes on.
  files.push_back(entry("mods/ok.jar", "OK"));
  write_index(files);
  LogLines log;
  const auto inst = install_mrpack(pack, "fallback");
  EXPECT_EQ(read_text(game(inst.id) / "mods/ok.jar"), "OK");
  // The places checked are the levels at which the parent steps above would come out.
  EXPECT_FALSE(sfs::exists(home.data_dir() / "escape.jar"));
  EXPECT_FALSE(sfs::exists(home.data_dir() / "instances" / "escape.jar"));
  EXPECT_FALSE(sfs::exists(home.data_dir() / "instances" / inst.id / "escape.jar"));
  EXPECT_FALSE(sfs::exists("/tmp/cv-escape.jar"));
  // "a..b" is an ordinary file name, but two dots in a row are refused wherever they stand in a
  // path.
  EXPECT_FALSE(has("mods/a..b.jar", inst.id));
  EXPECT_NE(log.all().find("skipped: unsafe path"), std::string::npos);
  for (const char* ok : {"mods/x.jar", "config/a/b.json", "options.txt"})
    EXPECT_TRUE(is_safe_pack_path(ok)) << ok;
  // Empty segments, as after a closing slash, single dots and backslashes are refused along with
  // parent steps and absolute paths.
  for (const char* bad : {"/x", "a/../b", "a/", "a/./b", "C:\\x", "mods/a..b.jar"})
    EXPECT_FALSE(is_safe_pack_path(bad)) << bad;
}

TEST_F(MrpackTest, ALinkOutOfThePackOrABadDigestRemovesTheHalfMadeInstance) {
  const auto outside = home.root() / "outside";
  sfs::create_directories(outside);
  write_text(outside / "secret.txt", "secret");
  write_index(Json::array({entry("mods/ok.jar", "OK")}));
  sfs::create_directories(pack / "overrides");
  // Following this link while copying the overrides would bring secret.txt into the instance.
  sfs::create_directory_symlink(outside, pack / "overrides" / "config");
  EXPECT_THROW(install_mrpack(pack, "fallback"), Error);
  // The instance already made for the pack is taken away again, and the progress entry is cleared
  // on this way out too.
  EXPECT_EQ(instance_count(), 0u);
  EXPECT_EQ(events.named("progress").back().payload["total"], 0);
  // Without this the link would make the installations below fail and the digests would not be
  // tested.
  sfs::remove(pack / "overrides" / "config");

  // Each of the two entries has one digest changed and the other correct, so both digests must be
  // checked for both to be refused. A bad digest fails the whole pack here, while
  // install_modrinth_versions only hands that file back.
  Json bad_sha1 = entry("mods/a.jar", "AAA");
  bad_sha1["hashes"]["sha1"] = std::string(40, 'f');
  Json bad_sha512 = entry("mods/b.jar", "BBB");
  bad_sha512["hashes"]["sha512"] = std::string(128, 'f');
  for (const Json& f : {bad_sha1, bad_sha512}) {
    write_index(Json::array({f}));
    EXPECT_THROW(install_mrpack(pack, "fallback"), Error) << f["path"];
    EXPECT_EQ(instance_count(), 0u);
  }
}

TEST_F(MrpackTest, AnUnreachableLookupStillGivesTheInstanceWithOneWarning) {
  write_index(Json::array({entry("mods/x.jar.disabled", "X")}));
  // The lookup on Modrinth only fills the record. When it fails, the files are already correct, so
  // the instance is kept and a warning is logged.
  fake.override_version_files(500, "oops");
  LogLines log;
  const auto inst = install_mrpack(pack, "fallback");
  EXPECT_TRUE(has("mods/x.jar.disabled", inst.id));
  EXPECT_NE(log.all().find("mrpack: couldn't look the files up on Modrinth: "), std::string::npos);
  EXPECT_TRUE(load_tracked_content(inst.id).empty());
}

// Updates ----------------------------------------------------------------------------------------

class UpdateTest : public ContentTest {
 protected:
  void SetUp() override { make_instance(); }
  ContentProviders fake;

  // Version 1.0.0 installed and tracked, 2.0.0 on offer.
  void installed(const std::string& project, const std::string& folder, const std::string& kind) {
    fake.add_project({{"id", project}, {"slug", project}, {"title", project}});
    const Json v1 = fake.add_version({.id = project + "-1", .project_id = project, .date = "2024-01-01"});
    fake.add_version(
        {.id = project + "-2", .project_id = project, .version_number = "2.0.0", .date = "2024-06-01"});
    const Json& f = v1["files"][0];
    // The file on disk is the served one, so its digest is the one the service knows.
    const std::string bytes = net_get(f["url"]);
    put(folder + "/" + f["filename"].get<std::string>(), bytes);
    Tracked t = tracked(project, project);
    t.kind = kind;
    t.versionId = project + "-1";
    // Loading before saving keeps earlier entries, so a test can call this several times to track
    // several projects.
    auto r = load_tracked_content("inst");
    r[folder + "/" + f["filename"].get<std::string>()] = t;
    save_tracked_content("inst", r);
  }
  std::string net_get(const std::string& url) {
    const auto tmp = home.root() / "fetch.tmp";
    // Clears the place first, so the text read back can only come from this download.
    sfs::remove(tmp);
    net::download_file({url, {}, tmp, std::nullopt, std::nullopt});
    std::string s = read_text(tmp);
    sfs::remove(tmp);
    return s;
  }
};

TEST_F(UpdateTest, ModrinthFilesAreLookedUpByDigestPerFolderAndCurseForgeByItsNewestFile) {
  installed("mod-a", "mods", "mod");
  installed("pack-b", "resourcepacks", "resourcepack");
  auto r = load_tracked_content("inst");
  use_curseforge_key("k");
  fake.add_cf_mod({{"id", 7}});
  fake.add_cf_file(7, {{"id", 71}, {"fileDate", "2024-01-01"}, {"displayName", "Old"}});
  // The later fileDate makes 72 the newest, and it differs from the tracked 71, so it is offered
  // with its displayName as the version.
  fake.add_cf_file(7, {{"id", 72}, {"fileDate", "2024-06-01"}, {"displayName", "New 2"}});
  Tracked cf = tracked("7", "CF Mod", "curseforge");
  cf.versionId = "71";
  r["mods/cf.jar"] = cf;
  save_tracked_content("inst", r);

  // The results come in passes: Modrinth files folder by folder, then CurseForge, whatever order
  // the record has them in.
  const auto updates = find_content_updates("inst");
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0],
            (UpdateInfo{"mod-a-1.0.0.jar", "mod", "mod-a", "modrinth", "mod-a", "mod-a-2", "2.0.0"}));
  EXPECT_EQ(updates[1].kind, "resourcepack");
  EXPECT_EQ(updates[2], (UpdateInfo{"cf.jar", "mod", "CF Mod", "curseforge", "7", "72", "New 2"}));
  std::vector<std::string> bodies;
  for (const auto& q : fake.server.requests())
    if (q.path == "/v2/version_files/update") bodies.push_back(q.body);
  // One request goes out for each folder that has files, because mods and resource packs are asked
  // about with different members.
  ASSERT_EQ(bodies.size(), 2u);
  // The members in the service's documented order; only the mods pass names loaders.
  EXPECT_EQ(bodies[0].rfind("{\"algorithm\":\"sha1\",\"game_versions\":[\"1.21.1\"],\"hashes\":[\"", 0), 0u);
  EXPECT_NE(bodies[0].find(",\"loaders\":[\"fabric\"]}"), std::string::npos);
  EXPECT_EQ(bodies[1].find("loaders"), std::string::npos);
}

TEST_F(UpdateTest, PinsDisabledFilesMissingFilesAndBareKeys) {
  EXPECT_TRUE(find_content_updates("inst").empty());  // no record: nothing asked
  EXPECT_EQ(fake.server.total_requests(), 0u);
  installed("mod-a", "mods", "mod");
  installed("mod-b", "mods", "mod");
  // Only the file is renamed. The record keeps the key without the suffix, so the check has to try
  // both names on disk.
  sfs::rename(game() / "mods/mod-b-1.0.0.jar", game() / "mods/mod-b-1.0.0.jar.disabled");
  auto r = load_tracked_content("inst");
  r.at("mods/mod-a-1.0.0.jar").pinned = true;
  // No file means no digest, so there is nothing to ask the service about this entry.
  r["mods/gone.jar"] = tracked("gone", "Gone");
  use_curseforge_key("k");
  fake.add_cf_mod({{"id", 8}});
  fake.add_cf_file(8, {{"id", 81}, {"displayName", "Eight"}});
  Tracked bare = tracked("8", "Bare", "curseforge");
  bare.kind = "modpack";
  // A key without a folder names no file in the game folder. CurseForge is asked by project id, so
  // such an entry can still be checked.
  r["bare"] = bare;
  save_tracked_content("inst", r);
  // installed() downloads through the same server; those requests must not mix with the ones the
  // check makes.
  fake.server.clear_requests();

  const auto updates = find_content_updates("inst");
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].projectId, "mod-b");  // looked up through its .disabled name
  EXPECT_EQ(updates[1], (UpdateInfo{"bare", "modpack", "Bare", "curseforge", "8", "81", "Eight"}));
  for (const auto& q : fake.server.requests()) {
    if (q.path == "/v2/version_files/update") {
      EXPECT_EQ(parse_json(q.body)["hashes"].size(), 1u);  // neither the pinned nor the missing file
    }
    if (q.path == "/v1/mods/8/files") {
      // For this entry the listing is requested without narrowing it to a game version.
      EXPECT_EQ(q.target.find("gameVersion"), std::string::npos) << q.target;
    }
  }
}

TEST_F(UpdateTest, WhatAReplyMemberGivesAndIdenticalBytes) {
  auto r = load_tracked_content("inst");
  // File, bytes, and what the crafted reply says about those bytes.
  struct Case {
    std::string file, bytes;
    Json reply;  // null: no member for this digest
  } cases[] = {
      {"a.jar", "A", {{"id", "new-a"}, {"version_number", "2.0"}}},
      {"b.jar", "B", {{"id", "old"}, {"version_number", "1.0"}}},  // the tracked version
      {"c.jar", "C", {{"id", ""}}},
      {"d.jar", "D", {{"id", 5}}},
      {"e.jar", "E", {{"id", "new-e"}, {"version_number", 3}}},      // newVersion ""
      {"f.jar", "F", nullptr},                                       // a digest the service does not know
      {"g.jar", "A", {{"id", "new-a"}, {"version_number", "2.0"}}},  // same bytes as a.jar
  };
  Json reply = Json::object();
  for (const auto& c : cases) {
    put("mods/" + c.file, c.bytes);
    Tracked t = tracked("p-" + c.file, c.file);
    t.versionId = "old";
    r["mods/" + c.file] = t;
    // The service answers by digest, so a.jar and g.jar, which have the same bytes, share one
    // member.
    if (!c.reply.is_null()) reply[hash::sha1_hex(c.bytes)] = c.reply;
  }
  // A digest nobody asked about must not produce an update.
  reply[std::string(40, '9')] = {{"id", "stray"}};
  save_tracked_content("inst", r);
  fake.override_version_files(200, reply.dump());

  const auto updates = find_content_updates("inst");
  std::map<std::string, std::string> got;  // file -> newVersion
  for (const auto& u : updates) got[u.file] = u.newVersion;
  // One digest stands for one file, so of a.jar and g.jar only the later is reported. b.jar is on
  // the offered version already, c.jar and d.jar get no usable id, and f.jar gets no answer. A
  // version number that is not text still gives an update, with an empty newVersion.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"e.jar", ""}, {"g.jar", "2.0"}}));
}

TEST_F(UpdateTest, LoadersOfTheModsRequestAndCurseForgeListingsThatSayNothing) {
  struct Case {
    std::string loader;
    const char* loaders;
  } cases[] = {{"quilt", R"(["quilt","fabric"])"}, {"vanilla", "[]"}, {"neoforge", R"(["neoforge"])"}};
  // A Quilt instance also asks for Fabric mods, and vanilla sends an empty list instead of leaving
  // the member out.
  for (const auto& c : cases) {
    make_instance("i-" + c.loader, "1.20.1", c.loader);
    put("mods/a.jar", "A", "i-" + c.loader);
    save_tracked_content("i-" + c.loader, {{"mods/a.jar", tracked("a", "A")}});
    fake.server.clear_requests();
    EXPECT_TRUE(find_content_updates("i-" + c.loader).empty());
    const auto reqs = fake.server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].body.find(std::string("\"loaders\":") + c.loaders), std::string::npos) << reqs[0].body;
  }

  // CurseForge: the tracked file is the newest; a listing without a list; a failing listing.
  use_curseforge_key("k");
  TrackedMap r;
  for (const char* id : {"1", "2", "3"}) {
    Tracked t = tracked(id, id, "curseforge");
    t.versionId = "11";
    r[std::string("mods/cf") + id + ".jar"] = t;
  }
  save_tracked_content("inst", r);
  // Neither file has a date, so the first one listed counts as newest. It is the tracked 11, hence
  // no update.
  fake.server.serve("GET", "/v1/mods/1/files", {.status = 200, .body = R"({"data":[{"id":11},{"id":10}]})"});
  fake.server.serve("GET", "/v1/mods/2/files", {.status = 200, .body = R"({"data":{"id":12}})"});
  // A failing CurseForge listing is passed over and the check goes on, unlike an error from the
  // Modrinth lookup.
  fake.server.serve("GET", "/v1/mods/3/files", {.status = 500, .body = "{}"});
  EXPECT_TRUE(find_content_updates("inst").empty());
  EXPECT_EQ(fake.server.count("/v1/mods/1/files") + fake.server.count("/v1/mods/2/files"), 2u);
}

TEST_F(UpdateTest, AnErrorStatusIsAFailedCheckNeverNoUpdates) {
  installed("mod-a", "mods", "mod");
  fake.override_version_files(429, R"({"error":"ratelimited","description":"slow down"})");
  // An empty result would tell the user that everything is up to date, so an error status has to
  // be thrown. A reply of 200 that is no JSON is treated in the same way.
  EXPECT_THROW(find_content_updates("inst"), Error);
  fake.override_version_files(200, "not json");
  EXPECT_THROW(find_content_updates("inst"), Error);
}

TEST_F(UpdateTest, AFailedDownloadLeavesTheOldFileAndTheOtherUpdatesGoOn) {
  installed("mod-a", "mods", "mod");
  installed("mod-b", "mods", "mod");
  // mod-a's new file is served with the wrong bytes for its digest.
  Json broken = fake.add_version({.id = "mod-a-3",
                                  .project_id = "mod-a",
                                  .version_number = "3.0.0",
                                  .files = {{.name = "mod-a-3.jar", .sha1 = std::string(40, '0')}}});
  std::vector<std::string> labels;
  // Replaces the snapshot service while this object lives. The lambda writes to labels by
  // reference, so labels is declared first and outlives it.
  ScopedServices snap([&](Services& s) {
    s.backups.snapshot_instance_zip = [&](const std::string&, const std::string& label) {
      labels.push_back(label);
      return std::string("snap.zip");
    };
  });
  const auto problems = apply_updates(
      "inst", {{"modrinth", "mod-a", "mod", "mod-a-3"}, {"modrinth", "mod-b", "mod", "mod-b-2"}});
  // A failed update becomes one line in the result and does not throw, so the request after it
  // still runs.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("mod-a: ", 0), 0u);
  // One snapshot covers the whole list; it is not repeated for each update.
  EXPECT_EQ(labels, (std::vector<std::string>{"pred-aktualizaci"}));
  // The old file goes only once the new one has arrived intact, so the failed download leaves a
  // working mod.
  EXPECT_TRUE(has("mods/mod-a-1.0.0.jar"));
  EXPECT_FALSE(has("mods/mod-a-3.jar"));
  EXPECT_TRUE(has("mods/mod-b-2.0.0.jar"));
  EXPECT_FALSE(has("mods/mod-b-1.0.0.jar"));
  const auto progress = events.named("progress");
  EXPECT_EQ(progress.back().payload["label"], "");
  EXPECT_EQ(progress.back().payload["total"], 0);
}

TEST_F(UpdateTest, AnEmptyListStillSnapshotsFixesAndClearsAndKindsAreExact) {
  installed("mod-a", "mods", "mod");
  std::vector<std::string> calls;
  // Both replaced services write to one list, so their order can be checked: snapshot first,
  // compatibility step last.
  ScopedServices seams([&](Services& s) {
    s.backups.snapshot_instance_zip = [&](const std::string& id, const std::string& label) {
      calls.push_back("snapshot " + id + " " + label);
      return std::string("snap.zip");
    };
    s.content.fix_mod_compat = [&](const std::string& id) {
      calls.push_back("fix " + id);
      FixResult f;
      // Conflicts that remain after that step are returned to the user by their text, along with
      // the failed updates.
      f.remaining.push_back(OrderedJson{{"kind", "breaks"}, {"text", "A breaks B"}});
      return f;
    };
  });
  EXPECT_EQ(apply_updates("inst", {}), (std::vector<std::string>{"A breaks B"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"snapshot inst pred-aktualizaci", "fix inst"}));
  EXPECT_EQ(events.named("progress").back().payload["label"], "");

  // "Shader" is no shader: the request installs a mod. Two requests of one project both run.
  calls.clear();
  // Kind words are compared exactly, so "Shader" is handled as a mod and updates it. The second
  // request has the same project but an unknown version, so it fails by itself.
  const auto problems = apply_updates(
      "inst", {{"modrinth", "mod-a", "Shader", "mod-a-2"}, {"modrinth", "mod-a", "shader", "nope"}});
  // Failed updates come first and the remaining conflicts after them.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("mod-a: ", 0), 0u);
  EXPECT_EQ(problems[1], "A breaks B");
  EXPECT_TRUE(has("mods/mod-a-2.0.0.jar"));
  EXPECT_FALSE(has("mods/mod-a-1.0.0.jar"));
  EXPECT_FALSE(has("shaderpacks/mod-a-2.0.0.jar"));
}

TEST_F(UpdateTest, AFailedSnapshotChangesNothingAndRequestsAreCheckedFirst) {
  installed("mod-a", "mods", "mod");
  ScopedServices snap([&](Services& s) {
    s.backups.snapshot_instance_zip = [](const std::string&, const std::string&) -> std::string {
      throw Error("disk full");
    };
  });
  // The snapshot is the way back, so without it no update may start. Its error reaches the caller
  // and the old file stays.
  EXPECT_THROW(apply_updates("inst", {{"modrinth", "mod-a", "mod", "mod-a-2"}}), Error);
  EXPECT_TRUE(has("mods/mod-a-1.0.0.jar"));
  {
    // An inner scope replaces the throwing service with a counting one, so the errors below can't
    // come from the snapshot.
    int snapshots = 0;
    ScopedServices counting([&](Services& s) {
      s.backups.snapshot_instance_zip = [&](const std::string&, const std::string&) {
        ++snapshots;
        return std::string();
      };
    });
    // An id that would leave the instances folder is refused even with an empty list, before a
    // snapshot is taken.
    EXPECT_THROW(apply_updates("..", {}), Error);
    EXPECT_THROW(apply_updates("a/../../x", {}), Error);
    EXPECT_EQ(snapshots, 0);
  }
  EXPECT_FALSE(has("mods/mod-a-2.0.0.jar"));
  // A missing member, a kind that is not text and an object in place of the list are each reported
  // as argument errors.
  for (const Json& bad :
       {Json::parse(R"([{"source":"modrinth","projectId":"a","kind":"mod"}])"),
        Json::parse(R"([{"source":"modrinth","projectId":"a","kind":1,"newVersionId":"x"}])"),
        Json::parse(R"({"a":1})")})
    EXPECT_THROW(parse_update_reqs("apply_updates", bad), ArgError) << bad.dump();
  try {
    parse_update_reqs("apply_updates", Json::parse("[1]"));
  } catch (const ArgError& e) {
    EXPECT_NE(e.text().find("struct UpdateReq"), std::string::npos);
  }
}

TEST_F(UpdateTest, TheCommandsAnswerThePageShapesAndCheckTheRequestsBeforeTheSnapshot) {
  CommandRegistry registry;
  register_commands(registry);
  installed("mod-a", "mods", "mod");
  // The whole reply is compared as text, so the member names and their order are part of what the
  // page relies on.
  EXPECT_EQ(
      call_command(registry, "check_updates", {{"instance", "inst"}}),
      R"([{"file":"mod-a-1.0.0.jar","kind":"mod","title":"mod-a","source":"modrinth","projectId":"mod-a",)"
      R"("newVersionId":"mod-a-2","newVersion":"2.0.0"}])");
  int snapshots = 0;
  ScopedServices snap([&](Services& s) {
    s.backups.snapshot_instance_zip = [&](const std::string&, const std::string&) {
      ++snapshots;
      return std::string();
    };
  });
  // The arguments are parsed in full before the work starts, so a request without its version id
  // costs no snapshot.
  EXPECT_EQ(
      call_command(
          registry, "apply_updates",
          {{"instance", "inst"},
           {"updates", Json::array({{{"source", "modrinth"}, {"projectId", "mod-a"}, {"kind", "mod"}}})}}),
      "invalid args `updates` for command `apply_updates`: missing field `newVersionId`");
  EXPECT_EQ(snapshots, 0);
  // The unknown member "extra" is ignored. The reply is the list of problems, empty here.
  EXPECT_EQ(call_command(registry, "apply_updates",
                         {{"instance", "inst"},
                          {"updates", Json::array({{{"source", "modrinth"},
                                                    {"projectId", "mod-a"},
                                                    {"kind", "mod"},
                                                    {"newVersionId", "mod-a-2"},
                                                    {"extra", 1}}})}}),
            "[]");
  EXPECT_EQ(snapshots, 1);
  EXPECT_TRUE(has("mods/mod-a-2.0.0.jar"));
  // An error comes back from the helper as its message, here for an instance that does not exist.
  EXPECT_EQ(call_command(registry, "check_updates", {{"instance", "nope"}}), "Instance nope neexistuje");
}

}  // namespace
}  // namespace cv::test
