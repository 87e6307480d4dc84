/*
 * Checks the record of paths the user handed over, each kept under the purpose it was picked for.
 * note_user_paths adds to it, is_user_path asks it, and forget_user_paths empties it. The record
 * outlives a single test, so the tests that use it clear it at their start and end.
 */
#include "core/user_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv {
namespace {

using P = PickPurpose;

TEST(UserPaths, RecordsWhatWasHandedOverUpToTheCap) {
  forget_user_paths();
  // The second path is matched with its "." and ".." folded away, as /home/u/pics/icon.png. The
  // empty entry is not recorded, so an empty question stays false below.
  note_user_paths(P::Pack, {"/home/u/Downloads/Mod.jar", "/home/u/./pics/../pics/icon.png", ""});
  EXPECT_TRUE(is_user_path(P::Pack, "/home/u/Downloads/Mod.jar"));
  EXPECT_TRUE(is_user_path(P::Pack, "/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path(P::Pack, "/home/u//pics/./icon.png"));
  // Near misses: other letter case, the parent folder, a relative path and a trailing slash do not
  // match.
  for (const std::string other : {"", "/home/u/Downloads/mod.jar", "/home/u/Downloads", "/etc/passwd",
                                  "home/u/Downloads/Mod.jar", "/home/u/pics/icon.png/"})
    EXPECT_FALSE(is_user_path(P::Pack, other)) << other;

  // The oldest go first; a path handed over again counts as new.
  for (size_t i = 0; i + 1 < kMaxUserPaths; ++i) {
    // Two paths are already recorded and the loop adds kMaxUserPaths - 1, one more than fits, so
    // Mod.jar drops out. Noting the icon again after /f/0 moves it behind that path, so /f/last
    // pushes out /f/0 and /f/after pushes out the icon.
    note_user_paths(P::Pack, {"/f/" + std::to_string(i)});
    if (i == 0) note_user_paths(P::Pack, {"/home/u/pics/icon.png"});
  }
  EXPECT_FALSE(is_user_path(P::Pack, "/home/u/Downloads/Mod.jar"));
  EXPECT_TRUE(is_user_path(P::Pack, "/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path(P::Pack, "/f/0"));
  note_user_paths(P::Pack, {"/f/last"});
  EXPECT_FALSE(is_user_path(P::Pack, "/f/0"));
  EXPECT_TRUE(is_user_path(P::Pack, "/home/u/pics/icon.png"));
  note_user_paths(P::Pack, {"/f/after"});
  EXPECT_FALSE(is_user_path(P::Pack, "/home/u/pics/icon.png"));
  EXPECT_TRUE(is_user_path(P::Pack, "/f/after"));
  forget_user_paths();
  EXPECT_FALSE(is_user_path(P::Pack, "/f/after"));
}

TEST(UserPaths, APickCountsOnlyForWhatItWasPickedFor) {
  forget_user_paths();
  // The user picked their home folder to move the data into, and saved a pack under a name.
  note_user_paths(P::DataFolder, {"/home/u"});
  note_user_paths(P::ExportPack, {"/home/u/out/pack.zip"});
  EXPECT_TRUE(is_user_path(P::DataFolder, "/home/x/../u"));
  EXPECT_TRUE(is_user_path(P::ExportPack, "/home/u/out/./pack.zip"));
  // ExportPack is in this list although it has a path of its own: a purpose vouches for its
  // recorded paths only.
  for (P other : {P::ClipsFolder, P::Upload, P::Pack, P::Content, P::ExportPack})
    EXPECT_FALSE(is_user_path(other, "/home/u")) << pick_purpose_name(other);
  EXPECT_FALSE(is_user_path(P::Pack, "/home/u/out/pack.zip"));

  // Picked again for another purpose, a path counts for both.
  note_user_paths(P::ClipsFolder, {"/home/u"});
  EXPECT_TRUE(is_user_path(P::DataFolder, "/home/u"));
  EXPECT_TRUE(is_user_path(P::ClipsFolder, "/home/u"));
  forget_user_paths();
  EXPECT_FALSE(is_user_path(P::ClipsFolder, "/home/u"));
}

TEST(UserPaths, PurposesByThePagesNames) {
  for (P p : {P::DataFolder, P::ClipsFolder, P::Ffmpeg, P::Pack, P::Icon, P::Skin, P::Background, P::Upload,
              P::ExportPack, P::Content}) {
    ASSERT_FALSE(pick_purpose_name(p).empty());
    EXPECT_EQ(pick_purpose_named(pick_purpose_name(p)), p);
  }
  // The round trip above would still pass if a name changed in both directions, so one name is
  // pinned literally. Matching is case-sensitive.
  EXPECT_EQ(pick_purpose_named("dataFolder"), P::DataFolder);
  for (const char* unknown : {"", "DataFolder", "data folder", "any"})
    EXPECT_EQ(pick_purpose_named(unknown), std::nullopt) << unknown;
}

}  // namespace
}  // namespace cv
