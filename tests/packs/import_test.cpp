// Pack import from a file: the four formats told apart by the manifest at the archive's root, a
// scratch folder per import, hostile archives, the overrides move, the command and "--import".
#include "packs/import.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "core/commands.hpp"
#include "core/modes.hpp"
#include "core/services.hpp"
#include "core/user_paths.hpp"
#include "fixture.hpp"
#include "instances/create.hpp"
#include "instances/store.hpp"
#include "packs/commands.hpp"
#include "packs/foreign.hpp"
#include "packs/scratch.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "support/fsync_spy.hpp"
#include "support/log_lines.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;

std::string sha512(const std::string& bytes) {
  const auto tmp = sfs::temp_directory_path() / ("cv-packs-sha512-" + std::to_string(::getpid()));
  write_text(tmp, bytes);
  std::string h = hash::sha512_file(tmp);
  sfs::remove(tmp);
  return h;
}

class ImportTest : public PacksTest {
 protected:
  ContentProviders fake;

  Json mr_file(const std::string& path, const std::string& bytes, const std::string& url = "") {
    return {{"path", path},
            {"hashes", {{"sha1", hash::sha1_hex(bytes)}, {"sha512", sha512(bytes)}}},
            {"env", {{"client", "required"}}},
            {"downloads", Json::array({url.empty() ? fake.serve_file("pack/" + path, bytes) : url})},
            {"fileSize", bytes.size()}};
  }
  static std::string mr_index(const Json& files, const Json& name = nullptr) {
    Json index{{"formatVersion", 1},
               {"game", "minecraft"},
               {"versionId", "1.0.0"},
               {"files", files},
               {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.5"}}}};
    if (!name.is_null()) index["name"] = name;
    return index.dump();
  }
  // A .mrpack with one mod, an override and a client override.
  sfs::path mrpack(const std::string& file_name, const std::string& mod = "mods/a.jar") {
    const sfs::path p = pack_path(file_name);
    make_zip(p, {{"modrinth.index.json", mr_index(Json::array({mr_file(mod, "mod bytes " + file_name)}))},
                 {"overrides/config/pack.toml", "from " + file_name},
                 {"client-overrides/options.txt", "fov:70"}});
    return p;
  }
  // Imports, on a thread of its own, a .mrpack whose one mod ("slow mod") downloads only once
  // `released` is ready, with the override config/`config` holding `text`; returns once that
  // download was asked for, the import then under way.
  std::future<instances::Instance> import_held(const std::string& file_name, const std::string& config,
                                               const std::string& text, std::shared_future<void> released,
                                               const Json& name = nullptr) {
    fake.server.route("GET", "/slow/a.jar", [released](const FakeRequest&) {
      released.wait();
      return FakeResponse{.body = "slow mod", .content_type = "application/java-archive"};
    });
    const sfs::path p = pack_path(file_name);
    make_zip(p, {{"modrinth.index.json",
                  mr_index(Json::array({mr_file("mods/a.jar", "slow mod", fake.url("/slow/a.jar"))}), name)},
                 {"overrides/config/" + config, text}});
    auto running = std::async(std::launch::async, [p] { return packs::import_pack_file(p); });
    while (fake.server.count("/slow/a.jar") == 0) std::this_thread::yield();
    return running;
  }
};

TEST_F(ImportTest, ModrinthPackFromAFileBecomesAnInstanceAndTheScratchFolderGoes) {
  const instances::Instance inst = packs::import_pack_file(mrpack("Cool Pack.v2.mrpack"));
  EXPECT_EQ(inst.name, "Cool Pack.v2");  // no name in the index: the file's stem
  EXPECT_EQ(inst.mcVersion, "1.21.1");
  EXPECT_EQ(inst.loader, "fabric");
  EXPECT_EQ(read_text(game(inst.id) / "mods" / "a.jar"), "mod bytes Cool Pack.v2.mrpack");
  EXPECT_EQ(read_text(game(inst.id) / "config" / "pack.toml"), "from Cool Pack.v2.mrpack");
  EXPECT_EQ(read_text(game(inst.id) / "options.txt"), "fov:70");
  EXPECT_TRUE(cache_entries("import").empty());
}

TEST_F(ImportTest, DefaultNameIsTheFileStem) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/x/MyPack.zip", "MyPack"},
               {"/x/MyPack.beta.zip", "MyPack.beta"},
               {"a.b.mrpack", "a.b"},
               {"/x/.hidden", ".hidden"},
               {"/x/plain", "plain"},
               {"/x/..", ""},
               {"/", ""}};
  for (const auto& c : cases) EXPECT_EQ(packs::default_pack_name(c.path), c.name) << c.path;
}

