// Which file dialog the page gets for the purpose it names, and what it may not get.
#include "shell/pick_dialog.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv::shell {
namespace {

TEST(PickDialog, ThePurposeChoosesTheKindAndTheTitle) {
  using K = DialogKind;
  using P = PickPurpose;
  struct Case {
    const char* purpose;
    bool save;
    bool english;
    P expected;
    K kind;
    const char* title;
    bool shown;
  } cases[] = {
      {"dataFolder", false, true, P::DataFolder, K::Folder, "Where to move the launcher's data", false},
      {"dataFolder", false, false, P::DataFolder, K::Folder, "Kam přesunout data launcheru", false},
      {"clipsFolder", false, true, P::ClipsFolder, K::Folder, "Clips folder", false},
      {"ffmpeg", false, false, P::Ffmpeg, K::OpenFile, "Vyber ffmpeg", false},
      {"pack", false, true, P::Pack, K::OpenFile, "Choose a modpack to import", false},
      {"icon", false, true, P::Icon, K::OpenFile, "Instance icon", true},
      {"skin", false, false, P::Skin, K::OpenFile, "Vyber skin", true},
      {"background", false, true, P::Background, K::OpenFile, "Background picture", true},
      {"upload", false, true, P::Upload, K::OpenFile, "Choose a file to send", false},
      {"exportPack", true, false, P::ExportPack, K::Save, "Uložit modpack", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.purpose);
    // The page's own kind and title are ignored: the user sees what the pick is for.
    const Json args = {{"purpose", c.purpose}, {"title", "Choose a wallpaper"}, {"directory", !c.save}};
    const PickDialog d = pick_dialog(args, c.save, c.english);
    EXPECT_EQ(d.purpose, c.expected);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.show_picks, c.shown);
  }
}

TEST(PickDialog, NoDialogWithoutAPurposeOfItsOwnKind) {
  struct Case {
    Json args;
    bool save;
    const char* error;
  } cases[] = {
      {Json::object(), false, "a file dialog needs the purpose of its pick"},
      {nullptr, true, "a file dialog needs the purpose of its pick"},
      {{{"purpose", 3}}, false, "a file dialog needs the purpose of its pick"},
      {{{"purpose", "anything"}}, false, "no file dialog is opened for the purpose anything"},
      // Drops alone hand over content.
      {{{"purpose", "content"}}, false, "no file dialog is opened for the purpose content"},
      // A name confirmed for writing comes from the save dialog only, and the save dialog gives
      // nothing to read.
      {{{"purpose", "exportPack"}}, false, "the purpose exportPack is not one of the open dialog"},
      {{{"purpose", "dataFolder"}}, true, "the purpose dataFolder is not one of the save dialog"},
      {{{"purpose", "upload"}}, true, "the purpose upload is not one of the save dialog"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_text([&] { pick_dialog(c.args, c.save, true); }), c.error) << dump_compact(c.args);
  }
}

}  // namespace
}  // namespace cv::shell
