#include "core/user_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv {
namespace {

TEST(UserPaths, RecordsWhatWasHandedOverUpToTheCap) {
  forget_user_paths();
  note_user_paths({"/home/u/Downloads/Mod.jar", "/home/u/./pics/../pics/icon.png", ""});
  EXPECT_TRUE(is_user_path("/home/u/Downloads/Mod.jar"));
  EXPECT_TRUE(is_user_path("/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path("/home/u//pics/./icon.png"));
  for (const std::string other : {"", "/home/u/Downloads/mod.jar", "/home/u/Downloads", "/etc/passwd",
                                  "home/u/Downloads/Mod.jar", "/home/u/pics/icon.png/"})
    EXPECT_FALSE(is_user_path(other)) << other;

  // The oldest go first; a path handed over again counts as new.
  for (size_t i = 0; i + 1 < kMaxUserPaths; ++i) {
    note_user_paths({"/f/" + std::to_string(i)});
    if (i == 0) note_user_paths({"/home/u/pics/icon.png"});
  }
  EXPECT_FALSE(is_user_path("/home/u/Downloads/Mod.jar"));
  EXPECT_TRUE(is_user_path("/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path("/f/0"));
  note_user_paths({"/f/last"});
  EXPECT_FALSE(is_user_path("/f/0"));
  EXPECT_TRUE(is_user_path("/home/u/pics/icon.png"));
  note_user_paths({"/f/after"});
  EXPECT_FALSE(is_user_path("/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path("/f/after"));
  forget_user_paths();
  EXPECT_FALSE(is_user_path("/f/after"));
}

TEST(UserPaths, SaveDialogNamesAreKeptApartFromPickedOnes) {
  forget_user_paths();
  forget_save_paths();
  note_save_path("/home/u/out/pack.zip");
  note_user_paths({"/home/u/in/pack.zip"});
  EXPECT_TRUE(is_save_path("/home/u/out/./pack.zip"));
  EXPECT_FALSE(is_user_path("/home/u/out/pack.zip"));
  EXPECT_FALSE(is_save_path("/home/u/in/pack.zip"));
  EXPECT_FALSE(is_save_path(""));
  forget_save_paths();
  EXPECT_FALSE(is_save_path("/home/u/out/pack.zip"));
  EXPECT_TRUE(is_user_path("/home/u/in/pack.zip"));
  forget_user_paths();
}

}  // namespace
}  // namespace cv