TEST_F(ImportTest, TheFirstManifestAtTheRootDecides) {
  const sfs::path both = pack_path("both.zip");
  make_zip(both, {{"manifest.json", Json{{"minecraft", {{"version", "1.20.1"}}}}.dump()},
                  {"corvane.json", Json{{"v", "1.21.1"}, {"n", "Own"}, {"c", Json::array()}}.dump()},
                  {"overrides/options.txt", "own"}});
  const instances::Instance own = packs::import_pack_file(both);
  EXPECT_EQ(own.icon, "share");
  EXPECT_EQ(own.mcVersion, "1.21.1");
  EXPECT_EQ(read_text(game(own.id) / "options.txt"), "own");

  use_language("en");
  const sfs::path nested = pack_path("nested.zip");
  make_zip(nested, {{"pack/manifest.json", Json{{"minecraft", {{"version", "1.20.1"}}}}.dump()}});
  EXPECT_EQ(error_of([&] { packs::import_pack_file(nested); }),
            "Unknown format — supported are .mrpack, CurseForge .zip, Dawn .dawnpack and Corvane exports");
  EXPECT_EQ(instance_ids(), std::vector<std::string>{own.id});
  EXPECT_TRUE(cache_entries("import").empty());
}

TEST_F(ImportTest, NotAZipIsNamedAndChangesNothing) {
  use_language("en");
  write_text(pack_path("fake.zip"), "this is no zip");
  const std::string err = error_of([&] { packs::import_pack_file(pack_path("fake.zip")); });
  EXPECT_EQ(err.rfind("The file isn't a valid modpack (zip): ", 0), 0u) << err;
  EXPECT_EQ(error_of([&] {
              packs::import_pack_file(pack_path("missing.zip"));
            }).rfind("The file isn't a valid modpack (zip): ", 0),
            0u);
  use_language("cs");
  EXPECT_EQ(error_of([&] {
              packs::import_pack_file(pack_path("fake.zip"));
            }).rfind("Soubor není platný modpack (zip): ", 0),
            0u);
  EXPECT_TRUE(instance_ids().empty());
  EXPECT_TRUE(cache_entries("import").empty());
}

TEST_F(ImportTest, HostileArchivesWriteNothingOutsideAndMakeNoInstance) {
  const std::string manifest = Json{{"v", "1.21.1"}, {"c", Json::array()}}.dump();
  const sfs::path outside = home.root() / "outside";
  sfs::create_directories(outside);
  std::string deep = "b/";
  for (int i = 0; i < 32000; ++i) deep += "a/";
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* why;
  } cases[] = {
      {"parent folder", {{"corvane.json", manifest}, {"../../../outside/evil.txt", "x"}}, "leads out"},
      {"parent inside overrides",
       {{"corvane.json", manifest}, {"overrides/../../../../outside/evil.txt", "x"}},
       "leads out"},
      {"absolute", {{"corvane.json", manifest}, {(outside / "evil.txt").string(), "x"}}, "absolute name"},
      {"backslash", {{"corvane.json", manifest}, {"..\\..\\..\\outside\\evil.txt", "x"}}, "backslash"},
      {"link out, then through it",
       {{"corvane.json", manifest},
        {"overrides/config", outside.string(), true},
        {"overrides/config/evil.txt", "x"}},
       "link leading out"},
      {"relative link out",
       {{"corvane.json", manifest}, {"overrides/up", "../../../../outside", true}},
       "link leading out"},
      // 17 KiB of pack inflating to 16 MiB and a byte: refused before it is written.
      {"zip bomb with an honest header",
       {{"corvane.json", manifest}, {"overrides/world.dat", std::string((16 << 20) + 1, '\0')}},
       "(a zip bomb)"},
      // One folder entry of 64,000 bytes would leave 32,000 folders nothing could remove.
      {"folder 32,000 levels deep", {{"corvane.json", manifest}, {deep, ""}}, "longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    const sfs::path p = pack_path("hostile.zip");
    make_zip(p, c.entries);
    const std::string err = error_of([&] { packs::import_pack_file(p); });
    EXPECT_EQ(err.rfind("Soubor není platný modpack (zip): unsafe archive entry ", 0), 0u)
        << c.what << ": " << err.substr(0, 300);
    EXPECT_NE(err.find(c.why), std::string::npos) << c.what << ": " << err.substr(0, 300);
    EXPECT_TRUE(sfs::is_empty(outside)) << c.what;
    EXPECT_FALSE(sfs::exists(home.data_dir() / "evil.txt")) << c.what;
    EXPECT_TRUE(instance_ids().empty()) << c.what;
    EXPECT_TRUE(cache_entries("import").empty()) << c.what;
  }
}

