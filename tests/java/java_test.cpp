/*
 * Exercises choosing, finding, unpacking and installing a Java runtime, using small archives made
 * in memory and a local HTTP server. The first tests take one function at a time: reading the
 * version, mapping it to a runtime, looking for bin/java, and extracting archives, including ones
 * whose entries or links lead out of the target. The EnsureJava tests then run the whole path:
 * metadata with checksum and size, a redirect to the archive, the download, the check, and
 * unpacking into java/21 or its like. A test has to publish or serve a version before it asks for
 * it, unless the runtime is already on disk. Messages are in Czech until use_english() is called.
 */
#include "java/java.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/error.hpp"
#include "platform/hash.hpp"
#include "settings/settings.hpp"
#include "support/fake_server.hpp"
#include "support/fsync_spy.hpp"
#include "support/test_support.hpp"
#include "tar_maker.hpp"

namespace stdfs = std::filesystem;
using namespace cv;
using namespace cv::test;

namespace {

// Stands in for the java binary; tests compare the unpacked file with this text, so it has to come
// through extraction byte for byte.
const std::string kJavaScript = "#!/bin/sh\necho fake java\n";

// Requests are counted on this path: 1 means a single download, 0 means the install stopped before
// asking for the archive.
std::string binary_path(uint32_t m) {
  return fmt::format("/v3/binary/latest/{}/ga/linux/x64/jre/hotspot/normal/eclipse", m);
}
std::string assets_path(uint32_t m) { return fmt::format("/v3/assets/latest/{}/hotspot", m); }

// The asset record of the Adoptium API, in its real shape.
Json asset_record(uint32_t m, const std::string& checksum, const std::string& link, size_t size) {
  // One record in a one-element array. Only the version, checksum, link and size vary; an empty
  // array instead is the case of a runtime without a published checksum.
  return Json::array(
      {{{"binary",
         {{"architecture", "x64"},
          {"download_count", 1234},
          {"heap_size", "normal"},
          {"image_type", "jre"},
          {"jvm_impl", "hotspot"},
          {"os", "linux"},
          {"package",
           {{"checksum", checksum},
            {"checksum_link", link + ".sha256.txt"},
            {"download_count", 1234},
            {"link", link},
            {"metadata_link", link + ".json"},
            {"name", "OpenJDK" + std::to_string(m) + "U-jre_x64_linux_hotspot.tar.gz"},
            {"signature_link", link + ".sig"},
            {"size", size}}},
          {"project", "jdk"},
          {"scm_ref", "jdk-" + std::to_string(m) + "+1_adopt"},
          {"updated_at", "2025-01-21T10:00:00Z"}}},
        {"release_name", "jdk-" + std::to_string(m) + "+1"},
        {"vendor", "eclipse"},
        {"version", {{"major", m}, {"minor", 0}, {"security", 1}, {"semver", std::to_string(m) + ".0.1"}}}}});
}

// Sends Adoptium requests to a local server. publish() sets up the three answers an install walks
// through: the metadata, the redirect and the archive itself.
class FakeAdoptium {
 public:
  FakeAdoptium() : override_("ADOPTIUM", server.url()) {}

  // Serves `archive` for major version `m` through a redirect, as the real service does.
  void publish(uint32_t m, const std::string& archive, bool chunked = false, std::string checksum = "") {
    // An empty argument means the true hash of the archive. A test that wants a mismatch passes
    // its own value, which is published unchanged.
    if (checksum.empty()) checksum = hash::sha256_hex(archive);
    const std::string file = "/files/jre" + std::to_string(m) + ".tar.gz";
    server.serve("GET", assets_path(m),
                 {200, asset_record(m, checksum, server.url() + file, archive.size()).dump()});
    FakeResponse redirect{302, ""};
    // The target is on the same server but under another path, so a count on binary_path() does
    // not include the request that follows the redirect.
    redirect.headers = {{"Location", server.url() + file}};
    server.serve("GET", binary_path(m), redirect);
    FakeResponse body{200, archive, "application/x-gzip"};
    // A chunked HTTP body carries no length up front, so the client can't know the total while it
    // reads.
    body.chunked = chunked;
    body.piece = 1000;
    server.serve("GET", file, body);
  }

  // Public so that tests can replace one answer after publish(), for example with a 404, and count
  // requests.
  FakeServer server;

