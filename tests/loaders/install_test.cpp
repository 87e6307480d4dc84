/*
 * Drives loaders::install_loader against a fake HTTP server and an isolated home, from the plain
 * game to Fabric, Quilt, Forge and NeoForge. The fixture serves the games and their manifest
 * first; a test then publishes a profile or an installer jar, calls install_loader, and checks the
 * returned id, the files under meta, the requests made and the record of Java starts. Tests that
 * really run an installer call need_java, which compiles one small class for the whole suite. Each
 * modern installer jar packs that same class with its own behaviour.properties, so a test chooses
 * the output, exit code and written files by text alone.
 */
#include "loaders/install.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <map>

#include "core/events.hpp"
#include "loaders/process.hpp"
#include "minecraft/layout.hpp"
#include "net/download.hpp"
#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/loader_fakes.hpp"
#include "support/test_support.hpp"

namespace stdfs = std::filesystem;
using namespace cv;
using namespace cv::test;

namespace {

// A stand-in for the Forge and NeoForge installers: it reads what to do from
// behaviour.properties inside its own jar.
const char* kInstallerSource = R"(
import java.nio.file.*;
import java.util.Properties;
public class Main {
  public static void main(String[] a) throws Exception {
    Properties p = new Properties();
    p.load(Main.class.getResourceAsStream("/behaviour.properties"));
    String meta = a[a.length - 1];
    Files.write(Paths.get(meta, "installer-run.txt"),
        (String.join(" ", a) + "\n" + System.getProperty("user.dir") + "\n").getBytes());
    String id = p.getProperty("id");
    if ("true".equals(p.getProperty("write"))) {
      Path dir = Paths.get(meta, "versions", id);
      Files.createDirectories(dir);
      Files.write(dir.resolve(id + ".json"), ("{\"id\":\"" + id + "\",\"inheritsFrom\":\"1.20.1\"}").getBytes());
    }
    String eol = "true".equals(p.getProperty("crlf")) ? "\r\n" : "\n";
    int lines = Integer.parseInt(p.getProperty("lines", "0"));
    for (int i = 1; i <= lines; i++) System.out.print("line " + i + eol);
    System.err.println("only on stderr");
    System.out.flush();
    System.exit(Integer.parseInt(p.getProperty("exit", "0")));
  }
}
)";

// Walks PATH from left to right and returns the first entry that may be executed, with symbolic
// links resolved, so the wrappers written in SetUp can exec an absolute path. An unset PATH is
// treated as empty, and nothing found gives nullopt.
std::optional<stdfs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    stdfs::path candidate = stdfs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return stdfs::canonical(candidate);
    // The last entry has no colon after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed, and the same entry would be tried forever.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Builds an archive in a temporary folder and returns its bytes, ready to be served as a jar. The
// map makes the entries go in sorted by name, and an entry name can occur only once.
std::string make_zip(const std::map<std::string, std::string>& entries) {
  TempDir t;
  const auto path = t / "out.zip";
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The final 0 tells libzip not to take ownership of the buffer. It reads the data when the
    // archive is closed, so the strings in entries must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  // Closing is what writes the archive to disk, so the file can be read only after this. The
  // return value is built before t goes out of scope.
  zip_close(z);
  return read_text(path);
}

// Gives each test its own home, server and list of games, while the path of the real java and the
// compiled installer class are shared by the suite. Tests that start no installer still work on a
// machine without Java.
class InstallLoader : public ::testing::Test {
 protected:
  // Runs before the first SetUp, which dereferences java_. The pointer is therefore set during
  // each test; whether a java was found is told by the optional it points to.
  static void SetUpTestSuite() { java_ = new std::optional<stdfs::path>(on_path("java")); }
  static void TearDownTestSuite() {
    // Still null when no test compiled the class, which delete accepts. Setting it back to null
    // makes need_java compile again if the suite is repeated in the same process.
    delete classes_;
    classes_ = nullptr;
    delete java_;
  }