TEST_F(ImportTest, APackShapedLikeRealOnesWithLargeContentsImports) {
  // Jars, sounds and worlds barely deflate; configs do, but are small.
  std::mt19937 random(7);
  // Each random word gives eight letters of the alphabet (of 16).
  const auto noise = [&](size_t size, const char* alphabet) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8)
      for (uint32_t word = random(), k = 0; k < 8 && i + k < size; ++k, word >>= 4)
        out[i + k] = alphabet[word & 15];
    return out;
  };
  // Past 16 MiB, where the ratio counts.
  const std::string region = noise((16 << 20) + (1 << 20), "0123456789abcdef");
  const std::string jar = noise(1 << 20, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x10\x11\x12\x13\x14\x15\x16");
  const std::string config(4 << 20, ' ');
  const sfs::path p = pack_path("big.zip");
  make_zip(p, {{"corvane.json", Json{{"v", "1.21.1"}, {"n", "Big"}, {"c", Json::array()}}.dump()},
               {"overrides/saves/World/region/r.0.0.mca", region},
               {"overrides/mods/big.jar", jar},
               {"overrides/config/padded.json", config}});
  const instances::Instance inst = packs::import_pack_file(p);
  EXPECT_EQ(sfs::file_size(game(inst.id) / "saves" / "World" / "region" / "r.0.0.mca"), region.size());
  EXPECT_EQ(read_text(game(inst.id) / "mods" / "big.jar"), jar);
  EXPECT_EQ(sfs::file_size(game(inst.id) / "config" / "padded.json"), config.size());
  EXPECT_TRUE(cache_entries("import").empty());
}

