// Scratch folders: new and locked while their job runs, and the start-up sweep that removes only
// what no lock holds.
#include "platform/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/reserved.hpp"
#include "support/test_support.hpp"

namespace cv::fs {
namespace {

namespace sfs = std::filesystem;
using test::read_text;
using test::write_text;

std::vector<std::string> names_in(const sfs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : sfs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ScratchDir, EachJobGetsANewFolderThatGoesWithIt) {
  test::TempDir dir;
  sfs::path first_path;
  {
    ScratchDir first(dir / "cache", "modpack-download/run-");
    ScratchDir second(dir / "cache", "modpack-download/run-");
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().parent_path(), dir / "cache" / "modpack-download");
    EXPECT_EQ(first.path().filename().string().rfind("run-", 0), 0u);
    write_text(first.path() / "a" / "b.txt", "x");
    first.remove();
    EXPECT_FALSE(sfs::exists(first.path()));
    write_text(second.path() / "c.txt", "y");
  }
  EXPECT_EQ(names_in(dir / "cache" / "modpack-download"), std::vector<std::string>{});

  // One its job keeps stays for the sweep, which can take it once the job has let it go.
  sfs::path kept;
  {
    ScratchDir job(dir / "cache", "restore-");
    kept = job.path();
    write_text(kept / "ready", "");
    job.keep();
    EXPECT_EQ(sweep_scratch(dir / "cache", "restore-"), 0u);
  }
  EXPECT_TRUE(sfs::exists(kept / "ready"));
  EXPECT_EQ(sweep_scratch(dir / "cache", "restore-"), 1u);
  EXPECT_FALSE(sfs::exists(kept));
}

TEST(ScratchSweep, RemovesFoldersNoLockHoldsAndNothingElse) {
  test::TempDir dir;
  const sfs::path cache = dir / "cache";
  // Left by runs cut short: a folder of this layout and one of an older, fixed name.
  write_text(cache / "import-Xy12Ab" / "overrides" / "config" / "a.toml", "a");
  write_text(cache / "import-" / "deep" / "er" / "file", "b");
  // Not scratch folders: another prefix, a file, and a link to a folder outside.
  write_text(cache / "java-17.tar.gz", "j");
  write_text(cache / "import-notes.txt", "mine");
  write_text(dir / "outside" / "keep.txt", "keep");
  sfs::create_directory_symlink(dir / "outside", cache / "import-linked");
  {
    // A job of a running process holds its folder.
    ScratchDir running(cache, "import-");
    write_text(running.path() / "modrinth.index.json", "{}");

    EXPECT_EQ(sweep_scratch(cache, "import-"), 2u);
    EXPECT_EQ(read_text(running.path() / "modrinth.index.json"), "{}");
    std::vector<std::string> want{"import-linked", "import-notes.txt", "java-17.tar.gz",
                                  running.path().filename().string()};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(cache), want);
    EXPECT_EQ(read_text(dir / "outside" / "keep.txt"), "keep");
  }
  EXPECT_EQ(sweep_scratch(cache, "import-"), 0u);
  EXPECT_EQ(sweep_scratch(dir / "missing", "import-"), 0u);
}