  // Order matters here: serve_game collects the manifest entries, so publish_manifest has to
  // follow the last of them, and the wrappers need the data folder of the isolated home.
  void SetUp() override {
    // Sleeps return at once, so code that waits through the clock costs the tests no time.
    no_waits = std::make_unique<ScopedClock>(ClockSource{.sleep = [](std::chrono::milliseconds) {}});
    auto s = current_settings();
    // Error texts are compared word for word, so the language is pinned; the NeoForge test
    // switches it to Czech to check the translated text.
    s.language = "en";
    store_settings(s);
    // The games differ in the Java they ask for: 1.20.1 names 17, 1.16.5 gives the fractional
    // 17.0, and the two old ones name none. The NeoForge test relies on the first two leading to
    // different runtimes.
    serve_game("1.20.1", R"({"component":"java-runtime-gamma","majorVersion":17})");
    serve_game("1.16.5", R"({"majorVersion":17.0})");
    serve_game("1.7.10", "");
    serve_game("1.8.9", "");
    publish_manifest();
    // Each runtime is a wrapper that notes its major version and runs the real java.
    if (*java_) {
      for (const char* m : {"8", "17"}) {
        // The major version is part of the folder name, so the wrapper that gets started shows
        // which runtime was chosen, even though both end up in the same real java.
        const auto wrapper = data_dir() / "java" / m / "bin/java";
        write_text(wrapper, std::string("#!/bin/sh\necho ") + m + " >> '" +
                                (home.root() / "java-runs").string() + "'\nexec '" + (*java_)->string() +
                                "' \"$@\"\n");
        // A script can be started directly only with its execute bit set.
        stdfs::permissions(wrapper, stdfs::perms::owner_all);
      }
    }
  }

  // Compiles the installer class on first use; only the tests that run an installer pay for javac.
  void need_java() {
    auto javac = on_path("javac");
    // GTEST_SKIP and the ASSERT below return from this function only, not from the test. Callers
    // must therefore look at IsSkipped() and HasFatalFailure() right after the call, or they would
    // go on without a compiled class.
    if (!*java_ || !javac) GTEST_SKIP() << "javac and java are needed to build and run the installers";
    if (classes_) return;
    classes_ = new TempDir();
    write_text(*classes_ / "Main.java", kInstallerSource);
    // The compiler runs inside the folder of the source, which is why the bare name Main.java is
    // enough; -d puts Main.class beside it, where modern_installer reads it.
    auto r = loaders::run_process({javac->string(), "-d", classes_->path().string(), "Main.java"},
                                  classes_->path());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err;
  }

  // Publishes one game the way the real service lays it out: a client jar, a version document that
  // gives the jar's size and sha1, and a manifest entry that gives the sha1 of that document. An
  // empty java_version leaves the javaVersion field out. The game becomes visible in the manifest
  // only with the next publish_manifest.
  void serve_game(const std::string& id, const std::string& java_version) {
    const std::string client = "client jar of " + id;
    fakes.server.serve("GET", "/client/" + id + ".jar", {200, client, "application/java-archive"});
    Json doc = {{"id", id},
                {"type", "release"},
                {"mainClass", "net.minecraft.client.main.Main"},
                {"libraries", Json::array()},
                {"downloads",
                 {{"client",
                   {{"sha1", hash::sha1_hex(client)},
                    {"size", client.size()},
                    {"url", fakes.server.url() + "/client/" + id + ".jar"}}}}}};
    if (!java_version.empty()) doc["javaVersion"] = parse_json(java_version);
    // Dumped once, after the last change to doc, so that the served text and the sha1 in the
    // manifest entry cover the same bytes.
    const std::string body = doc.dump();
    fakes.server.serve("GET", "/v1/packages/" + id + ".json", {200, body});
    games_.push_back({{"id", id},
                      {"type", "release"},
                      {"url", fakes.server.url() + "/v1/packages/" + id + ".json"},
                      {"time", "2023-06-12T12:00:00+00:00"},
                      {"releaseTime", "2023-06-12T12:00:00+00:00"},
                      {"sha1", hash::sha1_hex(body)},
                      {"complianceLevel", 1}});
  }
  // Takes games_ as it stands at the call; a game added later needs the manifest published again.
  void publish_manifest() {
    Json manifest = {{"latest", {{"release", "1.20.1"}, {"snapshot", "1.20.1"}}}, {"versions", games_}};
    fakes.server.serve("GET", "/mc/game/version_manifest_v2.json", {200, manifest.dump()});
  }

