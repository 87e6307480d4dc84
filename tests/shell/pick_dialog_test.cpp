// Which file dialog the page gets for the purpose it names, and what it may not get.
#include "shell/pick_dialog.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv::shell {
namespace {

TEST(PickDialog, ThePurposeChoosesTheKindAndTheTitle) {
  struct Case {
    Json args;
    bool save;
    bool english;
    PickPurpose purpose;
    DialogKind kind;
    const char* title;
    bool shown;
  } cases[] = {
      // The page's own kind and title are ignored: the user sees what the pick is for.
      {{{"purpose", "dataFolder"}, {"title", "Choose a wallpaper"}, {"directory", false}}, false, true,
       PickPurpose::DataFolder, DialogKind::Folder, "Where to move the launcher's data", false},
      {{{"purpose", "dataFolder"}}, false, false, PickPurpose::DataFolder, DialogKind::Folder,
       "Kam přesunout data launcheru", false},
      {{{"purpose", "clipsFolder"}}, false, true, PickPurpose::ClipsFolder, DialogKind::Folder, "Clips folder",
       false},
      {{{"purpose", "ffmpeg"}}, false, false, PickPurpose::Ffmpeg, DialogKind::OpenFile, "Vyber ffmpeg", false},
      {{{"purpose", "pack"}, {"directory", true}}, false, true, PickPurpose::Pack, DialogKind::OpenFile,
       "Choose a modpack to import", false},
      {{{"purpose", "icon"}}, false, true, PickPurpose::Icon, DialogKind::OpenFile, "Instance icon", true},
      {{{"purpose", "skin"}}, false, false, PickPurpose::Skin, DialogKind::OpenFile, "Vyber skin", true},
      {{{"purpose", "background"}}, false, true, PickPurpose::Background, DialogKind::OpenFile,
       "Background picture", true},
      {{{"purpose", "upload"}}, false, true, PickPurpose::Upload, DialogKind::OpenFile, "Choose a file to send",
       false},
      {{{"purpose", "exportPack"}, {"defaultPath", "a.zip"}}, true, false, PickPurpose::ExportPack,
       DialogKind::Save, "Uložit modpack", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(dump_compact(c.args));
    const PickDialog d = pick_dialog(c.args, c.save, c.english);
    EXPECT_EQ(d.purpose, c.purpose);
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