// Overrides whose folders each hold links to the folder below: every link is moved as a copy of
// what it leads to, links in that followed again, so a pack of a few KB of links would make
// gigabytes. What they copy counts with the extraction against its limits before the instance is
// made, the copies' names held to the names an archive may have; a pack with a link to a folder of
// its own imports as before.
TEST_F(ImportTest, LinksThatFanOutAreCountedAndRefusedBeforeTheInstanceIsMade) {
  packs::register_services();
  // `top`d0/blob, and in each folder dK (K = 1..levels) `fan` links to ../d(K-1).
  const auto fan_out = [](const std::string& top, const std::string& blob, int levels, int fan) {
    std::vector<ZipEntry> entries{{top + "d0/blob", blob}};
    for (int k = 1; k <= levels; ++k)
      for (int i = 0; i < fan; ++i)
        entries.push_back(
            {top + "d" + std::to_string(k) + "/" + char('a' + i), "../d" + std::to_string(k - 1), true});
    return entries;
  };
  // `top`c0 … c(n-1), each holding one link named by 250 bytes to the next folder: every copy a
  // level deeper, its name 251 bytes longer, each adding one entry and 4 KiB. All but c0 lie in a
  // folder of a name the launcher keeps, which the move leaves out while the links lead into it.
  const auto chain = [](const std::string& top, int n) {
    const std::string name(250, 'n'), hidden = top + ".staging-chain/";
    std::vector<ZipEntry> entries{{top + "c0/" + name, "../.staging-chain/c1", true},
                                  {hidden + "c" + std::to_string(n) + "/", ""}};
    for (int k = 1; k < n; ++k)
      entries.push_back(
          {hidden + "c" + std::to_string(k) + "/" + name, "../c" + std::to_string(k + 1), true});
    return entries;
  };
  // Ten levels of sixteen links to the level below; those of the lowest level lead to a file through
  // 4 KB of "x/../", a step for the kernel each, so that every resolution of them costs. `blob`
  // pays for the folders' blocks under the ratio, so the walk goes on to the entry limit.
  const auto long_fan = [](const std::string& top, const std::string& blob) {
    std::vector<ZipEntry> entries{{top + "d0/file", "f"}, {top + "x/", ""}, {top + "blob", blob}};
    std::string detour = "../";
    while (detour.size() < 4000) detour += "x/../";
    for (int k = 1; k <= 10; ++k)
      for (int i = 0; i < 16; ++i)
        entries.push_back({top + "d" + std::to_string(k) + "/" + char('a' + i),
                           k == 1 ? detour + "d0/file" : "../d" + std::to_string(k - 1), true});
    return entries;
  };
  std::mt19937 random(11);
  std::string noise(256 << 10, '\0');
  for (char& c : noise) c = char(random());
  const std::string own = Json{{"v", "1.21.1"}, {"n", "Links"}, {"c", Json::array()}}.dump();
  const struct {
    const char* what;
    std::vector<ZipEntry> manifest, overrides;
    const char* why = "";  // the limit named, when the case is about one
  } cases[] = {
      // 8,192 copies of 256 KiB: 2 GiB from a pack of about 260 KB.
      {"own, two links a level", {{"corvane.json", own}}, fan_out("overrides/", noise, 12, 2)},
      // 1,111 copies.
      {"mrpack, ten links a level",
       {{"modrinth.index.json", mr_index(Json::array())}},
       fan_out("overrides/", std::string(64 << 10, '\0'), 3, 10)},
      // 131,072 empty files and as many folders.
      {"mrpack client overrides, an empty blob",
       {{"modrinth.index.json", mr_index(Json::array())}},
       fan_out("client-overrides/", "", 16, 2)},
      {"curseforge, the folder its manifest names",
       {{"manifest.json", Json{{"minecraft", {{"version", "1.21.1"}}}, {"overrides", "ov"}}.dump()}},
       fan_out("ov/", std::string(64 << 10, '\0'), 10, 2)},
      {"dawn",
       {{"dawnpack.json", Json{{"profile", {{"minecraftVersion", "1.21.1"}}}}.dump()}},
       fan_out("overrides/", std::string(64 << 10, '\0'), 10, 2)},
      // Within every limit but the names: the move could not make the sixth level.
      {"own, a chain of links with long names",
       {{"corvane.json", own}},
       chain("overrides/", 64),
       "holds a name longer than 1024 bytes"},
      {"mrpack, a fan whose lowest links are long",
       {{"modrinth.index.json", mr_index(Json::array())}},
       long_fan("overrides/", noise + noise + noise + noise),
       "holds more than 200000 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ZipEntry> entries = c.manifest;
    entries.insert(entries.end(), c.overrides.begin(), c.overrides.end());
    const sfs::path p = pack_path("fan.zip");
    make_zip(p, entries);
    const std::string err = error_of([&] { packs::import_pack_file(p); });
    EXPECT_EQ(err.rfind("Odkazy v balíku by vytvořily příliš mnoho dat: with the copies its links make ", 0),
              0u)
        << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_TRUE(instance_ids().empty());
    EXPECT_TRUE(cache_entries("import").empty());
  }

  // One link to a folder of the pack's own, and one to a file.
  const sfs::path p = pack_path("linked.zip");
  make_zip(p, {{"corvane.json", own},
               {"overrides/config/a.toml", "a"},
               {"overrides/defaultconfigs", "config", true},
               {"overrides/options.txt", "fov:70"},
               {"overrides/optionsof.txt", "options.txt", true}});
  const instances::Instance inst = packs::import_pack_file(p);
  EXPECT_EQ(read_text(game(inst.id) / "config" / "a.toml"), "a");
  EXPECT_EQ(read_text(game(inst.id) / "defaultconfigs" / "a.toml"), "a");
  EXPECT_FALSE(sfs::is_symlink(game(inst.id) / "defaultconfigs"));
  EXPECT_EQ(read_text(game(inst.id) / "optionsof.txt"), "fov:70");
}

// The count of a pack's links heeds the import's task: a cancel ends it at its next step, and the
// import with it, nothing made.
TEST_F(ImportTest, ACancelledImportStopsCountingItsLinks) {
  packs::register_services();
  std::vector<ZipEntry> entries{{"corvane.json", Json{{"v", "1.21.1"}, {"n", "Links"}}.dump()},
                                {"overrides/d0/blob", std::string(4096, 'b')}};
  for (int k = 1; k <= 12; ++k)
    for (const char* name : {"a", "b"})
      entries.push_back(
          {"overrides/d" + std::to_string(k) + "/" + name, "../d" + std::to_string(k - 1), true});
  const sfs::path p = pack_path("fan.zip");
  make_zip(p, entries);
  const Task task("modpack-1");
  task.cancel();
  bool cancelled = false;
  try {
    packs::import_pack_file(p, task);
  } catch (const TaskCancelled&) {
    cancelled = true;
  } catch (const Error& e) {
    ADD_FAILURE() << e.text();
  }
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(instance_ids().empty());
  EXPECT_TRUE(cache_entries("import").empty());
}

TEST_F(ImportTest, ALinkChainOutOfTheScratchFolderImportsNothingFromOutside) {
  // The scratch folder lies in <dataDir>/cache: "a" would name the cache folder, so the manifest
  // and the overrides would come from the data folder.
  write_text(home.data_dir() / "planted.json", Json{{"v", "1.21.1"}, {"n", "Planted"}}.dump());
  write_text(home.data_dir() / "secrets" / "token.txt", "token");
  const sfs::path p = pack_path("chain.zip");
  make_zip(p, {{"d/l", "..", true},
               {"a", "d/l/..", true},
               {"corvane.json", "a/../planted.json", true},
               {"overrides", "a/../secrets", true}});
  const std::string err = error_of([&] { packs::import_pack_file(p); });
  EXPECT_EQ(err.rfind("Soubor není platný modpack (zip): ", 0), 0u) << err;
  EXPECT_NE(err.find("link leading out"), std::string::npos) << err;
  EXPECT_TRUE(instance_ids().empty());
  EXPECT_TRUE(cache_entries("import").empty());
}

TEST_F(ImportTest, PackBranchesReadAndCopyNothingThroughALinkOutOfTheirFolder) {
  const sfs::path outside = home.root() / "outside";
  write_text(outside / "manifest.json",
             Json{{"minecraft", {{"version", "1.21.1"}}}, {"name", "Outside"}}.dump());
  write_text(outside / "token.txt", "token");
  const sfs::path scratch = home.root() / "scratch";
  sfs::create_directories(scratch);

  sfs::create_symlink(outside / "manifest.json", scratch / "manifest.json");
  const std::string err = error_of([&] { packs::import_curseforge_pack(scratch, "x"); });
  EXPECT_NE(err.find("leads outside"), std::string::npos) << err;
  EXPECT_TRUE(instance_ids().empty());

  sfs::remove(scratch / "manifest.json");
  write_text(scratch / "manifest.json",
             Json{{"minecraft", {{"version", "1.21.1"}}}, {"overrides", "ov"}}.dump());
  sfs::create_directory_symlink(outside, scratch / "ov");
  EXPECT_NE(error_of([&] { packs::import_curseforge_pack(scratch, "x"); }).find("leads outside"),
            std::string::npos);
  // The refused move ends the import with no instance at all, not one without its overrides.
  EXPECT_TRUE(instance_ids().empty());
}

TEST_F(ImportTest, CurseForgeOverridesMemberLeadingOutIsRefused) {
  const sfs::path outside = home.root() / "private";
  write_text(outside / "secret.txt", "secret");
  const sfs::path p = pack_path("cf.zip");
  make_zip(p, {{"manifest.json",
                Json{{"minecraft", {{"version", "1.21.1"}}}, {"overrides", "../../../private"}}.dump()}});
  EXPECT_NE(error_of([&] { packs::import_pack_file(p); }), "(no error)");
  EXPECT_TRUE(instance_ids().empty());
}

TEST_F(ImportTest, OwnPackOverridesReplaceInstalledFilesAndKeepTheRest) {
  fake.add_project({{"id", "AANobbMI"}, {"slug", "sodium"}, {"title", "Sodium"}});
  fake.add_version(
      {.id = "v1", .project_id = "AANobbMI", .files = {{.name = "sodium.jar", .bytes = "from modrinth"}}});
  const sfs::path p = pack_path("own.corvane.zip");
  make_zip(
      p,
      {{"corvane.json",
        Json{{"v", "1.21.1"}, {"l", "fabric"}, {"n", "Own"}, {"c", {{0, "AANobbMI", "v1", "mod"}}}}.dump()},
       {"overrides/mods/sodium.jar", "from the pack"},
       {"overrides/mods/local.jar", "local"}});
  const instances::Instance inst = packs::import_pack_file(p);
  EXPECT_EQ(read_text(game(inst.id) / "mods" / "sodium.jar"), "from the pack");
  EXPECT_EQ(read_text(game(inst.id) / "mods" / "local.jar"), "local");
  EXPECT_TRUE(content::load_tracked_content(inst.id).count("mods/sodium.jar"));

  // Without an overrides folder the import is just as fine.
  make_zip(p, {{"corvane.json", Json{{"v", "1.21.1"}, {"n", "Bare"}}.dump()}});
  EXPECT_EQ(packs::import_pack_file(p).name, "Bare");
}

TEST_F(ImportTest, TwoImportsAtOnceKeepTheirOwnScratchFolders) {
  // The first import's download waits until the second import is done: with one shared scratch
  // folder the second would empty it under the first, whose overrides would then be lost.
  std::promise<void> release;
  auto running = import_held("first.mrpack", "first.toml", "first", release.get_future().share());

  const instances::Instance second = packs::import_pack_file(mrpack("second.mrpack", "mods/b.jar"));
  release.set_value();
  const instances::Instance one = running.get();
  EXPECT_EQ(read_text(game(one.id) / "config" / "first.toml"), "first");
  EXPECT_EQ(read_text(game(one.id) / "mods" / "a.jar"), "slow mod");
  EXPECT_FALSE(sfs::exists(game(one.id) / "config" / "pack.toml"));
  EXPECT_EQ(read_text(game(second.id) / "config" / "pack.toml"), "from second.mrpack");
  EXPECT_TRUE(cache_entries("import").empty());
}

// An import holds its files out of the list's sight until they are all in place: the list never
// shows an instance that still lacks its files or overrides, and afterwards it shows it whole.
TEST_F(ImportTest, AnImportUnderWayIsNotListedUntilItIsWhole) {
  std::promise<void> release;
  auto running = import_held("slow.mrpack", "slow.toml", "override", release.get_future().share(), "Slow");

  EXPECT_TRUE(instances::scan_instances().empty());
  EXPECT_EQ(instances::unique_instance_id("Slow"), "slow-2");  // its id stays taken meanwhile
  release.set_value();
  const instances::Instance inst = running.get();
  const auto listed = instances::scan_instances();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, inst.id);
  EXPECT_EQ(read_text(game(inst.id) / "mods" / "a.jar"), "slow mod");
  EXPECT_EQ(read_text(game(inst.id) / "config" / "slow.toml"), "override");
  EXPECT_EQ(instance_ids(), std::vector<std::string>{inst.id});
}