  std::string modern_installer(const std::string& id, bool write, int lines, bool crlf, int exit_code) {
    const std::string props = "id=" + id + "\nwrite=" + (write ? "true" : "false") +
                              "\nlines=" + std::to_string(lines) + "\ncrlf=" + (crlf ? "true" : "false") +
                              "\nexit=" + std::to_string(exit_code) + "\n";
    // Main-Class is where java -jar finds the entry point, and a manifest line counts only when a
    // line break ends it.
    return make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n"},
                     {"Main.class", read_text(*classes_ / "Main.class")},
                     {"behaviour.properties", props},
                     {"version.json", Json({{"id", id}, {"inheritsFrom", "1.20.1"}}).dump()}});
  }

  // For forge and 1.20.1-47.2.0 this gives
  // /net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar. Any loader name
  // other than forge gets the NeoForge path.
  static std::string installer_path(const std::string& loader, const std::string& v) {
    return loader == "forge" ? "/net/minecraftforge/forge/" + v + "/forge-" + v + "-installer.jar"
                             : "/releases/net/neoforged/neoforge/" + v + "/neoforge-" + v + "-installer.jar";
  }
  // Serves the jar and, unless told otherwise, its .sha1 beside it.
  void publish_installer(const std::string& loader, const std::string& v, const std::string& jar,
                         std::optional<std::string> sha1 = {}) {
    fakes.server.serve("GET", installer_path(loader, v), {200, jar, "application/java-archive"});
    // The default checksum is worked out from the very bytes served above, so only a test that
    // passes its own sha1 gets a mismatch.
    fakes.server.serve("GET", installer_path(loader, v) + ".sha1", {200, sha1.value_or(hash::sha1_hex(jar))});
  }

  // Returns one line for each wrapper started, in order, for example "17\n8\n". The file appears
  // with the first start, so an empty result means that no wrapper ran.
  std::string java_runs() {
    std::error_code ec;
    return stdfs::exists(home.root() / "java-runs", ec) ? read_text(home.root() / "java-runs") : "";
  }
  // Asks for the data folder at each call, so the result changes once a test stores another
  // dataDir.
  stdfs::path meta() const { return data_dir() / "meta"; }

  // Members are built in this order and destroyed in reverse, so the isolated home is in place
  // before the fake services start and outlives them.
  IsolatedHome home;
  LoaderServices fakes;
  std::unique_ptr<ScopedClock> no_waits;
  // Manifest entries gathered by serve_game and published together by publish_manifest.
  std::vector<Json> games_;
  static inline TempDir* classes_ = nullptr;
  static inline std::optional<stdfs::path>* java_ = nullptr;
};

}  // namespace

