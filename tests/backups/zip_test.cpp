#include "backups/zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backups/zip_tool.hpp"
#include "support/fsync_spy.hpp"
#include "support/test_support.hpp"

namespace cv::backups {
namespace {

namespace sfs = std::filesystem;
using test::python;
using test::read_text;
using test::run_tool;
using test::write_text;

// Every entry as "name method date" (method 0 stored, 8 deflated), one per line, sorted.
constexpr const char* kListEntries = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in sorted(z.infolist(), key=lambda i: i.filename):
        print(i.filename, i.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)
)";

// The names in a folder, sorted.
std::vector<std::string> names_in(const sfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ZipWrite : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(ZipWrite, EntriesAreStoredOrDeflatedByExtensionDatedAt1980AndHaveNoFolders) {
  const sfs::path w = dir / "w";
  write_text(w / "level.dat", std::string(4000, 'a'));
  write_text(w / "region" / "r.0.0.MCA", std::string(4000, 'b'));
  write_text(w / "notes.txt", std::string(4000, 'c'));
  write_text(w / "old.tar.gz", std::string(4000, 'd'));
  write_text(w / ".gz", std::string(4000, 'e'));
  write_text(w / "icon.png", "png");
  write_text(w / "session.lock", "lock");
  write_text(w / "data" / "session.lock", "lock");
  write_text(w / "data" / "raids.dat", "r");
  write_text(w / "onlylock" / "session.lock", "lock");
  sfs::create_directories(w / "empty" / "deeper");
  const sfs::path dest = dir / "not" / "yet" / "w__2025-01-31_18-04-05.zip";

  zip_dir({{w, "w"}}, dest);

  EXPECT_EQ(python(dir.path(), kListEntries, {dest}),
            "w/.gz 8 1980-01-01 00:00:00\n"
            "w/data/raids.dat 8 1980-01-01 00:00:00\n"
            "w/icon.png 0 1980-01-01 00:00:00\n"
            "w/level.dat 8 1980-01-01 00:00:00\n"
            "w/notes.txt 8 1980-01-01 00:00:00\n"
            "w/old.tar.gz 0 1980-01-01 00:00:00\n"
            "w/region/r.0.0.MCA 0 1980-01-01 00:00:00\n");
  const auto t = run_tool("unzip -t " + test::quoted(dest));
  EXPECT_EQ(t.code, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  const auto info = run_tool("zipinfo -v " + test::quoted(dest));
  EXPECT_NE(info.out.find("1980 Jan 1 00:00:00"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("compression method:                             deflated"), std::string::npos);
  EXPECT_EQ(names_in(dir / "not" / "yet"), std::vector<std::string>{"w__2025-01-31_18-04-05.zip"});
}

TEST_F(ZipWrite, SourcesKeepTheirArchiveNamesInListOrderAndMissingOnesAreAbsent) {
  write_text(dir / "mods" / "a.jar", "jar");
  write_text(dir / "options.txt", "fov:70");
  write_text(dir / "instance.json", "{}");
  const sfs::path dest = dir / "s.zip";
  zip_dir({{dir / "mods", "mods"},
           {dir / "config", "config"},
           {dir / "options.txt", "options.txt"},
           {dir / "instance.json", "instance.json"}},
          dest);
  EXPECT_EQ(python(dir.path(), R"(
import sys, zipfile
print(zipfile.ZipFile(sys.argv[1]).namelist())
)",
                   {dest}),
            "['mods/a.jar', 'options.txt', 'instance.json']\n");
}

TEST_F(ZipWrite, NoExistingSourceGivesAValidEmptyArchive) {
  const sfs::path dest = dir / "e.zip";
  zip_dir({{dir / "nothing", "nothing"}}, dest);
  EXPECT_EQ(
      python(dir.path(), "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())\n", {dest}),
      "[]\n");
  EXPECT_TRUE(zip_entry_names(dest).empty());
}

TEST_F(ZipWrite, AnUnreadableFileFailsAndLeavesTheOldArchiveAndNothingElse) {
  const sfs::path w = dir / "w";
  write_text(w / "level.dat", "x");
  test::make_socket_node(w / "sock");
  const sfs::path dest = dir / "b" / "w.zip";
  write_text(dest, "older archive");

  EXPECT_NE(test::error_text([&] { zip_dir({{w, "w"}}, dest); }), "<no error>");
  EXPECT_EQ(read_text(dest), "older archive");
  EXPECT_EQ(names_in(dir / "b"), std::vector<std::string>{"w.zip"});
}

// The writer touches no name in the destination's folder but the one it was given: a file of the
// user's that a temporary name could have been derived from stays as it was, and a link standing
// there is neither followed nor replaced. A link at the destination itself is replaced.
TEST_F(ZipWrite, NoOtherNameInTheDestinationFolderIsOpenedOrReplaced) {
  const struct {
    const char* name;
    const char* dest;
    const char* neighbour;  // what stands beside the destination
    bool neighbour_links;   // a link to the user's thesis rather than a file of its own
  } cases[] = {
      {"own part file", "modpack.zip", "modpack.part", false},
      {"part name linked to a document", "backup.zip", "backup.part", true},
      {"no extension", "noext", "noext.part", true},
      {"destination is a link", "linked.zip", nullptr, false},
  };
  write_text(dir / "w" / "level.dat", "lvl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sfs::path home = dir / "home" / c.name;
    const sfs::path thesis = dir / "thesis" / c.name / "thesis.odt";
    write_text(thesis, "three years of work");
    sfs::create_directories(home);
    const sfs::path dest = home / c.dest;
    if (c.neighbour && c.neighbour_links) sfs::create_symlink(thesis, home / c.neighbour);
    if (c.neighbour && !c.neighbour_links) write_text(home / c.neighbour, "the user's own file");
    if (!c.neighbour) sfs::create_symlink(thesis, dest);

    zip_dir({{dir / "w", "w"}}, dest);

    EXPECT_EQ(zip_entry_names(dest), std::vector<std::string>{"w/level.dat"});
    EXPECT_FALSE(sfs::is_symlink(dest));
    EXPECT_EQ(read_text(thesis), "three years of work");
    std::vector<std::string> want{c.dest};
    if (c.neighbour) {
      want.push_back(c.neighbour);
      EXPECT_EQ(sfs::is_symlink(home / c.neighbour), c.neighbour_links);
      if (!c.neighbour_links) {
        EXPECT_EQ(read_text(home / c.neighbour), "the user's own file");
      }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(home), want);
  }
}

// A power cut after a backup keeps the old archive or the whole new one under its name.
TEST_F(ZipWrite, TheArchiveIsSyncedBeforeItsRenameAndItsFolderAfter) {
  write_text(dir / "w" / "level.dat", "lvl");
  const sfs::path dest = dir / "b" / "w.zip";
  write_text(dest, "older archive");
  const test::FsyncSpy spy(dest);
  zip_dir({{dir / "w", "w"}}, dest);
  EXPECT_TRUE(spy.synced(dest, false)) << "the archive before its rename";
  EXPECT_TRUE(spy.synced(dest.parent_path(), true)) << "the folder after the rename";
}

TEST_F(ZipWrite, LinksAreFollowedOnlyInsideTheSourceAndNeverInCircles) {
  const sfs::path w = dir / "w";
  write_text(w / "level.dat", "lvl");
  write_text(dir / "home" / "secret.txt", "secret");
  sfs::create_directory_symlink(dir / "home", w / "away");             // leads out
  sfs::create_symlink(dir / "home" / "secret.txt", w / "secret.txt");  // leads out
  write_text(w / "region" / "r.0.0.mca", "r");
  sfs::create_directory_symlink("..", w / "region" / "loop");  // back into the world
  sfs::create_symlink("level.dat", w / "copy.dat");            // stays inside
  const sfs::path dest = dir / "w.zip";
  zip_dir({{w, "w"}}, dest);
  EXPECT_EQ(python(dir.path(),
                   "import sys, zipfile\nprint(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))\n", {dest}),
            "['w/copy.dat', 'w/level.dat', 'w/region/r.0.0.mca']\n");
}

class ZipExtract : public ::testing::Test {
 protected:
  test::TempDir dir;
  sfs::path out() const { return dir / "out"; }
  sfs::path outside() const { return dir / "outside"; }
  // Crafts dir/a.zip with `body` (python, `z` an open ZipFile, `o` the outside folder).
  sfs::path craft(const std::string& body) {
    const sfs::path zip = dir / "a.zip";
    python(dir.path(),
           "import sys, zipfile, os\no = sys.argv[2]\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
           "def link(name, target):\n"
           "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
           "    z.writestr(i, target)\n" +
               body + "\nz.close()\n",
           {zip, outside()});
    return zip;
  }
  bool nothing_outside() const { return !sfs::exists(outside()) || sfs::is_empty(outside()); }
};

TEST_F(ZipExtract, RoundTripsWhatZipDirWrote) {
  write_text(dir / "w" / "level.dat", std::string(10000, 'l'));
  write_text(dir / "w" / "region" / "r.0.0.mca", "region");
  zip_dir({{dir / "w", "w"}}, dir / "w.zip");
  extract_zip(dir / "w.zip", out());
  EXPECT_EQ(read_text(out() / "w" / "level.dat"), std::string(10000, 'l'));
  EXPECT_EQ(read_text(out() / "w" / "region" / "r.0.0.mca"), "region");
}

// A world's map and level-of-detail databases reach 4 GiB: such a file takes the 64-bit zip form
// and comes back whole. It is sparse and deflates to little, but its extraction writes it all.
TEST_F(ZipExtract, AFileOf4GiBOrMoreRoundTripsInTheLargeEntryForm) {
  const uint64_t size = (uint64_t(4) << 30) + 6;
  test::write_sparse_text(dir / "w" / "lod.db", "head", size - 5, "!");
  write_text(dir / "w" / "level.dat", "lvl");
  zip_dir({{dir / "w", "w"}}, dir / "w.zip");
  EXPECT_EQ(python(dir.path(),
                   "import sys, zipfile\n"
                   "for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):\n"
                   "    print(i.filename, i.file_size, i.extract_version)\n",
                   {dir / "w.zip"}),
            fmt::format("w/level.dat 3 20\nw/lod.db {} 45\n", size));

  const auto room = fs::free_space_bytes(dir.path());
  if (room && *room < (uint64_t(5) << 30))
    GTEST_SKIP() << "the extraction needs 5 GiB free in " << dir.path();
  extract_zip(dir / "w.zip", out());
  const sfs::path db = out() / "w" / "lod.db";
  ASSERT_EQ(sfs::file_size(db), size);
  std::ifstream in(db, std::ios::binary);
  std::string head(4, '\0'), tail(2, '\0');
  in.read(head.data(), 4);
  in.seekg(std::streamoff(size - 2));
  in.read(tail.data(), 2);
  EXPECT_EQ(head, "head");
  EXPECT_EQ(tail, std::string("\0!", 2));
  EXPECT_EQ(read_text(out() / "w" / "level.dat"), "lvl");
}

TEST_F(ZipExtract, HostileArchivesAreRefusedAndWriteNothingOutside) {
  const struct {
    const char* name;
    std::string body;
    const char* why;
  } cases[] = {
      {"dot-dot", "z.writestr('ok.txt', 'ok')\nz.writestr('../outside/evil.txt', 'x')",
       "leads out of the folder"},
      {"deep dot-dot", "z.writestr('a/b/../../../outside/evil.txt', 'x')", "leads out of the folder"},
      {"absolute", "z.writestr(o + '/evil.txt', 'x')", "absolute name"},
      {"backslash", "z.writestr('..\\\\outside\\\\evil.txt', 'x')", "backslash"},
      {"link out then a file through it", "link('l', '../outside')\nz.writestr('l/evil.txt', 'x')",
       "link leading out"},
      {"absolute link", "link('l', o)\nz.writestr('l/evil.txt', 'x')", "link leading out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    sfs::create_directories(outside());
    const sfs::path zip = craft(c.body);
    const std::string err = test::error_text([&] { extract_zip(zip, out()); });
    EXPECT_NE(err.find("unsafe archive entry"), std::string::npos) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_TRUE(nothing_outside());
    // Everything is checked first: not even the harmless entries were written.
    EXPECT_FALSE(sfs::exists(out() / "ok.txt"));
  }
}

TEST_F(ZipExtract, LinkChainsLeadingOutAreRefusedWhateverTheirOrder) {
  const struct {
    const char* name;
    const char* body;
    const char* why;
  } cases[] = {
      {"two links", "link('d/l', '..')\nlink('a', 'd/l/..')", "link leading out"},
      {"two links, the outer one first", "link('a', 'd/l/..')\nlink('d/l', '..')", "link leading out"},
      {"longer chain", "link('d/l', '..')\nlink('e/m', '../d/l/d/l')\nlink('a', 'e/m/..')",
       "link leading out"},
      {"link to a link", "link('d/up', '..')\nlink('x', 'd/up')\nlink('y', 'x/..')", "link leading out"},
      {"loop", "link('a', 'b')\nlink('b', 'a')", "tangled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(std::string("z.writestr('ok.txt', 'ok')\n") + c.body);
    const std::string err = test::error_text([&] { extract_zip(zip, out()); });
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_FALSE(sfs::exists(out()));
  }

  // Chains that end inside are a pack's own business and are kept as links.
  sfs::remove_all(out());
  extract_zip(
      craft("z.writestr('d/f.txt', 'f')\nlink('d/l', '..')\nlink('a', 'd/l/d')\nlink('b', 'a/f.txt')"),
      out());
  EXPECT_TRUE(sfs::is_symlink(out() / "b"));
  EXPECT_EQ(read_text(out() / "b"), "f");
}

TEST_F(ZipExtract, AnEntryInflatingPastItsDeclaredSizeStopsThere) {
  const sfs::path zip = craft("z.writestr('bomb', b'\\0' * (1 << 20), zipfile.ZIP_DEFLATED)");
  test::patch_entry_header(dir.path(), zip, "bomb", "size", 1024);
  const std::string err = test::error_text([&] { extract_zip(zip, out()); });
  EXPECT_NE(err.find("inflates past its declared 1024 bytes"), std::string::npos) << err;
  EXPECT_LE(sfs::file_size(out() / "bomb"), 1024u);
}

TEST_F(ZipExtract, ADeclaredTotalAboveTheFreeSpaceIsRefusedBeforeWriting) {
  const sfs::path zip =
      craft("z.writestr('a', 'x' * 1000, zipfile.ZIP_DEFLATED)\nz.writestr('b', 'y' * 1000)");
  const struct {
    const char* name;
    std::optional<uint64_t> free;
    bool fits;
  } cases[] = {
      {"room for it and the margin", 2100, true},
      {"one byte short", 2099, false},
      {"less free than the margin", 50, false},
      {"the file system cannot tell", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    std::vector<sfs::path> asked;
    const ExtractLimits limits{.keep_free_bytes = 100, .free_space = [&](const sfs::path& p) {
                                 asked.push_back(p);
                                 return c.free;
                               }};
    const std::string err = test::error_text([&] { extract_zip(zip, out(), limits); });
    if (c.fits) {
      EXPECT_EQ(err, "<no error>");
      EXPECT_EQ(read_text(out() / "b"), std::string(1000, 'y'));
    } else {
      EXPECT_NE(err.find("not enough free space"), std::string::npos) << err;
      EXPECT_FALSE(sfs::exists(out()));
    }
    EXPECT_EQ(asked, std::vector<sfs::path>{out()});
  }
}

// Where the extracted tree cannot be renamed to where it goes next, it is copied there: the check
// counts that copy too, twice on one file system, once on each of two.
TEST_F(ZipExtract, ACopyMadeAfterTheExtractionNeedsItsRoomToo) {
  const sfs::path zip =
      craft("z.writestr('a', 'x' * 1000, zipfile.ZIP_DEFLATED)\nz.writestr('b', 'y' * 1000)");
  const sfs::path beside = dir / "instances", elsewhere = "/proc";  // a file system of its own
  const struct {
    const char* name;
    sfs::path copied_into;
    uint64_t free_here, free_there;
    const char* refused;  // what the error says; nothing: it fits
  } cases[] = {
      {"one file system, room for one copy", beside, 2100, 2100, "not enough free space for two copies"},
      {"one file system, room for both", beside, 4100, 4100, nullptr},
      {"two file systems, room on each", elsewhere, 2100, 2100, nullptr},
      {"two file systems, none for the copy", elsewhere, 2100, 2099, "not enough free space in /proc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const ExtractLimits limits{.keep_free_bytes = 100,
                               .free_space = [&](const sfs::path& p) -> std::optional<uint64_t> {
                                 return p == c.copied_into ? c.free_there : c.free_here;
                               },
                               .copied_into = c.copied_into};
    const std::string err = test::error_text([&] { extract_zip(zip, out(), limits); });
    if (!c.refused) {
      EXPECT_EQ(err, "<no error>");
    } else {
      EXPECT_EQ(err.rfind(c.refused, 0), 0u) << err;
      EXPECT_FALSE(sfs::exists(out()));
    }
  }
}

TEST_F(ZipExtract, AnEntryCountTheDirectoryCannotHoldIsNotAZip) {
  // 98 bytes: a zip64 end record claiming 2^40 entries in an empty central directory.
  const sfs::path zip = dir / "count.zip";
  python(dir.path(), R"(
import sys, struct
end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1 << 40, 1 << 40, 0, 0)
locator = struct.pack('<IIQI', 0x07064b50, 0, 0, 1)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open(sys.argv[1], 'wb').write(end64 + locator + end)
)",
         {zip});
  ASSERT_EQ(sfs::file_size(zip), 98u);
  EXPECT_NE(test::error_text([&] { zip_entry_names(zip); }).find("not a zip archive"), std::string::npos);
}

TEST_F(ZipExtract, ANameWithANulByteIsRefused) {
  const sfs::path zip = craft("z.writestr('good.txtQ../../outside/evil', 'x')");
  // zipfile cuts names at NUL itself, so the byte is put in afterwards, in both headers.
  python(dir.path(), R"(
import sys
p = sys.argv[1]; d = open(p, 'rb').read()
open(p, 'wb').write(d.replace(b'good.txtQ', b'good.txt\x00'))
)",
         {zip});
  const std::string err = test::error_text([&] { extract_zip(zip, out()); });
  EXPECT_NE(err.find("NUL byte"), std::string::npos) << err;
}

TEST_F(ZipExtract, NothingIsWrittenThroughALinkInsideTheArchiveOrAlreadyInTheFolder) {
  // A link that stays inside is kept as a link, but no later entry is written through it.
  const sfs::path zip = craft("z.writestr('d/keep.txt', 'k')\nlink('l', 'd')\nz.writestr('l/evil.txt', 'x')");
  EXPECT_NE(test::error_text([&] { extract_zip(zip, out()); }).find("passes through a link"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(out() / "d" / "evil.txt"));

  // Links already standing in the target folder: a folder link is not entered, a file link is
  // replaced rather than written through.
  sfs::remove_all(out());
  sfs::create_directories(out());
  write_text(outside() / "f.txt", "mine");
  sfs::create_directory_symlink(outside(), out() / "sub");
  sfs::create_symlink(outside() / "f.txt", out() / "f.txt");
  const sfs::path zip2 = craft("z.writestr('f.txt', 'new')");
  extract_zip(zip2, out());
  EXPECT_EQ(read_text(outside() / "f.txt"), "mine");
  EXPECT_FALSE(sfs::is_symlink(out() / "f.txt"));
  EXPECT_EQ(read_text(out() / "f.txt"), "new");
  const sfs::path zip3 = craft("z.writestr('sub/evil.txt', 'x')");
  EXPECT_NE(test::error_text([&] { extract_zip(zip3, out()); }).find("passes through a link"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(outside() / "evil.txt"));
}

TEST_F(ZipExtract, EntryCountAndInflatedSizeAreCapped) {
  const sfs::path many = craft("for i in range(5): z.writestr('f%d' % i, 'x')");
  EXPECT_NE(
      test::error_text([&] { extract_zip(many, out(), {.max_entries = 4}); }).find("more than 4 entries"),
      std::string::npos);
  EXPECT_FALSE(sfs::exists(out()));
  extract_zip(many, out(), {.max_entries = 5});
  EXPECT_TRUE(sfs::exists(out() / "f4"));

  sfs::remove_all(out());
  const sfs::path big =
      craft("z.writestr('a', 'x' * 1000, zipfile.ZIP_DEFLATED)\nz.writestr('b', 'y' * 1000)");
  EXPECT_NE(test::error_text([&] {
              extract_zip(big, out(), {.max_total_bytes = 1999});
            }).find("more than 1999 bytes"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(out() / "a"));
}

TEST_F(ZipExtract, AnEntryInflatingLikeAZipBombIsRefusedInArchivesFromOutsideOnly) {
  // One entry, its header honest: a run of zeros deflates about a thousandfold.
  const auto zeros = [&](const char* size) {
    return craft(std::string("z.writestr('world.dat', bytes(") + size + "), zipfile.ZIP_DEFLATED)");
  };
  const struct {
    const char* name;
    std::string body;
    bool refused;
  } cases[] = {
      {"zeros just past 16 MiB", "z.writestr('world.dat', bytes((16 << 20) + 1), zipfile.ZIP_DEFLATED)",
       true},
      {"zeros up to 16 MiB", "z.writestr('world.dat', bytes(16 << 20), zipfile.ZIP_DEFLATED)", false},
      {"a large entry deflating as real contents do",
       "z.writestr('region.mca', os.urandom(12 << 20).hex(), zipfile.ZIP_DEFLATED)\n"
       "z.writestr('mod.jar', os.urandom(1 << 20))\nz.writestr('config/a.toml', 'x = 1\\n' * 1000)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(c.body);
    const std::string err = test::error_text([&] { extract_zip(zip, out(), outside_archive_limits()); });
    if (c.refused) {
      EXPECT_NE(err.find("unsafe archive entry \"world.dat\": it inflates"), std::string::npos) << err;
      EXPECT_NE(err.find("more than 100 times (a zip bomb)"), std::string::npos) << err;
      EXPECT_FALSE(sfs::exists(out()));  // refused before anything is written
    } else {
      EXPECT_EQ(err, "<no error>");
    }
  }
  // The launcher's own backups keep restoring whatever their contents.
  sfs::remove_all(out());
  extract_zip(zeros("(16 << 20) + 1"), out());
  EXPECT_EQ(sfs::file_size(out() / "world.dat"), (16u << 20) + 1);
}

TEST_F(ZipExtract, AnArchiveOfEntriesThatEachPassTheRatioIsHeldToItAsAWhole) {
  // Eight entries of 16 MiB of zeros, each at the ratio's threshold: 128 MiB from about 130 KB.
  const std::string split =
      "for i in range(8): z.writestr('overrides/w%d.dat' % i, bytes(16 << 20), zipfile.ZIP_DEFLATED)";
  // One stream of zeros that eight directory records share, each claiming the stream and the
  // 256 KiB of real bytes after it as its compressed data: each alone inflates about 60 times.
  const std::string shared = R"(
z.writestr('z', bytes(16 << 20), zipfile.ZIP_DEFLATED)
z.writestr('pad', os.urandom(256 << 10))
z.close()
import struct
d = bytearray(open(sys.argv[1], 'rb').read())
end = d.rfind(b'PK\x05\x06')
cd_at = struct.unpack_from('<I', d, end + 16)[0]
rec = d[cd_at:cd_at + 47]
records = b''
for i in range(8):
    r = bytearray(rec[:46]) + b'z%d' % i
    struct.pack_into('<H', r, 28, 2)
    struct.pack_into('<I', r, 20, cd_at - 31)
    records += r
pad = d[cd_at + 47:end]
tail = bytearray(d[end:end + 22])
struct.pack_into('<HHII', tail, 8, 9, 9, len(records) + len(pad), cd_at)
open(sys.argv[1], 'wb').write(d[:cd_at] + records + pad + tail)
)";
  // A pack as packs are: a manifest, configs and a datapack that deflate well, placed first,
  // then mods and a resource pack that do not.
  const std::string real = R"(
z.writestr('modrinth.index.json', '{"formatVersion": 1, "files": []}', zipfile.ZIP_DEFLATED)
for i in range(40):
    z.writestr('overrides/config/mod%d.toml' % i, ''.join('key%d = %d\n' % (k, k * i) for k in range(3000)),
               zipfile.ZIP_DEFLATED)
z.writestr('overrides/datapacks/loot.json',
           ',\n'.join('{"item": "minecraft:stone", "weight": %d}' % (k % 97) for k in range(200000)),
           zipfile.ZIP_DEFLATED)
for i in range(6): z.writestr('overrides/mods/m%d.jar' % i, os.urandom(2 << 20))
z.writestr('overrides/resourcepacks/r.zip', os.urandom(6 << 20))
)";
  const struct {
    const char* name;
    std::string body;
    const char* refused_at;  // nullptr: extracted
  } cases[] = {
      {"entries of 16 MiB of zeros", split, "overrides/w1.dat"},
      {"records sharing one stream", shared, "z1"},
      {"a real-shaped pack", real, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(c.body);
    const std::string err = test::error_text([&] { extract_zip(zip, out(), outside_archive_limits()); });
    if (c.refused_at) {
      EXPECT_NE(err.find(std::string("unsafe archive entry \"") + c.refused_at +
                         "\": the archive up to it inflates"),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("more than 100 times (a zip bomb)"), std::string::npos) << err;
      EXPECT_FALSE(sfs::exists(out()));  // refused before anything is written
      // The launcher's own backups keep restoring whatever their contents.
      extract_zip(zip, out());
      EXPECT_EQ(sfs::file_size(out() / c.refused_at), 16u << 20);
    } else {
      EXPECT_EQ(err, "<no error>");
    }
  }
}

TEST_F(ZipExtract, NamesLongerOrDeeperThanAPackNeedsAreRefusedAndFoldersCountAsEntries) {
  const struct {
    const char* name;
    std::string body;
    const char* why;  // nullptr: extracted
  } cases[] = {
      {"a folder 32,000 levels deep", "z.writestr('b/' + 'a/' * 32000, '')", "longer than 1024 bytes"},
      {"a name of 1,025 bytes", "z.writestr(('x' * 200 + '/') * 5 + 'f' * 20, 'x')",
       "longer than 1024 bytes"},
      {"65 levels", "z.writestr('a/' * 64 + 'f', 'x')", "deeper than 64 levels"},
      {"1,024 bytes in 64 levels", "z.writestr(('d' * 15 + '/') * 63 + 'f' * 16, 'x')", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(c.body);
    const std::string err = test::error_text([&] { extract_zip(zip, out(), outside_archive_limits()); });
    if (c.why) {
      EXPECT_NE(err.find(c.why), std::string::npos) << err.substr(0, 400);
      EXPECT_LT(err.size(), 400u);  // a huge name is named by its start
      EXPECT_FALSE(sfs::exists(out()));
      // The launcher's own archives hold what a path can name.
      if (std::string(c.name) != "a folder 32,000 levels deep") {
        EXPECT_NO_THROW(extract_zip(zip, out()));
      }
    } else {
      EXPECT_EQ(err, "<no error>");
    }
  }

  // Every folder an entry implies counts as an entry, and as a block of 4 KiB toward the room
  // the archive needs.
  sfs::remove_all(out());
  const sfs::path nested = craft("z.writestr('a/b/c/f', 'x' * 1000)");
  EXPECT_NE(
      test::error_text([&] { extract_zip(nested, out(), {.max_entries = 3}); }).find("more than 3 entries"),
      std::string::npos);
  EXPECT_FALSE(sfs::exists(out()));
  const auto with_free = [](uint64_t bytes) {
    return ExtractLimits{.max_entries = 4, .keep_free_bytes = 100, .free_space = [bytes](const sfs::path&) {
                           return std::optional<uint64_t>(bytes);
                         }};
  };
  EXPECT_NE(test::error_text([&] {
              extract_zip(nested, out(), with_free(1000 + 3 * 4096 + 99));
            }).find("not enough free space"),
            std::string::npos);
  EXPECT_FALSE(sfs::exists(out()));
  extract_zip(nested, out(), with_free(1000 + 3 * 4096 + 100));
  EXPECT_EQ(read_text(out() / "a" / "b" / "c" / "f"), std::string(1000, 'x'));
}

TEST_F(ZipExtract, TheLinkCheckLooksAtNoMorePathBytesThanItsBudget) {
  // A folder 63 levels and about 1,000 bytes deep holding a chain of 40 links, each target
  // walking 800 times into a folder and out again, and each link followed down the chain.
  const std::string chain = R"(
deep = '/'.join(['d' * 15] * 63)
for i in range(40):
    link(deep + '/L%02d' % i, 'x/../' * 800 + ('L%02d' % (i + 1) if i < 39 else 'f'))
z.writestr(deep + '/f', 'f')
)";
  const struct {
    const char* name;
    std::string body;
    const char* why;
  } cases[] = {
      // The archive that cost half a minute when the depth had no limit.
      {"a chain in a folder 32,000 levels deep",
       "for i in range(40): link('b/' + 'a/' * 32000 + 'l%d' % i, 'l%d' % (i + 1))",
       "longer than 1024 bytes"},
      {"a long chain within the name limits", chain, "its links are tangled past following"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(c.body);
    uint64_t looked = 0;
    ExtractLimits limits = outside_archive_limits();
    limits.link_check_bytes = &looked;
    const std::string err = test::error_text([&] { extract_zip(zip, out(), limits); });
    EXPECT_NE(err.find(c.why), std::string::npos) << err.substr(0, 400);
    EXPECT_LE(looked, limits.max_link_check_bytes);
    EXPECT_FALSE(sfs::exists(out()));
  }

  // A budget the chain fits in: it is kept, the work looked at counted the same way.
  uint64_t looked = 0;
  extract_zip(
      craft("z.writestr('d/f.txt', 'f')\nlink('d/l', '..')\nlink('a', 'd/l/d')\nlink('b', 'a/f.txt')"), out(),
      {.max_link_check_bytes = 4096, .link_check_bytes = &looked});
  EXPECT_GT(looked, 0u);
  EXPECT_LE(looked, 4096u);
  EXPECT_EQ(read_text(out() / "b"), "f");
}

TEST_F(ZipExtract, TheLinkBudgetCountsEveryStepAndNoStepCostsTheDepthItLiesAt) {
  const struct {
    const char* name;
    std::string body;
    bool own;         // the launcher's own limits, else those for archives from outside
    uint64_t budget;  // 0: the default
    bool refused;
  } cases[] = {
      // Ten links at the top, each walking 819 times into a one-byte name and out again: about
      // 160 KB of path bytes in some 50,000 steps.
      {"one-byte steps whose bytes fit the budget", "for i in range(10): link('l%d' % i, 'x/../' * 819)",
       false, 1 << 20, true},
      // Sixteen links in a folder 2,000 levels deep, each walking 800 times in and out below it.
      {"links 2,000 levels deep walking far",
       "for i in range(16): link('a/' * 2000 + 'l%02d' % i, 'x/../' * 800)", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    const sfs::path zip = craft(c.body);
    uint64_t looked = 0;
    ExtractLimits limits = c.own ? ExtractLimits{} : outside_archive_limits();
    if (c.budget) limits.max_link_check_bytes = c.budget;
    limits.link_check_bytes = &looked;
    const std::string err = test::error_text([&] { extract_zip(zip, out(), limits); });
    EXPECT_LE(looked, limits.max_link_check_bytes);
    if (c.refused) {
      EXPECT_NE(err.find("its links are tangled past following"), std::string::npos) << err.substr(0, 400);
      EXPECT_FALSE(sfs::exists(out()));
    } else {
      EXPECT_EQ(err, "<no error>");
    }
  }
}

TEST_F(ZipExtract, LinksAreJudgedThroughTheLinksAlreadyInTheFolder) {
  const struct {
    const char* name;
    const char* target;  // of the archive's link "x", at the folder's root
    bool refused;
  } cases[] = {
      {"back out through a link up to the root", "A/a/b/l/../outside", true},
      {"through a place that is not there yet", "A/a/b/l/new/../../outside", true},
      {"through a link out by its absolute path", "abs/f.txt", true},
      {"through a link that stays inside", "A/a/b/l/A/keep.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(out());
    write_text(out() / "A" / "keep.txt", "k");
    sfs::create_directories(out() / "A" / "a" / "b");
    sfs::create_directory_symlink("../../..", out() / "A" / "a" / "b" / "l");
    write_text(outside() / "f.txt", "mine");
    sfs::create_directory_symlink(outside(), out() / "abs");
    const std::string err = test::error_text([&] {
      extract_zip(craft(std::string("z.writestr('B/level.dat', 'b')\nlink('x', '") + c.target + "')"), out());
    });
    if (c.refused) {
      EXPECT_NE(err.find("unsafe archive entry \"x\": link leading out of the folder"), std::string::npos)
          << err;
      EXPECT_FALSE(sfs::exists(out() / "B"));
      EXPECT_FALSE(sfs::is_symlink(out() / "x"));
    } else {
      EXPECT_EQ(err, "<no error>");
      EXPECT_EQ(read_text(out() / "x"), "k");
    }
  }
}

TEST_F(ZipExtract, LinksMadeBeforeTheExtractionStopsAreTakenBack) {
  // Whole, the archive stays inside: "A/B" ends as a link down to "A/C/D/E". Stopped before its
  // second entry replaces the first, "A/B" names "A" itself and "x" leads out of the folder.
  const sfs::path zip = craft(
      "import warnings\nwarnings.simplefilter('ignore')\n"
      "link('x', 'A/B/../..')\nlink('A/B', '.')\nz.writestr('broken', 'b' * 100)\nlink('A/B', 'C/D/E')");
  test::patch_entry_header(dir.path(), zip, "broken", "crc", 1);
  const std::string err = test::error_text([&] { extract_zip(zip, out()); });
  EXPECT_NE(err.find("CRC"), std::string::npos) << err;
  EXPECT_TRUE(sfs::exists(out() / "broken"));  // what was written stays
  EXPECT_FALSE(sfs::is_symlink(out() / "x"));
  EXPECT_FALSE(sfs::is_symlink(out() / "A" / "B"));
}

TEST_F(ZipExtract, NotAZipIsAnError) {
  write_text(dir / "x.zip", "this is not a zip");
  EXPECT_NE(test::error_text([&] { extract_zip(dir / "x.zip", out()); }), "<no error>");
}

class CopyDir : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(CopyDir, CopiesTheTreeReplacingFilesAndKeepingOthers) {
  write_text(dir / "src" / "config" / "a.toml", "new");
  write_text(dir / "src" / "top.txt", "top");
  sfs::create_directories(dir / "src" / "empty");
  write_text(dir / "dst" / "config" / "a.toml", "old");
  write_text(dir / "dst" / "config" / "mine.toml", "mine");
  copy_dir_recursive(dir / "src", dir / "dst");
  EXPECT_EQ(read_text(dir / "dst" / "config" / "a.toml"), "new");
  EXPECT_EQ(read_text(dir / "dst" / "config" / "mine.toml"), "mine");
  EXPECT_EQ(read_text(dir / "dst" / "top.txt"), "top");
  EXPECT_TRUE(sfs::is_directory(dir / "dst" / "empty"));
}

TEST_F(CopyDir, LinksOutOfTheSourceAreRefusedAndCyclesEndTheWalk) {
  write_text(dir / "src" / "a" / "f.txt", "f");
  sfs::create_directory_symlink("..", dir / "src" / "a" / "loop");  // back to src
  sfs::create_symlink("f.txt", dir / "src" / "a" / "alias.txt");    // inside
  copy_dir_recursive(dir / "src", dir / "dst");
  EXPECT_EQ(read_text(dir / "dst" / "a" / "alias.txt"), "f");
  EXPECT_FALSE(sfs::is_symlink(dir / "dst" / "a" / "alias.txt"));
  EXPECT_FALSE(sfs::exists(dir / "dst" / "a" / "loop"));

  write_text(dir / "home" / "secret.txt", "secret");
  sfs::create_symlink(dir / "home" / "secret.txt", dir / "src" / "secret.txt");
  const std::string err = test::error_text([&] { copy_dir_recursive(dir / "src", dir / "dst2"); });
  EXPECT_NE(err.find("leads outside"), std::string::npos) << err;
  EXPECT_FALSE(sfs::exists(dir / "dst2" / "secret.txt"));
}

TEST_F(CopyDir, ASourceLeadingOutOfItsBoundIsRefused) {
  write_text(dir / "home" / "token.txt", "token");
  write_text(dir / "scratch" / "real" / "f.txt", "f");
  sfs::create_directory_symlink(dir / "home", dir / "scratch" / "away");
  sfs::create_directory_symlink("real", dir / "scratch" / "alias");
  const std::string err =
      test::error_text([&] { copy_dir_recursive(dir / "scratch" / "away", dir / "dst", dir / "scratch"); });
  EXPECT_NE(err.find("leads outside"), std::string::npos) << err;
  EXPECT_FALSE(sfs::exists(dir / "dst" / "token.txt"));

  copy_dir_recursive(dir / "scratch" / "alias", dir / "dst", dir / "scratch");
  EXPECT_EQ(read_text(dir / "dst" / "f.txt"), "f");
}

ino_t inode_of(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(CopyDir, AMoveRenamesTheSourcesFilesAndCopiesWhatItsLinksLeadTo) {
  const sfs::path src = dir / "src", dst = dir / "dst";
  write_text(src / "config" / "a.toml", "new");
  write_text(src / "top.txt", "top");
  write_text(src / "left-out" / "x", "x");
  sfs::create_symlink("top.txt", src / "alias.txt");
  sfs::create_directory_symlink("config", src / "linked");
  write_text(dst / "config" / "a.toml", "old");
  write_text(dst / "config" / "mine.toml", "mine");
  const ino_t a = inode_of(src / "config" / "a.toml"), top = inode_of(src / "top.txt");
  std::vector<std::string> asked;
  copy_dir_recursive(src, dst, {}, {.move = true, .skip = [&](const sfs::path& rel) {
                                      asked.push_back(rel.string());
                                      return rel == "left-out";
                                    }});
  // The source's files are the target's now, not copies of them.
  EXPECT_EQ(inode_of(dst / "config" / "a.toml"), a);
  EXPECT_EQ(inode_of(dst / "top.txt"), top);
  EXPECT_EQ(read_text(dst / "config" / "a.toml"), "new");
  EXPECT_FALSE(sfs::exists(src / "config" / "a.toml"));
  EXPECT_EQ(read_text(dst / "config" / "mine.toml"), "mine");
  // What the links led to was copied while it still stood in the source.
  EXPECT_EQ(read_text(dst / "alias.txt"), "top");
  EXPECT_FALSE(sfs::is_symlink(dst / "alias.txt"));
  EXPECT_EQ(read_text(dst / "linked" / "a.toml"), "new");
  EXPECT_FALSE(sfs::exists(dst / "left-out"));
  // Each entry was asked about once; what is left out is not entered.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"alias.txt", "config", "config/a.toml", "left-out", "linked",
                                             "linked/a.toml", "top.txt"}));

  // A link out of the source is refused before anything moves.
  write_text(dir / "home" / "secret.txt", "secret");
  write_text(dir / "src2" / "a.txt", "a");
  sfs::create_symlink(dir / "home" / "secret.txt", dir / "src2" / "z.txt");
  const std::string err =
      test::error_text([&] { copy_dir_recursive(dir / "src2", dir / "dst2", {}, {.move = true}); });
  EXPECT_NE(err.find("leads outside"), std::string::npos) << err;
  EXPECT_EQ(read_text(dir / "src2" / "a.txt"), "a");
  EXPECT_FALSE(sfs::exists(dir / "dst2" / "a.txt"));
}

TEST_F(CopyDir, AMoveOntoAnotherMountCopiesInstead) {
  const sfs::path src = dir / "src", dst = dir / "dst";
  write_text(src / "config" / "a.toml", "new");
  sfs::create_directories(dst);
  const std::optional<int> status = test::in_private_mounts([&] {
    if (!test::mount_tmpfs(dst, 1 << 20)) return 77;
    copy_dir_recursive(src, dst, {}, {.move = true});
    return read_text(dst / "config" / "a.toml") == "new" ? 0 : 2;
  });
  if (!status) GTEST_SKIP() << "no mount namespaces here";
  EXPECT_EQ(*status, 0);
}

// The count follows the links as the move does (left-out names and cycles included) and writes
// nothing; a tree whose links fan out without end is walked only as far as the check lets it.
TEST_F(CopyDir, CountingTheLinkCopiesOfAMoveFollowsItAndStopsWhereTheCheckSays) {
  const sfs::path src = dir / "src";
  write_text(src / "real" / "f", std::string(10, 'f'));
  sfs::create_directory_symlink("real", src / "alias");        // a folder and 10 bytes
  sfs::create_symlink("real/f", src / "file-link");            // 10 bytes
  sfs::create_directory_symlink("real", src / "left-out");     // asked about, not entered
  sfs::create_directory_symlink("..", src / "real" / "loop");  // a cycle: passed, not copied
  const auto skip = [](const sfs::path& rel) { return rel == "left-out"; };
  CopyCount count;
  int checks = 0;
  count_link_copies(src, {}, skip, count, [&](const CopyCount&) { ++checks; });
  EXPECT_EQ(count.bytes, 4096u + 10 + 10);
  // The cycle, the alias and the two names in it, the file link.
  EXPECT_EQ(count.entries, 5u);
  // The longest name passed, "alias/loop", and its level.
  EXPECT_EQ(count.name_bytes, 10u);
  EXPECT_EQ(count.levels, 2u);
  EXPECT_GT(checks, 0);
  EXPECT_FALSE(sfs::exists(dir / "dst"));
  copy_dir_recursive(src, dir / "dst", {}, {.move = true, .skip = skip});
  EXPECT_EQ(read_text(dir / "dst" / "alias" / "f"), std::string(10, 'f'));
  EXPECT_FALSE(sfs::exists(dir / "dst" / "alias" / "loop"));

  // Forty levels of two links each to the level below: 2^41 names, stopped at the 1,001st.
  const sfs::path fan = dir / "fan";
  sfs::create_directories(fan / "d0");
  for (int k = 1; k <= 40; ++k) {
    sfs::create_directories(fan / ("d" + std::to_string(k)));
    for (const char* name : {"a", "b"})
      sfs::create_directory_symlink("../d" + std::to_string(k - 1), fan / ("d" + std::to_string(k)) / name);
  }
  CopyCount fanned;
  const std::string err = test::error_text([&] {
    count_link_copies(fan, {}, {}, fanned, [](const CopyCount& c) {
      if (c.entries > 1000) throw Error("too many");
    });
  });
  EXPECT_EQ(err, "too many");
  EXPECT_EQ(fanned.entries, 1001u);

  // A link out of the source is refused as the move refuses it.
  write_text(dir / "home" / "secret.txt", "secret");
  sfs::create_directories(dir / "src2");
  sfs::create_symlink(dir / "home" / "secret.txt", dir / "src2" / "secret.txt");
  CopyCount out;
  const std::string refused =
      test::error_text([&] { count_link_copies(dir / "src2", {}, {}, out, [](const CopyCount&) {}); });
  EXPECT_NE(refused.find("leads outside"), std::string::npos) << refused;
}

// What links copy after an extraction counts with it against its limits.
TEST_F(CopyDir, LinkCopiesAfterAnExtractionAreHeldToItsLimits) {
  const ExtractTotals extracted{.bytes = 1000, .entries = 10, .packed_bytes = 100, .links = 2};
  const sfs::path here = dir / "instances";
  const struct {
    const char* name;
    ExtractLimits limits;
    CopyCount added;
    const char* refused;  // the start of what it says; nothing: allowed
  } cases[] = {
      {"within every limit", {.max_entries = 20}, {4000, 10}, nullptr},
      {"one entry too many",
       {.max_entries = 20},
       {0, 11},
       "with the copies its links make the archive holds more"},
      {"a byte too many",
       {.max_total_bytes = 5000},
       {4001, 1},
       "with the copies its links make the archive comes"},
      {"the ratio, past its free bytes",
       {.max_ratio = 10, .ratio_free_bytes = 500},
       {1, 1},
       "with the copies its links make the archive inflates 100 bytes to 1001, more than 10 times"},
      {"the ratio's free bytes", {.max_ratio = 10, .ratio_free_bytes = 5000}, {4000, 1}, nullptr},
      {"no room for the copies", {}, {4901, 1}, "not enough free space in "},
      {"no room for the copies and the copied tree",
       {.copied_into = here},
       {3901, 1},
       "not enough free space in "},
      {"room for both", {.copied_into = here}, {3900, 1}, nullptr},
      {"a name as long and as deep as the names allow",
       {.max_name_bytes = 1024, .max_depth = 64},
       {0, 1, 1024, 64},
       nullptr},
      {"a name a byte too long",
       {.max_name_bytes = 1024, .max_depth = 64},
       {0, 1, 1025, 3},
       "with the copies its links make the archive holds a name longer than 1024 bytes"},
      {"a name a level too deep",
       {.max_name_bytes = 1024, .max_depth = 64},
       {0, 1, 200, 65},
       "with the copies its links make the archive holds a name deeper than 64 levels"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<sfs::path> asked;
    c.limits.keep_free_bytes = 100;
    c.limits.free_space = [&](const sfs::path& p) -> std::optional<uint64_t> {
      asked.push_back(p);
      return 5000;
    };
    const auto check = added_to_extraction(c.limits, extracted, here);
    const std::string err = test::error_text([&] { check(c.added); });
    if (!c.refused)
      EXPECT_EQ(err, "<no error>");
    else
      EXPECT_EQ(err.rfind(c.refused, 0), 0u) << err;
    // Read once, where the copies go.
    EXPECT_EQ(asked, std::vector<sfs::path>{here});
  }
}

// Folders c0 … c19, each holding one link named by 250 bytes to the next, the last to the first:
// every copy a level deeper than the last, its name 251 bytes longer. The count keeps the name at
// hand, not a path for each level, and goes no deeper than a path of this system can name,
// whatever its check allows; under an outside archive's limits it stops once a name passes 1,024
// bytes.
TEST_F(CopyDir, ACountOfLinksThatChainStopsWhereNoPathCouldNameTheCopy) {
  const sfs::path chain = dir / "chain";
  const std::string name(250, 'n');
  for (int k = 0; k < 20; ++k) {
    sfs::create_directories(chain / ("c" + std::to_string(k)));
    sfs::create_directory_symlink("../c" + std::to_string((k + 1) % 20),
                                  chain / ("c" + std::to_string(k)) / name);
  }

  CopyCount unbounded;
  const std::string err =
      test::error_text([&] { count_link_copies(chain, {}, {}, unbounded, [](const CopyCount&) {}); });
  EXPECT_NE(err.find(os_error(ENAMETOOLONG).text()), std::string::npos) << err;
  EXPECT_LT(unbounded.name_bytes, 4096u);
  EXPECT_EQ(unbounded.levels, 17u);  // the first folder and 16 links below it

  const auto check = added_to_extraction(
      outside_archive_limits(), {.bytes = 4096 * 21, .entries = 41, .packed_bytes = 10000, .links = 20},
      dir.path());
  CopyCount held;
  EXPECT_EQ(test::error_text([&] { count_link_copies(chain, {}, {}, held, check); }),
            "with the copies its links make the archive holds a name longer than 1024 bytes");
  EXPECT_EQ(held.levels, 6u);
  EXPECT_EQ(held.entries, 5u);
}

TEST_F(CopyDir, ALinkStandingInTheTargetIsNotWrittenThrough) {
  write_text(dir / "src" / "config" / "a.toml", "new");
  sfs::create_directories(dir / "dst");
  sfs::create_directories(dir / "elsewhere");
  sfs::create_directory_symlink(dir / "elsewhere", dir / "dst" / "config");
  EXPECT_NE(
      test::error_text([&] { copy_dir_recursive(dir / "src", dir / "dst"); }).find("a link stands there"),
      std::string::npos);
  EXPECT_TRUE(sfs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace cv::backups