 private:
  // Declared after the server on purpose: members are built in order, so server.url() is ready
  // when this one is constructed, and it is destroyed before the server goes away.
  EndpointOverride override_;
};

// Call this before the action whose text is compared; the labels and most error texts follow the
// stored language.
void use_english() {
  auto s = current_settings();
  s.language = "en";
  store_settings(s);
}

// The top folder is joined by plain concatenation, so it needs its trailing slash. The hard link
// comes after the release file it names, because a tar hard link refers to an entry already
// unpacked.
std::string good_runtime(const std::string& top = "jdk-21.0.1+1-jre/") {
  return make_tar_gz({tar_dir(top), tar_dir(top + "bin"), tar_file(top + "bin/java", kJavaScript, 0755),
                      tar_file(top + "release", "JAVA_VERSION=\"21\"\n"), tar_dir(top + "lib"),
                      tar_symlink(top + "lib/current", "../release"),
                      tar_hardlink(top + "lib/release-copy", top + "release")});
}

// What a failed or finished install left in cache/: nothing, whatever happened.
std::vector<std::string> cache_names() {
  std::vector<std::string> out;
  // With an error code, a missing cache folder gives an empty list instead of an exception. The
  // order of names is unspecified, so callers compare with at most one name.
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(data_dir() / "cache", ec))
    out.push_back(e.path().filename().string());
  return out;
}

}  // namespace

// Whatever is not a non-negative integer falls back to 8: a missing field, -1, the string "17", a
// document that is no object, and also 17.0, which JSON parsing stores as a floating-point number.
TEST(JavaMajorVersion, ReadsOnlyNonNegativeIntegers) {
  const struct {
    const char* doc;
    uint32_t want;
  } cases[] = {
      {R"({"id":"1.7.10"})", 8},
      {R"({"javaVersion":{"component":"java-runtime-alpha","majorVersion":16}})", 16},
      {R"({"javaVersion":{"majorVersion":21}})", 21},
      {R"({"javaVersion":{"majorVersion":-1}})", 8},
      {R"({"javaVersion":{"majorVersion":17.0}})", 8},
      {R"({"javaVersion":{"majorVersion":"17"}})", 8},
      {R"({"javaVersion":17})", 8},
      {R"([1,2])", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(java::java_major_version(parse_json(c.doc)), c.want) << c.doc;
}

// The cases sit at the edges of each range: 8 still gives 8, 9 is raised to 17, 17 stays, and from
// 18 on the requested version is kept.
TEST(JavaRuntimeMajor, MapsRequestsToProvidedRuntimes) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 8},   {1, 8},   {8, 8},   {9, 17},
                                                 {16, 17}, {17, 17}, {18, 18}, {25, 25}};
  for (auto [req, want] : cases) EXPECT_EQ(java::runtime_major_for(req), want) << req;
}

// The search depth is exact: top/jdk-17/bin/java is one folder down and found, deep/a/b/bin/java
// is two down and not. A missing folder is an empty result, not an error.
TEST(FindJavaBinary, LooksInTheFolderAndOneLevelBelow) {
  TempDir t;
  EXPECT_FALSE(java::find_java_binary(t / "missing"));

  write_text(t / "flat/bin/java", "x");
  EXPECT_EQ(java::find_java_binary(t / "flat"), t / "flat/bin/java");

  write_text(t / "top/jdk-17/bin/java", "x");
  EXPECT_EQ(java::find_java_binary(t / "top"), t / "top/jdk-17/bin/java");

  write_text(t / "deep/a/b/bin/java", "x");
  EXPECT_FALSE(java::find_java_binary(t / "deep"));
}

