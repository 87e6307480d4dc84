// Copying and removing whole folder trees.
#include "platform/tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "support/test_support.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;

TEST(TreeTest, CopyTakesEveryEntryFollowingLinks) {
  TempDir t;
  write_text(t / "src/a.txt", "a");
  write_text(t / "src/deep/er/b.bin", std::string(300000, 'b'));
  sfs::create_directories(t / "src/empty");
  write_text(t / "shared/c.txt", "c");
  sfs::create_directory_symlink(t / "shared", t / "src/linked-dir");
  sfs::create_symlink(t / "src/a.txt", t / "src/linked-file");
  sfs::permissions(t / "src/a.txt",
                   sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::owner_exec);
  write_text(t / "src/skip-me", "x");

  // The skip test sees paths relative to the source root, hence the bare name.
  fs::copy_dir_recursive(t / "src", t / "out/copy",
                         {.skip = [](const sfs::path& rel) { return rel == "skip-me"; }});
  EXPECT_EQ(read_text(t / "out/copy/a.txt"), "a");
  EXPECT_EQ(read_text(t / "out/copy/deep/er/b.bin"), std::string(300000, 'b'));
  EXPECT_TRUE(sfs::is_directory(t / "out/copy/empty"));
  // The link is replaced by a real folder with its own copy of the target's content.
  EXPECT_FALSE(sfs::is_symlink(t / "out/copy/linked-dir"));
  EXPECT_EQ(read_text(t / "out/copy/linked-dir/c.txt"), "c");
  EXPECT_EQ(read_text(t / "out/copy/linked-file"), "a");
  EXPECT_FALSE(sfs::exists(t / "out/copy/skip-me"));
  EXPECT_TRUE((sfs::status(t / "out/copy/a.txt").permissions() & sfs::perms::owner_exec) != sfs::perms::none);
}

TEST(TreeTest, CopyStopsAtTheFirstFailureAndAtLinkLoops) {
  TempDir t;
  write_text(t / "src/a.txt", "a");
  // The link leads back to its own parent, so following it would never end. The error must name
  // src/loop itself, the first step into the cycle.
  sfs::create_directory_symlink(t / "src", t / "src/loop");
  EXPECT_EQ(error_text([&] { fs::copy_dir_recursive(t / "src", t / "dst"); }),
            "copy " + (t / "src/loop").string() + ": Too many levels of symbolic links (os error 40)");
  // The loop has to go first, or its error could come before the dangling link's.
  sfs::remove(t / "src/loop");
  sfs::create_symlink(t / "nowhere", t / "src/dangling");
  EXPECT_NE(error_text([&] { fs::copy_dir_recursive(t / "src", t / "dst2"); }).find("(os error 2)"),
            std::string::npos);
  EXPECT_NE(error_text([&] { fs::copy_dir_recursive(t / "missing", t / "dst3"); }).find("list "),
            std::string::npos);
  // The dangling link is still in src, yet the error expected is the one for making a destination
  // below a regular file.
  write_text(t / "file", "");
  EXPECT_NE(error_text([&] { fs::copy_dir_recursive(t / "src", t / "file/sub"); }).find("create "),
            std::string::npos);
}

TEST(TreeTest, RemoveNeverFollowsLinks) {
  TempDir t;
  write_text(t / "keep/k.txt", "k");
  write_text(t / "gone/a/b/c.txt", "c");
  sfs::create_directory_symlink(t / "keep", t / "gone/a/link");
  fs::remove_tree(t / "gone");
  EXPECT_FALSE(sfs::exists(t / "gone"));
  EXPECT_EQ(read_text(t / "keep/k.txt"), "k");
  // A tree that is already gone is no error, but a path that runs through a regular file is, as
  // the next check shows.
  EXPECT_NO_THROW(fs::remove_tree(t / "gone"));
  EXPECT_NE(error_text([&] { fs::remove_tree(t / "keep/k.txt/x"); }).find("remove "), std::string::npos);
}

TEST(TreeTest, RemoveTakesATreeDeeperThanThePathLimitWithoutLeakingDescriptors) {
  TempDir t;
  write_text(t / "keep/k.txt", "k");
  // 32,000 levels: a 64,000-byte path, made (as an extraction makes it) relative to each parent.
  int dir = ::open((t / "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 32000; ++level) {
    // Only the top folder has its own name, so that remove_tree can be given a short path to the
    // whole chain.
    const char* name = level == 0 ? "deep" : "a";
    ASSERT_EQ(::mkdirat(dir, name, 0777), 0) << level;
    const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    // The parent is closed by now, so the chain is built with one folder open at a time, however
    // deep it gets.
    dir = next;
    // Halfway down, a link out of the tree and a second folder make the removal handle siblings as
    // well as a single chain.
    if (level == 16000) {
      ASSERT_EQ(::symlinkat((t / "keep").c_str(), dir, "link"), 0);
      ASSERT_EQ(::mkdirat(dir, "side", 0777), 0);
    }
  }
  ::close(::openat(dir, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ::close(dir);
  // Listing the folder opens a descriptor of its own, which is counted in both readings and so
  // cancels out.
  const auto open_fds = [] { return std::distance(sfs::directory_iterator("/proc/self/fd"), {}); };
  const auto before = open_fds();
  fs::remove_tree(t / "deep");
  EXPECT_FALSE(sfs::exists(t / "deep"));
  EXPECT_EQ(read_text(t / "keep/k.txt"), "k");
  // An equal count shows that no descriptor opened on the way down stayed open.
  EXPECT_EQ(open_fds(), before);
}

}  // namespace
}  // namespace cv::test