// Checks the text that install errors quote. Line ends are normalised to \n, a final line break
// adds no empty line, and only the last fifteen lines stay.
TEST(OutputTail, KeepsTheLastFifteenLines) {
  std::string many;
  for (int i = 1; i <= 20; ++i) many += fmt::format("l{}\n", i);
  // Only one \r before the \n belongs to the line end, so "x\r\r\n" keeps the other. The byte \xff
  // can't occur in UTF-8 and turns into U+FFFD, which is EF BF BD. Of the 20 generated lines the
  // first 20 - 15 = 5 go, so l6 leads.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb\r\nc\r\n", "a\nb\nc"},
      {"a\nb", "a\nb"},
      {"", ""},
      {"x\r\r\n", "x\r"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
      {many, "l6\nl7\nl8\nl9\nl10\nl11\nl12\nl13\nl14\nl15\nl16\nl17\nl18\nl19\nl20"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(loaders::output_tail(in), want) << in;
}

// An empty loader name and "vanilla" both mean the game alone: its own id comes back, and an empty
// loader version is as good as none.
TEST_F(InstallLoader, PlainGameAndUnknownLoaders) {
  EXPECT_EQ(loaders::install_loader("", "1.20.1", Task("i"), std::nullopt), "1.20.1");
  EXPECT_EQ(loaders::install_loader("vanilla", "1.20.1", Task("i"), ""), "1.20.1");
  EXPECT_TRUE(stdfs::exists(meta() / "versions/1.20.1/1.20.1.json"));
  // Loader names are matched by exact case, so "Fabric" is unknown although "fabric" is a loader.
  EXPECT_EQ(error_text([] { loaders::install_loader("Fabric", "1.20.1", Task("i"), "0.16.9"); }),
            "Unknown loader Fabric");
  // The game version is ensured before the loader is looked at.
  EXPECT_EQ(error_text([] { loaders::install_loader("Fabric", "9.9", Task("i"), std::nullopt); }),
            "Version 9.9 doesn't exist");
}

// The profile's own id is returned and names both the folder and the file it is stored in.
TEST_F(InstallLoader, FabricAndQuiltProfilesBecomeVersionFiles) {
  const std::string profile =
      R"({"id":"fabric-loader-0.16.9-1.20.1","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",)"
      R"("libraries":[{"name":"net.fabricmc:fabric-loader:0.16.9","url":"https://maven.fabricmc.net/"}]})";
  fakes.server.serve("GET", "/v2/versions/loader/1.20.1/0.16.9/profile/json", {200, profile});
  EXPECT_EQ(loaders::install_loader("fabric", "1.20.1", Task("i"), "0.16.9"), "fabric-loader-0.16.9-1.20.1");
  // Compared as parsed JSON, so the layout of the written file is free while its content must
  // match the served profile.
  EXPECT_EQ(read_json(meta() / "versions/fabric-loader-0.16.9-1.20.1/fabric-loader-0.16.9-1.20.1.json"),
            parse_json(profile));

  // No loader version (or an empty one): the first stable one, else the first of the list.
  fakes.serve_quilt_list(
      "1.20.1", R"([{"loader":{"version":"0.27.0-beta.2"}},{"loader":{"version":"0.27.0-beta.1"}}])");
  // Both listed versions have a hyphen, so neither counts as stable and the head of the list is
  // taken. Only that version has a profile here, so choosing beta.1 would not give the expected
  // id.
  fakes.server.serve("GET", "/v3/versions/loader/1.20.1/0.27.0-beta.2/profile/json",
                     {200, R"({"id":"quilt-loader-0.27.0-beta.2-1.20.1","inheritsFrom":"1.20.1"})"});
  EXPECT_EQ(loaders::install_loader("quilt", "1.20.1", Task("i"), ""), "quilt-loader-0.27.0-beta.2-1.20.1");

  // With no version given there is nothing to choose from in an empty list, and the error names
  // the loader and the game.
  fakes.serve_fabric_list("1.20.1", "[]");
  EXPECT_EQ(error_text([] { loaders::install_loader("fabric", "1.20.1", Task("i"), std::nullopt); }),
            "fabric doesn't exist for 1.20.1");
}

// Covers a profile that is no object, one whose id is no string, one without an id, and one whose
// id would climb out of the versions folder. Each must be refused before anything is written.
TEST_F(InstallLoader, BadProfilesWriteNothing) {
  for (const char* body :
       {"[1]", R"({"id":5})", R"({"inheritsFrom":"1.20.1"})", R"({"id":"../../escape"})"}) {
    fakes.server.serve("GET", "/v2/versions/loader/1.20.1/0.16.9/profile/json", {200, body});
    auto err = error_text([] { loaders::install_loader("fabric", "1.20.1", Task("i"), "0.16.9"); });
    EXPECT_TRUE(err == "bad profile" || err.find("leaves its folder") != std::string::npos)
        << body << ": " << err;
  }
  // The one folder left is that of 1.20.1, which is installed before the profile is fetched.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(meta() / "versions"), stdfs::directory_iterator()), 1);
  // Starting from meta/versions, ../../escape would land directly in the data folder, so that is
  // where a stray folder would show.
  EXPECT_FALSE(stdfs::exists(data_dir() / "escape"));
}

// Follows one whole installation with a real Java process, then repeats the call to see what is
// reused.
TEST_F(InstallLoader, ModernForgeRunsTheCheckedInstallerWithTheGamesJava) {
  need_java();
  // need_java can only leave itself, so a skip or a failed compile has to stop the test here.
  if (IsSkipped() || HasFatalFailure()) return;
  RecordingEvents events;
  // The installed id is not the loader version: 1.20.1-47.2.0 is what is asked for, while the id
  // with "forge" in the middle comes from the installer.
  const std::string id = "1.20.1-forge-47.2.0";
  publish_installer("forge", "1.20.1-47.2.0", modern_installer(id, true, 2, false, 0));

  EXPECT_EQ(loaders::install_loader("forge", "1.20.1", Task("inst"), "1.20.1-47.2.0"), id);
  EXPECT_TRUE(stdfs::exists(meta() / "versions" / id / (id + ".json")));
  // No such file existed, so a minimal one had to be there for the installer; the NeoForge test
  // checks that an existing one is left alone.
  EXPECT_EQ(read_text(meta() / "launcher_profiles.json"), R"({"profiles":{}})");
  EXPECT_TRUE(stdfs::exists(meta() / "versions/1.20.1/1.20.1.jar"));  // the game's files came first
  // One start, under the runtime that 1.20.1 names in its majorVersion.
  EXPECT_EQ(java_runs(), "17\n");
  const auto installers = data_dir() / "cache/installers";
  // The installer class writes its arguments on the first line and its working folder on the
  // second. A process sees its working folder with links resolved, hence canonical on the expected
  // side.
  EXPECT_EQ(read_text(meta() / "installer-run.txt"),
            "--installClient " + meta().string() + "\n" + stdfs::canonical(installers).string() + "\n");
  EXPECT_TRUE(stdfs::exists(installers / "forge-1.20.1-47.2.0-installer.jar"));

  std::vector<std::string> labels;
  for (const auto& e : events.named("progress")) {
    // A step may report progress many times under one label, so neighbouring repeats are folded
    // into one.
    if (labels.empty() || labels.back() != e.payload["label"]) labels.push_back(e.payload["label"]);
  }
  EXPECT_EQ(labels.front(), "Downloading the forge installer");
  EXPECT_EQ(labels.back(), "Installing forge 1.20.1-47.2.0");

  // Installed already: the cached installer is checked again, but nothing is downloaded or run.
  fakes.server.clear_requests();
  EXPECT_EQ(loaders::install_loader("forge", "1.20.1", Task("inst"), "1.20.1-47.2.0"), id);
  EXPECT_EQ(java_runs(), "17\n");
  // The counts cover the second call only, since the requests were cleared before it. The jar is
  // not fetched again, but its checksum is, and the cached bytes are compared with it.
  EXPECT_EQ(fakes.server.count(installer_path("forge", "1.20.1-47.2.0")), 0u);
  EXPECT_EQ(fakes.server.count(installer_path("forge", "1.20.1-47.2.0") + ".sha1"), 1u);
}

// An installation fails when the exit code is not zero and also when the version file is missing
// after exit 0. The message then carries the end of the installer's standard output; its line on
// standard error is not part of it.
TEST_F(InstallLoader, NeoForgeFailuresShowTheInstallersOutput) {
  need_java();
  if (IsSkipped() || HasFatalFailure()) return;
  // Stands for a launcher profile the user already has; it must come through the failed runs
  // unchanged.
  write_text(meta() / "launcher_profiles.json", R"({"profiles":{"mine":{}}})");
  const struct {
    const char* version;
    bool write;
    int lines;
    bool crlf;
    int exit_code;
    const char* tail;
  } cases[] = {
      {"21.1.1", false, 3, true, 0, "line 1\nline 2\nline 3"},  // exit 0 but no version file
      {"21.1.2", false, 17, false, 1,
       "line 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\nline 12\nline 13\nline "
       "14\nline "
       "15\nline 16\nline 17"},
  };
  for (const auto& c : cases) {
    publish_installer(
        "neoforge", c.version,
        modern_installer(std::string("neoforge-") + c.version, c.write, c.lines, c.crlf, c.exit_code));
    EXPECT_EQ(error_text([&] { loaders::install_loader("neoforge", "1.20.1", Task("i"), c.version); }),
              std::string("Installing neoforge failed:\n") + c.tail);
  }
  EXPECT_EQ(read_text(meta() / "launcher_profiles.json"), R"({"profiles":{"mine":{}}})");

  // Czech, and a fractional Java version falls back to Java 8.
  auto s = current_settings();
  s.language = "cs";
  store_settings(s);
  publish_installer("neoforge", "20.4.1", modern_installer("neoforge-20.4.1", false, 1, false, 2));
  // The game is 1.16.5 here, the one that gives 17.0 as its Java version.
  EXPECT_EQ(error_text([] { loaders::install_loader("neoforge", "1.16.5", Task("i"), "20.4.1"); }),
            "Instalace neoforge selhala:\nline 1");
  // The two table cases ran under 17 for game 1.20.1; the last run, for 1.16.5, used 8.
  EXPECT_EQ(java_runs(), "17\n17\n8\n");
}

// Goes through the three ways the check can end, on one version and one cache path: no checksum, a
// checksum that doesn't match, and a stale cached file that is replaced by a good one.
TEST_F(InstallLoader, InstallersAreRunOnlyWhenTheyMatchTheirPublishedChecksum) {
  need_java();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string v = "1.20.1-47.3.0";
  const std::string jar = modern_installer("1.20.1-forge-47.3.0", true, 0, false, 0);
  const auto cached = data_dir() / "cache/installers/forge-1.20.1-47.3.0-installer.jar";

  // No checksum beside the installer: refused before it is even downloaded.
  fakes.server.serve("GET", installer_path("forge", v), {200, jar});
  fakes.server.serve("GET", installer_path("forge", v) + ".sha1", {404, "Not Found"});
  // The error joins the reason with the failed request and its status, so the address that gave no
  // checksum can be read from it.
  EXPECT_EQ(error_text([&] { loaders::install_loader("forge", "1.20.1", Task("i"), v); }),
            "The forge installer has no published checksum; it was not run: GET " + fakes.server.url() +
                installer_path("forge", v) + ".sha1 -> 404 Not Found");
  // The checksum is asked for first, so without one the jar itself is never requested.
  EXPECT_EQ(fakes.server.count(installer_path("forge", v)), 0u);

  // A body that differs from the checksum is not kept and not run.
  publish_installer("forge", v, jar, std::string(40, '0'));
  auto err = error_text([&] { loaders::install_loader("forge", "1.20.1", Task("i"), v); });
  EXPECT_TRUE(err.find("sha1 mismatch") != std::string::npos) << err;
  EXPECT_FALSE(stdfs::exists(cached));
  // Still empty after both refusals: neither of them got as far as starting Java.
  EXPECT_EQ(java_runs(), "");

  // A cached installer that fails the check (a captive portal's page, say) is fetched again.
  write_text(cached, "<html>sign in to the hotel wifi</html>");
  publish_installer("forge", v, jar);
  EXPECT_EQ(loaders::install_loader("forge", "1.20.1", Task("i"), v), "1.20.1-forge-47.3.0");
  EXPECT_EQ(read_text(cached), jar);
  // Exactly one start in the whole test, and it is the one after the match.
  EXPECT_EQ(java_runs(), "17\n");
}

// The published checksum is that of these bytes, so the check passes and the error comes from
// opening the archive. No Java is needed to get there, which is why need_java isn't called.
TEST_F(InstallLoader, AnInstallerThatIsNoJarSaysSo) {
  publish_installer("forge", "1.20.1-47.1.0", "definitely not a zip file");
  auto err = error_text([] { loaders::install_loader("forge", "1.20.1", Task("i"), "1.20.1-47.1.0"); });
  EXPECT_TRUE(err.starts_with("the installer isn't a valid jar: ")) << err;
}

// Old Forge jars carry an install_profile.json, and the launcher does the installation itself:
// versionInfo becomes the version file and the bundled jar is copied into the libraries.
TEST_F(InstallLoader, LegacyForgeIsInstalledWithoutJava) {
  const std::string universal = "forge universal jar bytes";
  Json profile = {{"install",
                   {{"profileName", "Forge"},
                    {"target", "1.7.10-Forge10.13.4.1614-1.7.10"},
                    {"path", "net.minecraftforge:forge:1.7.10-10.13.4.1614-1.7.10"},
                    {"filePath", "forge-1.7.10-10.13.4.1614-1.7.10-universal.jar"}}},
                  {"versionInfo",
                   {{"id", "1.7.10-Forge10.13.4.1614-1.7.10"},
                    {"mainClass", "net.minecraft.launchwrapper.Launch"},
                    {"libraries", Json::array()}}}};
  const std::string v = "1.7.10-10.13.4.1614-1.7.10";
  publish_installer("forge", v,
                    make_zip({{"install_profile.json", profile.dump()},
                              {"forge-1.7.10-10.13.4.1614-1.7.10-universal.jar", universal}}));
  EXPECT_EQ(loaders::install_loader("forge", "1.7.10", Task("i"), v), "1.7.10-Forge10.13.4.1614-1.7.10");
  // The coordinate group:name:version turns into group folders, name, version, and then
  // name-version.jar, so the "-universal" of the entry name is gone.
  const auto lib =
      meta() /
      "libraries/net/minecraftforge/forge/1.7.10-10.13.4.1614-1.7.10/forge-1.7.10-10.13.4.1614-1.7.10.jar";
  EXPECT_EQ(read_text(lib), universal);
  const Json written =
      read_json(meta() / "versions/1.7.10-Forge10.13.4.1614-1.7.10/1.7.10-Forge10.13.4.1614-1.7.10.json");
  // versionInfo names neither a parent nor a jar, so both are filled in with the game version.
  EXPECT_EQ(written["inheritsFrom"], "1.7.10");
  EXPECT_EQ(written["jar"], "1.7.10");
  EXPECT_EQ(java_runs(), "");

  // A parent already named is kept; an existing library is not touched.
  write_text(lib, "already here");
  profile["versionInfo"]["inheritsFrom"] = "1.7.2";
  const std::string v2 = "1.7.10-10.13.4.1558-1.7.10";
  profile["versionInfo"]["id"] = "1.7.10-Forge-older";
  // The profile still points to the same library, but this jar holds no universal entry. The
  // installation can only succeed because the library is already in place.
  publish_installer("forge", v2, make_zip({{"install_profile.json", profile.dump()}}));
  EXPECT_EQ(loaders::install_loader("forge", "1.7.10", Task("i"), v2), "1.7.10-Forge-older");
  EXPECT_EQ(read_json(meta() / "versions/1.7.10-Forge-older/1.7.10-Forge-older.json")["inheritsFrom"],
            "1.7.2");
  EXPECT_EQ(read_text(lib), "already here");
}

TEST_F(InstallLoader, LegacyProfileErrors) {
  // The smallest profile with the four fields the cases are about; each broken variant is made
  // from a copy of it.
  const Json good = {{"install", {{"path", "net.minecraftforge:forge:1.0"}, {"filePath", "f.jar"}}},
                     {"versionInfo", {{"id", "legacy"}}}};
  auto without = [&](const char* outer, const char* inner) {
    Json p = good;
    p[outer].erase(inner);
    return p;
  };
  Json escaping = good;
  // Three parts, as in a normal coordinate, but each is "..", so the library path built from it
  // would climb out of the libraries folder.
  escaping["install"]["path"] = "..:..:..";
  const struct {
    std::map<std::string, std::string> entries;
    // Looked for inside the error text, not compared with the whole of it, so surrounding words
    // may differ.
    const char* want;
  } cases[] = {
      {{{"README", "x"}}, "Unknown Forge installer (install_profile.json is missing)"},
      {{{"install_profile.json", without("versionInfo", "id").dump()}}, "install_profile bez id"},
      {{{"install_profile.json", without("install", "path").dump()}}, "install_profile bez cesty k Forge"},
      {{{"install_profile.json", without("install", "filePath").dump()}},
       "install_profile bez souboru Forge"},
      {{{"install_profile.json", escaping.dump()}}, "leaves its folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a version of its own, 1.7.10-0.0.0 and upwards, so no case meets an installer
    // cached by the one before.
    const std::string v = "1.7.10-0.0." + std::to_string(n++);
    publish_installer("forge", v, make_zip(c.entries));
    auto err = error_text([&] { loaders::install_loader("forge", "1.7.10", Task("i"), v); });
    EXPECT_TRUE(err.find(c.want) != std::string::npos) << c.want << " vs " << err;
  }
}

// With no loader version given, 1.8.9 ignores the recommendation and takes the head of the list,
// while 1.7.10 follows it.
TEST_F(InstallLoader, Forge189TakesTheFirstListedVersion) {
  // Recommends 11.15.1.1722, although build 2318 is the one expected below.
  fakes.serve_forge_lists(R"({"promos":{"1.8.9-recommended":"11.15.1.1722"}})");
  const std::string first = "1.8.9-11.15.1.2318-1.8.9";  // newest, not recommended
  Json profile = {{"install", {{"path", "net.minecraftforge:forge:" + first}, {"filePath", "u.jar"}}},
                  {"versionInfo", {{"id", "1.8.9-forge1.8.9-11.15.1.2318-1.8.9"}}}};
  publish_installer("forge", first, make_zip({{"install_profile.json", profile.dump()}, {"u.jar", "u"}}));
  EXPECT_EQ(loaders::install_loader("forge", "1.8.9", Task("i"), std::nullopt),
            "1.8.9-forge1.8.9-11.15.1.2318-1.8.9");

  // Any other game version takes the recommended one.
  fakes.server.serve("GET", "/net/minecraftforge/forge/promotions_slim.json",
                     {200, R"({"promos":{"1.7.10-recommended":"10.13.4.1558"}})"});
  // An id that appears nowhere else, so getting it back proves that the recommended build 1558 was
  // installed and not the newer 1614 from the same list.
  profile["versionInfo"]["id"] = "chosen";
  publish_installer("forge", "1.7.10-10.13.4.1558-1.7.10",
                    make_zip({{"install_profile.json", profile.dump()}, {"u.jar", "u"}}));
  EXPECT_EQ(loaders::install_loader("forge", "1.7.10", Task("i"), std::nullopt), "chosen");
}

// A data folder may be set relative to the launcher's working folder, but the installer process
// runs somewhere else, where the same text would mean another place.
TEST_F(InstallLoader, ARelativeDataFolderStillReachesTheInstaller) {
  need_java();
  if (IsSkipped() || HasFatalFailure()) return;
  // Taken before dataDir changes, because meta() gives a relative path afterwards.
  const stdfs::path absolute_meta = meta();
  auto s = current_settings();
  s.dataDir = stdfs::relative(data_dir(), stdfs::current_path()).string();
  ASSERT_TRUE(stdfs::path(s.dataDir).is_relative());
  store_settings(s);

  const std::string id = "1.20.1-forge-47.2.1";
  publish_installer("forge", "1.20.1-47.2.1", modern_installer(id, true, 0, false, 0));
  EXPECT_EQ(loaders::install_loader("forge", "1.20.1", Task("inst"), "1.20.1-47.2.1"), id);
  // The installer runs in its own folder, so it is handed the folder it installs into whole.
  const std::string run = read_text(absolute_meta / "installer-run.txt");
  const std::string prefix = "--installClient ";
  ASSERT_TRUE(run.starts_with(prefix)) << run;
  // The first line is the option, a space and the folder. Cutting the 16 characters of the prefix
  // and stopping at the line break leaves the folder alone, even if it contains spaces.
  const stdfs::path given = run.substr(prefix.size(), run.find('\n') - prefix.size());
  EXPECT_TRUE(given.is_absolute()) << given;
  // Compares the folders themselves and not their spelling, since an absolute path made from a
  // relative one may still contain "..".
  EXPECT_TRUE(stdfs::equivalent(given, absolute_meta)) << given;
  EXPECT_TRUE(stdfs::exists(absolute_meta / "versions" / id / (id + ".json")));
}