TEST(ExtractJavaArchive, KeepsTopFolderLinksAndPermissions) {
  TempDir t;
  write_text(t / "rt.tar.gz", good_runtime());
  java::extract_java_archive(t / "rt.tar.gz", t / "out");

  const auto java = t / "out/jdk-21.0.1+1-jre/bin/java";
  struct stat st {};
  ASSERT_EQ(::stat(java.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(read_text(java), kJavaScript);
  EXPECT_TRUE(stdfs::is_symlink(t / "out/jdk-21.0.1+1-jre/lib/current"));
  // Reading through the link proves its relative text was kept: from lib/, ../release is the
  // release file in the top folder.
  EXPECT_EQ(read_text(t / "out/jdk-21.0.1+1-jre/lib/current"), "JAVA_VERSION=\"21\"\n");
  // A count of 2 means both names share one file; a plain copy would leave the count at 1.
  EXPECT_EQ(stdfs::hard_link_count(t / "out/jdk-21.0.1+1-jre/lib/release-copy"), 2u);

  // A flat archive lands directly in the target; a second unpack replaces files.
  write_text(t / "flat.tar.gz",
             make_tar_gz({tar_file("bin/java", "v1", 0755), tar_file("bin/java", "v2", 0700)}));
  // This archive names bin/java twice, so the later entry has to replace the earlier one. The
  // target still holds the tree of the first archive, which must not get in the way.
  java::extract_java_archive(t / "flat.tar.gz", t / "out");
  EXPECT_EQ(read_text(t / "out/bin/java"), "v2");
}

TEST(ExtractJavaArchive, RefusesEntriesThatLeaveTheTarget) {
  const struct {
    const char* what;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"dot-dot name", {tar_file("../escaped", "x")}},
      {"nested dot-dot", {tar_dir("jre/"), tar_file("jre/../../escaped", "x")}},
      {"absolute name", {tar_file("/tmp/cv-escaped-abs", "x")}},
      {"symlink out", {tar_symlink("jre", "../")}},
      {"absolute symlink", {tar_symlink("etc", "/etc")}},
      {"hard link out", {tar_hardlink("jre/passwd", "../outside")}},
      {"absolute hard link", {tar_hardlink("jre/passwd", "/etc/passwd")}},
  };
  // The target lies one folder down, in box, so that a climbing name lands inside the temporary
  // folder where it can be seen: both ../escaped and jre/../../escaped would become box/escaped.
  for (const auto& c : cases) {
    TempDir t;
    write_text(t / "outside", "keep");
    write_text(t / "a.tar.gz", make_tar_gz(c.entries));
    auto err = error_text([&] { java::extract_java_archive(t / "a.tar.gz", t / "box/target"); });
    EXPECT_TRUE(err.starts_with("extract java: ")) << c.what << ": " << err;
    EXPECT_FALSE(stdfs::exists(t / "box/escaped")) << c.what;
    EXPECT_EQ(read_text(t / "outside"), "keep") << c.what;
  }
  // Checked once after the loop, because an absolute name does not depend on the temporary folder
  // of a case.
  EXPECT_FALSE(stdfs::exists("/tmp/cv-escaped-abs"));
}

// Links whose text stays inside but whose real path leaves it.
TEST(ExtractJavaArchive, JudgesLinksByWhereTheyReallyLead) {
  const struct {
    const char* what;
    std::vector<TarEntry> entries;
    // Path below the target where the refused link would have been made.
    const char* link;
  } cases[] = {
      // d/sub is d itself, so sub/.. is the target and ../y its parent's y.
      {"dot-dot through a link", {tar_symlink("d/sub", "."), tar_symlink("d/l", "sub/../../y")}, "d/l"},
      // The same, the link's text written before the link it climbs through exists.
      {"dot-dot through a later link", {tar_symlink("d/l", "sub/../../y"), tar_symlink("d/sub", ".")}, "d/l"},
      // The hard link moves a link's text from a/b to the top, where ../../x leads out.
      {"hard link to a symbolic link", {tar_symlink("a/b/l", "../../x"), tar_hardlink("h", "a/b/l")}, "h"},
  };
  for (const auto& c : cases) {
    TempDir t;
    // These two files are what the links would reach. From d, sub/../../y reads as y in the
    // target, but sub is d itself, so it climbs to box/y. The text ../../x is harmless in a/b, yet
    // from the top of the target it leads to this x.
    write_text(t / "x", "secret");
    write_text(t / "box/y", "secret");
    write_text(t / "a.tar.gz", make_tar_gz(c.entries));
    const auto target = t / "box/target";
    auto err = error_text([&] { java::extract_java_archive(t / "a.tar.gz", target); });
    EXPECT_TRUE(err.starts_with("extract java: entry ")) << c.what << ": " << err;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link left behind is noticed even if it
    // dangles; the error code keeps a missing parent folder from throwing.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target / c.link, ec))) << c.what;
  }

  // ".." after a real folder, and links that only descend, stay as they are.
  TempDir t;
  write_text(
      t / "a.tar.gz",
      make_tar_gz({tar_file("jre/lib/x", "1"), tar_symlink("jre/bin/up", "../lib/../lib/x"),
                   tar_symlink("jre/lib/self", "."), tar_symlink("jre/bin/down", "../lib/self/self/x")}));
  java::extract_java_archive(t / "a.tar.gz", t / "out");
  // From jre/bin, ../lib/../lib/x comes back to jre/lib/x. Refusing each ".." in a link would
  // break such archives.
  EXPECT_EQ(read_text(t / "out/jre/bin/up"), "1");
  // self points to its own folder, so ../lib/self/self/x is again jre/lib/x.
  EXPECT_EQ(read_text(t / "out/jre/bin/down"), "1");
}

TEST(ExtractJavaArchive, DoesNotWriteThroughALinkAlreadyInTheTarget) {
  TempDir t;
  stdfs::create_directories(t / "target");
  stdfs::create_directories(t / "elsewhere");
  // The entry name jre/bin/java is harmless in itself; it is this link on disk that would carry
  // the write into elsewhere. A check of names alone would let it pass.
  stdfs::create_directory_symlink(t / "elsewhere", t / "target/jre");
  write_text(t / "a.tar.gz", make_tar_gz({tar_file("jre/bin/java", "x", 0755)}));
  auto err = error_text([&] { java::extract_java_archive(t / "a.tar.gz", t / "target"); });
  EXPECT_EQ(err, "extract java: entry jre/bin/java passes through a link");
  // Not even the bin folder may appear, so the refusal has to come before parent folders are
  // created.
  EXPECT_FALSE(stdfs::exists(t / "elsewhere/bin"));
}

TEST(ExtractJavaArchive, ReportsFileAndReaderErrors) {
  TempDir t;
  // Error 2 is ENOENT: a missing archive keeps the system's own reason in the message, while a
  // file that exists but is no gzip fails later, in the reader.
  EXPECT_TRUE(error_text([&] {
                java::extract_java_archive(t / "none.tar.gz", t / "o");
              }).find("(os error 2)") != std::string::npos);
  write_text(t / "junk.tar.gz", "this is not gzip");
  EXPECT_TRUE(error_text([&] {
                java::extract_java_archive(t / "junk.tar.gz", t / "o");
              }).starts_with("extract java: "));
}

// GoogleTest builds a new fixture for each test, so request counts start from zero and nothing
// published in one test reaches the next.
class EnsureJava : public ::testing::Test {
 protected:
  IsolatedHome home;
  FakeAdoptium fake;
};

TEST_F(EnsureJava, DownloadsVerifiesAndUnpacksARuntime) {
  // Has to exist before the install starts, or the first progress message would be missed.
  RecordingEvents events;
  use_english();
  const std::string archive = good_runtime();
  fake.publish(21, archive);

  auto java = java::ensure_java(Task("inst"), 21);
  EXPECT_EQ(java, data_dir() / "java/21/jdk-21.0.1+1-jre/bin/java");
  EXPECT_EQ(read_text(java), kJavaScript);
  EXPECT_FALSE(stdfs::exists(data_dir() / "cache/java-21.tar.gz"));
  EXPECT_FALSE(stdfs::exists(data_dir() / "java/.21.unpacking"));

  auto progress = events.named("progress");
  // At least three messages: the opening one, one or more for downloaded pieces, and the one for
  // unpacking. The first and last have a total of 1, so the loop over totals below leaves both
  // out.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().payload.dump(),
            R"({"task":"inst","label":"Downloading Java 21","done":0,"total":1})");
  EXPECT_EQ(progress.back().payload.dump(),
            R"({"task":"inst","label":"Unpacking Java 21","done":0,"total":1})");
  // The last but one message is the final piece, just before unpacking; its done value must have
  // reached the full archive size.
  const auto& last_piece = progress[progress.size() - 2].payload;
  EXPECT_EQ(last_piece["label"], "Downloading Java 21");
  EXPECT_EQ(last_piece["done"], archive.size());
  // The announced length is the total of every piece's message.
  for (size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_EQ(progress[i].payload["total"], archive.size());
  EXPECT_EQ(fake.server.count(binary_path(21)), 1u);
}

// A power cut after the install keeps a whole runtime or none: it reaches the disk before its rename,
// and the rename before the install ends.
TEST_F(EnsureJava, TheUnpackedRuntimeIsSyncedBeforeItIsRenamedIntoPlace) {
  fake.publish(21, good_runtime());
  const stdfs::path dir = data_dir() / "java" / "21";
  // Created before the install so that it is watching when the syncs happen.
  const FsyncSpy spy(dir);
  java::ensure_java(Task("inst"), 21);
  EXPECT_TRUE(spy.tree_synced(dir));
  // A rename changes the parent folder, not the renamed one, so on Linux it is sure to survive a
  // power cut only after the parent is synced as well.
  EXPECT_TRUE(spy.synced(dir.parent_path(), true)) << "the folder holding the rename is synced after it";
}

TEST_F(EnsureJava, WithoutAnnouncedLengthEveryPieceIsComplete) {
  RecordingEvents events;
  fake.publish(17, good_runtime("jdk-17/"), /*chunked=*/true);
  java::ensure_java(Task("t"), 16);  // 16 runs on 17
  size_t pieces = 0;
  for (const auto& e : events.named("progress")) {
    // Keeps the messages of downloaded pieces: the opening one has done at 0 and the unpacking one
    // has another label. The label is Czech because this test leaves the language alone.
    if (e.payload["label"] != "Stahuji Javu 17" || e.payload["done"] == 0) continue;
    ++pieces;
    EXPECT_EQ(e.payload["done"], e.payload["total"]);
  }
  // Without this the test would pass if no message matched the filter and the loop compared
  // nothing.
  EXPECT_GT(pieces, 0u);
}

TEST_F(EnsureJava, PresentRuntimeNeedsNoRequestAndNoEvent) {
  RecordingEvents events;
  // Requests 1 and 8 both map to runtime 8, so both have to find the same file. Its content is
  // just "x": being there is enough.
  for (uint32_t req : {1u, 8u}) {
    write_text(data_dir() / "java/8/bin/java", "x");
    EXPECT_EQ(java::ensure_java(Task("t"), req), data_dir() / "java/8/bin/java");
  }
  EXPECT_EQ(fake.server.total_requests(), 0u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(EnsureJava, ServiceFailuresGiveTheirTexts) {
  fake.server.serve("GET", assets_path(21), {404, R"({"errorMessage":"No releases match the request"})"});
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 21); }),
            "Java 21 se nepodařilo stáhnout (404 Not Found)");
  use_english();
  // The same failure again in English; the first failure must not be remembered in a way that
  // changes the second.
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 21); }),
            "Couldn't download Java 21 (404 Not Found)");

  // Here the metadata is good and only the archive request fails. Serving the path again after
  // publish() replaces the redirect.
  fake.publish(25, good_runtime());
  fake.server.serve("GET", binary_path(25), {404, "not found"});
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 25); }),
            "Couldn't download Java 25 (404 Not Found)");
}

