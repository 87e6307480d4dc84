// Scratch folders: new and locked while their job runs, and the start-up sweep that removes only
// what no lock holds.
#include "platform/scratch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace cv::fs