// The start-up sweep removes what imports, modpack downloads, exports and the modpack test left
// when their process ended, and leaves the folders of an import that still runs.
TEST_F(ImportTest, TheSweepRemovesWhatEndedRunsLeftAndSparesARunningImport) {
  for (const char* left : {"import-Ab12Cd/overrides/mods/big.jar", "modpack-download/run-Ab12Cd/pack.mrpack",
                           "export-pack-Ab12Cd/corvane.json", "modpack-test-Ab12Cd/modpack-test.zip"})
    write_text(cache() / left, "left");
  write_text(home.data_dir() / "instances" / ".staging-Ab12Cd" / "instance" / "instance.json",
             R"({"name": "Half"})");

  std::promise<void> release;
  auto running = import_held("slow.mrpack", "slow.toml", "override", release.get_future().share());
  // The running import's own folders: all but what was left.
  auto without = [](std::vector<std::string> names, const std::string& left) {
    std::erase(names, left);
    return names;
  };
  const std::vector<std::string> held_scratch = without(cache_entries("import-"), "import-Ab12Cd");
  const std::vector<std::string> held_staging = without(instance_ids(), ".staging-Ab12Cd");
  ASSERT_EQ(held_scratch.size(), 1u);
  ASSERT_EQ(held_staging.size(), 1u);

  packs::sweep_scratch_folders();
  instances::sweep_staging();

  EXPECT_EQ(cache_entries("import-"), held_scratch);
  EXPECT_EQ(instance_ids(), held_staging);
  EXPECT_TRUE(cache_entries("export-").empty());
  EXPECT_TRUE(cache_entries("modpack-test-").empty());
  EXPECT_TRUE(sfs::is_empty(cache() / "modpack-download"));
  release.set_value();
  const instances::Instance inst = running.get();
  EXPECT_EQ(read_text(game(inst.id) / "config" / "slow.toml"), "override");
  EXPECT_EQ(instance_ids(), std::vector<std::string>{inst.id});
  EXPECT_TRUE(cache_entries("import-").empty());
}

