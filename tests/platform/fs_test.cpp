#include "platform/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/tree.hpp"
#include "support/fsync_spy.hpp"
#include "support/test_support.hpp"

namespace cv::fs {
namespace {

using cv::test::read_text;
using cv::test::TempDir;
using cv::test::write_sparse_text;
using cv::test::write_text;

unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

size_t entries(const stdfs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : stdfs::directory_iterator(dir)) ++n;
  return n;
}

TEST(Fs, AtomicWriteCreatesParentsAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "a/b/c.json";
  write_file_atomic(target, "{}", 0600);
  EXPECT_EQ(read_text(target), "{}");
  EXPECT_EQ(mode_of(target), 0600u);
  write_file_atomic(target, "[1]", 0600);
  EXPECT_EQ(read_text(target), "[1]");
  EXPECT_EQ(entries(dir / "a/b"), 1u);
}

// A file written without a name is nowhere to be found until its commit, so a process ended
// before then leaves nothing; where the file system has no unnamed files it falls back to a name.
TEST(Fs, AnUnnamedTemporaryFileAppearsOnlyAsTheDestination) {
  TempDir dir;
  const auto dest = dir / "pack.zip";
  write_text(dir / "pack.part", "the user's");
  {
    TempFile tmp(dest, "zip", 0666, TempFile::Naming::unnamed);
    tmp.write("new");
    if (tmp.path().empty()) {
      EXPECT_EQ(entries(dir.path()), 1u);
    }
    tmp.commit();
  }
  {
    TempFile dropped(dest, "zip", 0666, TempFile::Naming::unnamed);
    dropped.write("never committed");
  }
  EXPECT_EQ(read_text(dest), "new");
  EXPECT_EQ(read_text(dir / "pack.part"), "the user's");
  EXPECT_EQ(entries(dir.path()), 2u);
}

// Where the kernel will not name an unnamed file by its descriptor (no privilege) and /proc is not
// there to name it by, the write still lands whole: /proc missing from the start gives a named file
// at once, and /proc gone by the commit a named copy. The child covers /proc in namespaces of its
// own and then takes other credentials than those the file was opened with, which makes the
// kernel refuse the descriptor as it refuses an unprivileged caller.
TEST(Fs, AnUnnamedFileThatCannotBeNamedStillLandsWhole) {
  const struct {
    const char* name;
    bool proc_gone_before_the_file;
  } cases[] = {{"no /proc from the start", true}, {"/proc gone before the commit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto dest = dir / "settings.json";
    write_text(dest, "old");
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        return fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::close(fd) == 0;
      };
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
          !put("/proc/self/gid_map", fmt::format("0 {} 1", gid)) ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(77);
      const auto cover_proc = [] { return ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0; };
      if (c.proc_gone_before_the_file && !cover_proc()) ::_exit(77);
      try {
        TempFile tmp(dest, "tmp", 0666, TempFile::Naming::unnamed);
        tmp.write("whole");
        tmp.sync();
        if (!c.proc_gone_before_the_file && !cover_proc()) ::_exit(77);
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
        tmp.commit();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ::_exit(1);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user namespaces here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_text(dest), "whole");
    EXPECT_EQ(entries(dir.path()), 1u);
  }
}

// A power cut after an atomic write keeps the old file or the whole new one: the new file reaches
// the disk before its rename, and the rename before the call returns.
TEST(Fs, AtomicWritesSyncTheFileBeforeItsRenameAndTheFolderAfter) {
  TempDir dir;
  write_text(dir / "from", "new bytes");
  const std::pair<const char*, std::function<void(const stdfs::path&)>> writers[] = {
      {"write_file_atomic", [](const stdfs::path& to) { write_file_atomic(to, "new bytes"); }},
      {"copy_file_atomic", [&](const stdfs::path& to) { copy_file_atomic(dir / "from", to); }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    const auto dest = dir / name / "file";
    write_text(dest, "old");
    const test::FsyncSpy spy(dest);
    write(dest);
    EXPECT_EQ(read_text(dest), "new bytes");
    EXPECT_TRUE(spy.synced(dest, false)) << "the file before its rename";
    EXPECT_TRUE(spy.synced(dest.parent_path(), true)) << "the folder after the rename";
  }
}

// A tree published as a whole is written unsynced and reaches the disk by one sync before it is
// renamed into place.
TEST(Fs, ATreeWrittenDeferredIsSyncedOnceBeforeItsRename) {
  TempDir dir;
  write_text(dir / "from", "new bytes");
  const auto staged = dir / "staged", placed = dir / "placed";
  create_dirs(staged / "sub");
  const test::FsyncSpy spy(placed);
  copy_file_atomic(dir / "from", staged / "a", Sync::deferred);
  copy_file_atomic(dir / "from", staged / "sub" / "b", Sync::deferred);
  EXPECT_EQ(spy.fsyncs(), 0u);
  sync_tree(staged);
  ASSERT_EQ(::rename(staged.c_str(), placed.c_str()), 0);
  EXPECT_EQ(read_text(placed / "sub" / "b"), "new bytes");
  EXPECT_TRUE(spy.tree_synced(placed));
  EXPECT_NE(cv::test::error_text([&] { sync_tree(dir / "missing"); }).find("sync "), std::string::npos);
}

// A rename between two places works only within one mount; another mount of the same file system
// counts as another place.
TEST(Fs, SameMountTellsWhereARenameCanGo) {
  TempDir dir;
  create_dirs(dir / "a");
  create_dirs(dir / "bound");
  EXPECT_TRUE(same_mount(dir / "a", dir / "not" / "yet"));
  EXPECT_TRUE(same_file_system(dir / "a", dir.path()));
  EXPECT_FALSE(same_mount(dir / "a", "/proc"));
  EXPECT_FALSE(same_file_system(dir / "a", "/proc"));
  const std::optional<int> status = test::in_private_mounts([&] {
    if (::mount((dir / "a").c_str(), (dir / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
    return same_file_system(dir / "a", dir / "bound") && !same_mount(dir / "a", dir / "bound") ? 0 : 2;
  });
  if (status) {
    EXPECT_EQ(*status, 0);
  }
}

TEST(Fs, AtomicWriteKeepsAnExistingModeUnlessNarrowingToPrivate) {
  TempDir dir;
  auto target = dir / "f";
  write_text(target, "old");
  ::chmod(target.c_str(), 0640);
  write_file_atomic(target, "new");
  EXPECT_EQ(mode_of(target), 0640u);
  write_file_atomic(target, "secret", 0600);
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(Fs, FailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  write_text(dir / "file", "x");
  // A parent that is a regular file: the write cannot even start.
  try {
    write_file_atomic(dir / "file/child.json", "{}");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), os_error_text(ENOTDIR));
  }
  // A directory in the target's place: the rename fails and the temporary file is removed.
  stdfs::create_directories(dir / "taken");
  EXPECT_THROW(write_file_atomic(dir / "taken", "{}"), Error);
  EXPECT_TRUE(stdfs::is_directory(dir / "taken"));
  EXPECT_EQ(entries(dir.path()), 2u);
  EXPECT_EQ(read_text(dir / "file"), "x");
}

TEST(Fs, CopiesReplaceALinkAtTheDestinationAndNeverWriteThroughOne) {
  TempDir dir, outside;
  write_text(dir / "from", "object bytes");
  write_text(outside / "victim", "precious");
  // A link where the copy goes, and one at the name a copy used to be staged under.
  stdfs::create_symlink(outside / "victim", dir / "to");
  stdfs::create_symlink(outside / "victim", dir / "other.copy");
  copy_file_atomic(dir / "from", dir / "to");
  copy_file_atomic(dir / "from", dir / "other");
  EXPECT_EQ(read_text(outside / "victim"), "precious");
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(dir / "to")));
  EXPECT_EQ(read_text(dir / "to"), "object bytes");
  EXPECT_EQ(read_text(dir / "other"), "object bytes");
  EXPECT_EQ(entries(dir.path()), 4u);  // from, to, other, the planted other.copy: nothing else

  // A temporary file that is never committed is removed with its object.
  {
    TempFile t(dir / "x", "part");
    t.write("half");
    EXPECT_TRUE(stdfs::exists(t.path()));
  }
  EXPECT_EQ(entries(dir.path()), 4u);
  EXPECT_FALSE(stdfs::exists(dir / "x"));
}

TEST(Fs, ReadFileReportsTheOsError) {
  TempDir dir;
  try {
    read_file(dir / "none");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  }
  write_text(dir / "bin", std::string("a\0b", 3));
  EXPECT_EQ(read_file(dir / "bin"), std::string("a\0b", 3));
}

TEST(Fs, SafeJoinRefusesNamesThatLeaveTheirFolder) {
  const stdfs::path base = "/data/meta/versions";
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"1.20.1", true},
      {"1.20.1/1.20.1.json", true},
      {"com/mojang/x/1.0/x-1.0.jar", true},
      {"..", false},
      {"../accounts.json", false},
      {"a/../../b", false},
      {"a/./b", false},
      {".", false},
      {"", false},
      {"/etc/passwd", false},
      {"a\\..\\b", false},
      {std::string("a\0b", 3), false},
      {"..hidden", true},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(safe_join(base, c.name, "version"), base / c.name) << c.name;
    } else {
      try {
        safe_join(base, c.name, "version");
        ADD_FAILURE() << "accepted " << c.name;
      } catch (const Error& e) {
        EXPECT_EQ(e.text(), "version " + c.name + " leaves its folder");
      }
    }
  }
}