// What is mounted in a folder a run left (another file system, or a folder bound in from the same
// one) is not the folder's: the sweep leaves it whole, with the folders above it, and says why; the
// other leftovers go.
TEST(ScratchSweep, NothingMountedInALeftFolderIsEmptied) {
  const struct {
    const char* name;
    const char* at;  // below the cache
    bool bind;       // else a tmpfs
  } cases[] = {
      {"a folder bound in", "content-download-Ab12Cd/0/m", true},
      {"a left folder that is a mount itself", "content-download-Cd34Ef", true},
      {"another file system", "content-download-Ef56Gh/m", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const sfs::path cache = dir / "cache", mounted = cache / c.at, outside = dir / "outside";
    sfs::create_directories(mounted);
    sfs::create_directories(outside);
    write_text(cache / "content-download-Zz99Zz" / "0", "half a jar");
    const std::optional<int> status = test::in_private_mounts([&] {
      if (c.bind ? ::mount(outside.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0
                 : !test::mount_tmpfs(mounted, 1 << 20))
        return 77;
      write_text(mounted / "keep" / "world.dat", "kept");
      std::vector<std::string> errors;
      const size_t removed =
          sweep_scratch(cache, "content-download-", [&](const std::string& e) { errors.push_back(e); });
      for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
      if (!sfs::exists(mounted / "keep" / "world.dat")) return 2;
      if (errors.size() != 1 ||
          errors[0].find("Invalid cross-device link (os error 18)") == std::string::npos)
        return 3;
      return removed == 1 && !sfs::exists(cache / "content-download-Zz99Zz") ? 0 : 4;
    });
    if (!status) GTEST_SKIP() << "no mount namespaces here";
    EXPECT_EQ(*status, 0);
  }
}

// A job's folder appears under its name only by a rename, once its lock is taken: made by mkdir under
// that name, it would stand there unlocked for a moment, and a sweep could take it for a leftover.
TEST(ScratchDir, AppearsUnderItsNameOnlyByARename) {
  test::TempDir dir;
  const sfs::path cache = dir / "cache";
  sfs::create_directories(cache);
  const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), cache.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const ScratchDir job(cache, "import-");
  alignas(inotify_event) char buf[4096];
  std::vector<std::string> created, renamed;
  for (ssize_t n; (n = ::read(watch.get(), buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      (e->mask & IN_CREATE ? created : renamed).push_back(e->len ? e->name : "");
      at += sizeof(inotify_event) + e->len;
    }
  }
  EXPECT_EQ(renamed, std::vector<std::string>{job.path().filename().string()});
  for (const std::string& name : created) {
    EXPECT_NE(name.rfind("import-", 0), 0u) << name;
    EXPECT_TRUE(is_reserved_name(name)) << name;  // nothing from outside may plant one
  }
}

// What the launcher names for itself where outside content goes too, at any level of a path.
TEST(ReservedNames, TheLaunchersOwnPrefixesAtAnyLevel) {
  const struct {
    const char* path;
    bool reserved;
  } cases[] = {
      {".corvane-restore-AAAAAA", true},
      {".corvane-restore-AAAAAA/ready", true},
      {"saves/.corvane-restore-B/old/W/level.dat", true},
      {".making-x/y", true},
      {".making-.corvane-restore-Q", true},
      {".staging-z", true},
      {"config/deep/.staging-y/z.toml", true},
      {"mods/a.jar", false},
      {".corvane/content.json", false},
      {"corvane-restore-A", false},
      {"config/.making", false},
      {"saves/My .staging-world/level.dat", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_reserved_component(c.path), c.reserved) << c.path;
  EXPECT_TRUE(is_reserved_name(".staging-z"));
  EXPECT_FALSE(is_reserved_name("saves"));
}

// Many jobs making folders while another start sweeps beside them: the sweep takes none of them.
TEST(ScratchSweep, ASweepBesideRunningJobsTakesNoneOfTheirFolders) {
  test::TempDir dir;
  const sfs::path cache = dir / "cache";
  sfs::create_directories(cache);
  std::atomic<bool> done{false};
  std::atomic<size_t> swept{0};
  std::thread sweeper([&] {
    while (!done) swept += sweep_scratch(cache, "import-");
  });
  std::vector<std::thread> jobs;
  for (int t = 0; t < 4; ++t)
    jobs.emplace_back([&] {
      for (int i = 0; i < 250; ++i) ScratchDir job(cache, "import-");
    });
  for (auto& j : jobs) j.join();
  done = true;
  sweeper.join();
  EXPECT_EQ(swept, 0u);
  EXPECT_EQ(names_in(cache), std::vector<std::string>{});
}

// A maker ended between making its folder and naming it leaves an empty hidden folder: the sweep of
// that prefix removes it without counting it as a job's, unless its maker still holds it.
TEST(ScratchSweep, FoldersLeftBeforeTheirNamingGoQuietlyUnlessHeld) {
  test::TempDir dir;
  const sfs::path cache = dir / "cache";
  for (const char* name : {".making-import-Ab12Cd", ".making-import-Held12", ".making-export-Ab12Cd"})
    sfs::create_directories(cache / name);
  const Fd held(::open((cache / ".making-import-Held12").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  EXPECT_EQ(sweep_scratch(cache, "import-"), 0u);
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{".making-export-Ab12Cd", ".making-import-Held12"}));
}

}  // namespace
}  // namespace cv::fs