// A pack of any format holding names the launcher keeps for itself (a restore in progress, a
// scratch folder being made, an instance being built) at any level: none reaches the instance,
// everything else does, and each one left out is named.
TEST_F(ImportTest, APackNeverWritesANameTheLauncherKeepsForItself) {
  packs::register_services();
  const std::vector<std::string> reserved = {".corvane-restore-AAAAAA/ready",
                                             ".corvane-restore-AAAAAA/new/instance.json",
                                             ".corvane-restore-AAAAAA/new/mods/planted.jar",
                                             "saves/.corvane-restore-B/old/W/level.dat",
                                             ".making-x/y",
                                             ".staging-z",
                                             "config/deep/.staging-y/z.toml"};
  const std::vector<std::string> named = {".corvane-restore-AAAAAA", "saves/.corvane-restore-B", ".making-x",
                                          ".staging-z", "config/deep/.staging-y"};
  const struct {
    const char* format;
    std::vector<ZipEntry> manifest;
  } packs[] = {
      {"mrpack",
       {{"modrinth.index.json", mr_index(Json::array({mr_file(".corvane-restore-C/ready", "planted")}))},
        {"client-overrides/.staging-c/options.txt", "planted"}}},
      {"own", {{"corvane.json", Json{{"v", "1.21.1"}, {"n", "Own"}, {"c", Json::array()}}.dump()}}},
      {"dawn", {{"dawnpack.json", Json{{"profile", {{"minecraftVersion", "1.21.1"}}}}.dump()}}},
      {"curseforge", {{"manifest.json", Json{{"minecraft", {{"version", "1.21.1"}}}}.dump()}}},
  };
  for (const auto& pack : packs) {
    SCOPED_TRACE(pack.format);
    std::vector<ZipEntry> entries = pack.manifest;
    for (const std::string& name : reserved) entries.push_back({"overrides/" + name, "planted"});
    entries.push_back({"overrides/config/kept.toml", "kept"});
    entries.push_back({"overrides/saves/W/level.dat", "world"});
    const sfs::path p = pack_path(std::string(pack.format) + ".zip");
    make_zip(p, entries);
    LogLines logs;
    const instances::Instance inst = packs::import_pack_file(p);
    EXPECT_EQ(read_text(game(inst.id) / "config" / "kept.toml"), "kept");
    EXPECT_EQ(read_text(game(inst.id) / "saves" / "W" / "level.dat"), "world");
    for (const auto& e : sfs::recursive_directory_iterator(instances::instance_dir(inst.id))) {
      const std::string name = e.path().filename().string();
      for (const char* prefix : {".corvane-restore-", ".making-", ".staging-"})
        EXPECT_NE(name.rfind(prefix, 0), 0u) << e.path();
    }
    const std::vector<std::string> warns = logs.messages("WARN", "packs");
    for (const std::string& name : named) {
      const std::string line = "override " + name + " left out: the launcher keeps that name for itself";
      EXPECT_EQ(std::count(warns.begin(), warns.end(), line), 1) << line;
    }
  }
}