TEST(Fs, IsWithinComparesNormalisedComponents) {
  EXPECT_TRUE(is_within("/a/b", "/a/b/c"));
  EXPECT_TRUE(is_within("/a/b/", "/a/b/c/../d"));
  EXPECT_TRUE(is_within("/a/b", "/a/b"));
  EXPECT_FALSE(is_within("/a/b", "/a/bc"));
  EXPECT_FALSE(is_within("/a/b", "/a/b/../c"));
  EXPECT_FALSE(is_within("/a/b", "a/b/c"));
}

TEST(Fs, CreateDirsReportsAFileInTheWay) {
  TempDir dir;
  create_dirs(dir / "x/y");
  EXPECT_TRUE(stdfs::is_directory(dir / "x/y"));
  write_text(dir / "f", "");
  EXPECT_THROW(create_dirs(dir / "f/g"), Error);
}

TEST(Fs, BoundedReadsKeepWholeLinesFromTheChosenEnd) {
  TempDir dir;
  struct Case {
    std::string text;
    size_t cap;
    FileEnd keep;
    std::string expected;
  } cases[] = {
      {"one\ntwo\n", 8, FileEnd::tail, "one\ntwo\n"},  // fits: whole
      {"one\ntwo\n", 8, FileEnd::head, "one\ntwo\n"},
      {"first\nsecond\nthird", 12, FileEnd::tail, "second\nthird"},
      {"first\nsecond\nthird", 11, FileEnd::tail, "third"},  // the cut line is left out
      {"ab\ncd\nef\n", 6, FileEnd::tail, "cd\nef\n"},        // the cut falls on a line's edge
      {"ab\ncd\nef\n", 5, FileEnd::head, "ab\ncd"},
      {"ab\ncd\nef\n", 4, FileEnd::head, "ab"},
      {"\xC5\xBEluva\n\xC5\xBE", 3, FileEnd::tail, "\xC5\xBE"},
      {"\xC5\xBEluva\n\xC5\xBE\xC5\xBE", 3, FileEnd::tail, ""},  // never half a character
      {"ab\xC5\xBE\n", 3, FileEnd::head, ""},
  };
  for (const Case& c : cases) {
    write_text(dir / "log", c.text);
    EXPECT_EQ(read_lines_bounded(dir / "log", c.cap, c.keep), c.expected) << c.text << " " << c.cap;
  }

  // Gigabytes of log: only the end is read, and it ends with the last lines.
  write_sparse_text(dir / "huge", "start\n", uint64_t(4) << 30, "\nlast line\n");
  const std::string tail = read_lines_bounded(dir / "huge", kGameTextReadCap, FileEnd::tail);
  EXPECT_EQ(tail, "last line\n");
  const std::string head = read_lines_bounded(dir / "huge", kGameTextReadCap, FileEnd::head);
  EXPECT_EQ(head, "start");

  // What is no regular file is refused at once, a named pipe without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(cv::test::error_text([&] { read_lines_bounded(dir / "pipe", 10, FileEnd::tail); }),
            "Invalid argument (os error 22)");
  EXPECT_EQ(cv::test::error_text([&] { read_lines_bounded(dir.path(), 10, FileEnd::tail); }),
            "Is a directory (os error 21)");
  EXPECT_EQ(cv::test::error_text([&] { read_lines_bounded(dir / "none", 10, FileEnd::tail); }),
            "No such file or directory (os error 2)");
}