TEST_F(EnsureJava, RefusesARuntimeWithoutOrAgainstItsChecksum) {
  use_english();
  // No usable checksum: nothing is downloaded at all.
  fake.server.serve("GET", assets_path(21), {200, "[]"});
  // An empty array is valid JSON without a record, so this is the missing checksum case and not a
  // parse error.
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 21); }),
            "The download of Java 21 has no published checksum; it was not installed");
  EXPECT_EQ(fake.server.count(binary_path(21)), 0u);

  // A body that differs from the published checksum is never unpacked.
  fake.publish(21, good_runtime(), false, std::string(64, 'a'));
  // 64 hex digits have the form of a SHA-256, so the value is accepted as a checksum and fails at
  // the comparison, after the download.
  auto err = error_text([] { java::ensure_java(Task("t"), 21); });
  EXPECT_TRUE(err.starts_with(
      "The download of Java 21 doesn't match its checksum; it was not installed: sha256 mismatch"))
      << err;
  EXPECT_FALSE(stdfs::exists(data_dir() / "java/21"));
  EXPECT_TRUE(cache_names().empty());
}

// The archive is intact and matches its checksum; it merely holds no bin/java. Unlike a failed
// unpack, this leaves the files in java/21.
TEST_F(EnsureJava, ArchiveWithoutJavaKeepsItsFilesAndDropsTheArchive) {
  use_english();
  fake.publish(21, make_tar_gz({tar_dir("jre/"), tar_file("jre/README", "no java here")}));
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 21); }), "Java 21 wasn't found after unpacking");
  EXPECT_FALSE(stdfs::exists(data_dir() / "cache/java-21.tar.gz"));
  EXPECT_EQ(read_text(data_dir() / "java/21/jre/README"), "no java here");
}