// The extracted overrides become the instance's files by rename: nothing is written twice.
TEST_F(ImportTest, OverridesMoveIntoTheInstanceRatherThanBeingCopied) {
  packs::register_services();
  std::promise<void> release;
  auto running = import_held("moved.mrpack", "moved.toml", "override", release.get_future().share());
  const std::vector<std::string> scratch = cache_entries("import-");
  ASSERT_EQ(scratch.size(), 1u);
  struct stat extracted {};
  ASSERT_EQ(::stat((cache() / scratch[0] / "overrides" / "config" / "moved.toml").c_str(), &extracted), 0);
  release.set_value();
  const instances::Instance inst = running.get();
  struct stat placed {};
  ASSERT_EQ(::stat((game(inst.id) / "config" / "moved.toml").c_str(), &placed), 0);
  EXPECT_EQ(placed.st_dev, extracted.st_dev);
  EXPECT_EQ(placed.st_ino, extracted.st_ino);
}

// An imported instance reaches the disk whole before it appears, by one sync rather than one per
// file.
TEST_F(ImportTest, AnImportedInstanceIsSyncedOnceBeforeItAppears) {
  constexpr int kFiles = 30;
  std::vector<ZipEntry> entries = {
      {"corvane.json", Json{{"v", "1.21.1"}, {"n", "Many"}, {"c", Json::array()}}.dump()}};
  for (int i = 0; i < kFiles; ++i)
    entries.push_back({"overrides/config/d" + std::to_string(i % 3) + "/f" + std::to_string(i), "x"});
  const sfs::path p = pack_path("many.zip");
  make_zip(p, entries);
  const test::FsyncSpy spy(home.data_dir() / "instances" / "many");
  const instances::Instance inst = packs::import_pack_file(p);
  ASSERT_EQ(inst.id, "many");
  EXPECT_EQ(read_text(game(inst.id) / "config" / "d2" / "f29"), "x");
  EXPECT_TRUE(spy.tree_synced(instances::instance_dir(inst.id)));
  EXPECT_LT(spy.fsyncs(), std::size_t(kFiles)) << "one sync per file";
}