TEST(Fs, RenameNoReplaceKeepsBothFiles) {
  TempDir dir;
  write_text(dir / "x.jar", "new");
  write_text(dir / "x.jar.disabled", "old");
  EXPECT_FALSE(rename_no_replace(dir / "x.jar", dir / "x.jar.disabled"));
  EXPECT_EQ(read_text(dir / "x.jar"), "new");
  EXPECT_EQ(read_text(dir / "x.jar.disabled"), "old");
  // A folder or a dangling link at the new name is something too.
  stdfs::create_directory(dir / "y.jar.disabled");
  write_text(dir / "y.jar", "y");
  EXPECT_FALSE(rename_no_replace(dir / "y.jar", dir / "y.jar.disabled"));
  stdfs::create_symlink(dir / "nowhere", dir / "z.jar.disabled");
  EXPECT_FALSE(rename_no_replace(dir / "x.jar", dir / "z.jar.disabled"));
  EXPECT_EQ(read_text(dir / "x.jar"), "new");

  EXPECT_TRUE(rename_no_replace(dir / "x.jar.disabled", dir / "w.jar"));
  EXPECT_EQ(read_text(dir / "w.jar"), "old");
  EXPECT_FALSE(stdfs::exists(dir / "x.jar.disabled"));
  EXPECT_EQ(cv::test::error_text([&] { rename_no_replace(dir / "gone", dir / "v"); }),
            "No such file or directory (os error 2)");
}