TEST_F(EnsureJava, FailedUnpackLeavesNoHalfRuntime) {
  // bin/java comes first, then an entry that is refused: nothing may look installed afterwards.
  fake.publish(21, make_tar_gz({tar_file("jre/bin/java", kJavaScript, 0755), tar_file("../escape", "x")}));
  auto err = error_text([] { java::ensure_java(Task("t"), 21); });
  // The language is not set here: this prefix is the same in Czech and in English.
  EXPECT_TRUE(err.starts_with("extract java: ")) << err;
  EXPECT_FALSE(stdfs::exists(data_dir() / "java/21"));
  EXPECT_FALSE(stdfs::exists(data_dir() / "java/.21.unpacking"));
  EXPECT_TRUE(cache_names().empty());  // the failed download is not kept

  fake.publish(21, good_runtime());
  // The retry must succeed, which shows that the failed attempt left nothing that blocks or fakes
  // an install.
  EXPECT_EQ(java::ensure_java(Task("t"), 21), data_dir() / "java/21/jdk-21.0.1+1-jre/bin/java");
}

TEST_F(EnsureJava, TheArchiveIsANewFileOfItsOwnBoundedByThePublishedSize) {
  use_english();
  // A link planted where the archive used to be written is neither followed nor replaced.
  TempDir outside;
  write_text(outside / "victim", "precious");
  stdfs::create_directories(data_dir() / "cache");
  // Writing to this fixed name would follow the link and overwrite victim, so the download needs a
  // name of its own.
  stdfs::create_symlink(outside / "victim", data_dir() / "cache/java-21.tar.gz");
  fake.publish(21, good_runtime());
  EXPECT_EQ(java::ensure_java(Task("t"), 21), data_dir() / "java/21/jdk-21.0.1+1-jre/bin/java");
  EXPECT_EQ(read_text(outside / "victim"), "precious");
  // The planted link is still there and the download's own file is gone.
  EXPECT_EQ(cache_names(), std::vector<std::string>{"java-21.tar.gz"});

  // A body longer than the size the service publishes is cut, not taken in whole.
  const std::string archive = good_runtime("jdk-17/");
  fake.publish(17, archive, /*chunked=*/true);
  // Replaces the metadata from publish(): the checksum is right and the size one byte short, so
  // only the size limit can fail. As the body is chunked, no length header gives it away and the
  // limit has to act while reading.
  fake.server.serve("GET", assets_path(17),
                    {200, asset_record(17, hash::sha256_hex(archive),
                                       fake.server.url() + "/files/jre17.tar.gz", archive.size() - 1)
                              .dump()});
  EXPECT_EQ(error_text([] { java::ensure_java(Task("t"), 17); }),
            "the archive is larger than the published " + std::to_string(archive.size() - 1) + " bytes");
  EXPECT_FALSE(stdfs::exists(data_dir() / "java/17"));
  EXPECT_EQ(cache_names(), std::vector<std::string>{"java-21.tar.gz"});  // the planted link alone
}

TEST_F(EnsureJava, TwoCallsForOneVersionDownloadOnce) {
  fake.publish(21, good_runtime());
  // Each thread writes its own slot, and both are read after the joins, so no lock is needed.
  stdfs::path got[2];
  std::thread a([&] { got[0] = java::ensure_java(Task("a"), 21); });
  std::thread b([&] { got[1] = java::ensure_java(Task("b"), 21); });
  a.join();
  b.join();
  EXPECT_EQ(got[0], data_dir() / "java/21/jdk-21.0.1+1-jre/bin/java");
  EXPECT_EQ(got[1], got[0]);
  // Whichever thread comes second has to end up with the runtime the first one installed; a second
  // download would make this 2.
  EXPECT_EQ(fake.server.count(binary_path(21)), 1u);
}