TEST_F(ImportTest, OverridesMoveNeverLandsOutsideTheGameDirectory) {
  packs::register_services();
  make_instance("inst");
  const sfs::path outside = home.root() / "outside";
  sfs::create_directories(outside);
  write_text(outside / "private.txt", "private");
  const sfs::path src = home.root() / "overrides";
  write_text(src / "config" / "ok.toml", "ok");
  packs::move_overrides_dir(src, "inst");
  EXPECT_EQ(read_text(game() / "config" / "ok.toml"), "ok");

  // A link in the source that leads out is refused, through the seam too.
  sfs::create_directory_symlink(outside, src / "leak");
  EXPECT_NE(error_of([&] { services().backups.move_overrides_dir(src, game()); }), "(no error)");
  EXPECT_FALSE(sfs::exists(game() / "leak" / "private.txt"));
  sfs::remove(src / "leak");

  // A folder of the game directory that is a link out is not written through.
  write_text(src / "shaderpacks" / "s.zip", "s");
  sfs::remove_all(game() / "shaderpacks");
  sfs::create_directory_symlink(outside, game() / "shaderpacks");
  EXPECT_NE(error_of([&] { services().backups.move_overrides_dir(src, game()); }), "(no error)");
  EXPECT_FALSE(sfs::exists(outside / "s.zip"));

  // A missing source, or a file in its place, moves nothing.
  packs::move_overrides_dir(home.root() / "none", "inst");
  packs::move_overrides_dir(src / "config" / "ok.toml", "inst");
}

TEST_F(ImportTest, ImportModePrintsItsLineAndAlwaysEndsWithZero) {
  packs::register_services();
  const std::string path = mrpack("mode.mrpack").string();
  std::ostringstream out, err;
  EXPECT_EQ(run_hidden_mode({"--import", path}, out, err), 0);
  EXPECT_EQ(out.str().substr(out.str().rfind("imported: ")), "imported: mode (1.21.1 fabric 0.16.5)\n");
  EXPECT_EQ(err.str(), "");

  use_language("en");
  std::ostringstream out2, err2;
  EXPECT_EQ(run_hidden_mode({"--import"}, out2, err2), 0);
  EXPECT_EQ(out2.str().rfind("error: The file isn't a valid modpack (zip): ", 0), 0u) << out2.str();
  EXPECT_EQ(err2.str(), "");
}

TEST_F(ImportTest, ImportCommandReadsOnlyAFileTheUserPicked) {
  CommandRegistry r;
  packs::register_commands(r);
  const std::string path = mrpack("picked.mrpack").string();
  const Command* cmd = r.find("import_pack");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->runs_on, RunsOn::Task);
  const auto refusal = [&] {
    return error_of([&] { cmd->body(Args("import_pack", {{"path", path}}), {}); });
  };
  forget_user_paths();
  EXPECT_NE(refusal().find(path), std::string::npos) << refusal();
  EXPECT_TRUE(instance_ids().empty());
  // Picked, but as something else (a skin, content to drop in), it is no pack the user picked.
  note_user_paths(PickPurpose::Skin, {path});
  note_user_paths(PickPurpose::Content, {path});
  EXPECT_NE(refusal().find(path), std::string::npos) << refusal();
  EXPECT_TRUE(instance_ids().empty());
  note_user_paths(PickPurpose::Pack, {path});
  const OrderedJson inst = cmd->body(Args("import_pack", {{"path", path}}), {});
  EXPECT_EQ(inst["id"], "picked");
  EXPECT_EQ(inst.begin().key(), "id");
  forget_user_paths();
}

}  // namespace
}  // namespace cv::test