TEST(Fs, CopyNoReplaceKeepsWhatStandsAndTheSourcesModeAndTime) {
  TempDir dir, outside;
  write_text(dir / "from", "clip bytes");
  ::chmod((dir / "from").c_str(), 0640);
  const auto when =
      stdfs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)));
  stdfs::last_write_time(dir / "from", when);
  const Fd from(::open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC));
  write_text(outside / "victim", "precious");
  stdfs::create_symlink(outside / "victim", dir / "link");
  write_text(dir / "taken", "kept");
  for (const char* name : {"link", "taken"})
    EXPECT_FALSE(copy_file_no_replace(from.get(), dir / name)) << name;
  EXPECT_EQ(read_text(outside / "victim"), "precious");
  EXPECT_EQ(read_text(dir / "taken"), "kept");
  EXPECT_EQ(entries(dir.path()), 3u);  // no copy left behind

  EXPECT_TRUE(copy_file_no_replace(from.get(), dir / "to"));
  EXPECT_EQ(read_text(dir / "to"), "clip bytes");
  EXPECT_EQ(mode_of(dir / "to"), 0640u);
  EXPECT_EQ(stdfs::last_write_time(dir / "to"), when);
  EXPECT_EQ(stdfs::hard_link_count(dir / "to"), 1u);
}

}  // namespace
}  // namespace cv::fs
