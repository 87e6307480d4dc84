/*
 * Checks how the clip settings are parsed, brought into range, written and loaded at start-up, and
 * how the ffmpeg program is found. Parsing and normalising are separate steps: the parser throws
 * on a document of the wrong shape, while normalising repairs values that parsed but are out of
 * range. Start-up joins them, taking an existing file or the defaults and saving the result. Every
 * test runs in a temporary home, because the paths are worked out from environment variables. The
 * lookup tests also change state shared by the whole process, such as the executable's folder, the
 * picked paths and the working folder, and have to put it back before they end.
 */
#include "clips/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/user_paths.hpp"
#include "support/test_support.hpp"

namespace cv::clips {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// A home of its own: HOME and XDG_CONFIG_HOME under one temporary folder.
class ClipsSettingsTest : public ::testing::Test {
 protected:
  // Has to stay the first member: the two variables below are built from it. Members are destroyed
  // in reverse order, so the folder also outlives both of them.
  TempDir root;
  ScopedEnv home{"HOME", (root / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (root / "home" / ".config").string()};
  stdfs::path cfg() const { return root / "home" / ".config"; }
};

// Numbers with a range are clamped to the nearer end, so 5 buffer seconds become 10 and 601 become
// 600. Values from a fixed set have no nearer end and fall back to the default: 45 fps gives 60,
// while 120 is kept.
TEST_F(ClipsSettingsTest, NormalisationClampsAndReplaces) {
  ClipsSettings s;
  s.bufferSecs = 5;
  s.postSecs = 12.5f;
  s.fps = 45;
  // Quality names are compared with their case, so "High" is unknown and gives "balanced".
  s.quality = "High";
  s.micVolume = 7;
  s.audioOffsetMs = -5000;
  s.hotkey = "   ";
  s.clipsDir = "";
  normalize_clips_settings(s);
  EXPECT_EQ(s.bufferSecs, 10u);
  EXPECT_EQ(s.postSecs, 10.0f);
  EXPECT_EQ(s.fps, 60u);
  EXPECT_EQ(s.quality, "balanced");
  EXPECT_EQ(s.micVolume, 3.0f);
  EXPECT_EQ(s.audioOffsetMs, -1000);
  EXPECT_EQ(s.hotkey, "F8");
  EXPECT_EQ(s.clipsDir, (root / "home" / "Corvane Clips").string());

  s.bufferSecs = 601;
  s.postSecs = -1;
  s.fps = 120;
  s.quality = "small";
  // Spaces matter only for deciding whether the hotkey is blank: "   " was replaced by F8 above,
  // but " F9 " keeps its spaces.
  s.hotkey = " F9 ";
  normalize_clips_settings(s);
  EXPECT_EQ(s.bufferSecs, 600u);
  EXPECT_EQ(s.postSecs, 0.0f);
  EXPECT_EQ(s.fps, 120u);
  EXPECT_EQ(s.quality, "small");
  EXPECT_EQ(s.hotkey, " F9 ");
}

TEST_F(ClipsSettingsTest, ReadingRejectsWholeDocumentsOfTheWrongShape) {
  // Whole-number fields go by how the number is written, so 60.0 and 6e1 are refused although both
  // equal 60. 4294967296 is one past the largest unsigned 32-bit value and 2147483648 one past the
  // largest signed one. A key given twice, text after the document and a top-level array are
  // refused as well.
  for (const char* doc : {R"({"bufferSecs": 60.5})", R"({"bufferSecs": 60.0})", R"({"bufferSecs": 6e1})",
                          R"({"bufferSecs": -1})", R"({"bufferSecs": 4294967296})", R"({"hotkey": null})",
                          R"({"fps": 60, "fps": 30})", R"({"mic": "yes"})", R"({"postSecs": "1"})",
                          R"({"audioOffsetMs": 2147483648})", R"({} x)", R"([])"}) {
    SCOPED_TRACE(doc);
    EXPECT_ANY_THROW(clips_settings_from_text(doc));
  }
  // An unknown key is skipped with all it holds, even a repeated key inside it, which would be an
  // error at the top level. A float field does accept a whole number, as postSecs shows.
  const ClipsSettings s = clips_settings_from_text(
      R"({"hotkey": "Ctrl+F9", "postSecs": 2, "audioOffsetMs": -20, "unknown": {"a": 1, "a": 2}})");
  EXPECT_EQ(s.hotkey, "Ctrl+F9");
  EXPECT_EQ(s.postSecs, 2.0f);
  EXPECT_EQ(s.audioOffsetMs, -20);
  EXPECT_EQ(s.clipsDir, default_clips_dir().string());  // missing keys take the defaults
  EXPECT_EQ(s.bufferSecs, 60u);
}

TEST_F(ClipsSettingsTest, FileIsPrettyInTableOrderWithShortestFloats) {
  ClipsSettings s;
  s.clipsDir = "/v/Corvane Clips";
  // 0.1 has no exact float. Widened to double it would print as 0.10000000149011612, so the writer
  // must pick the shortest text that reads back as the same float.
  s.postSecs = 0.1f;
  s.micVolume = 1.0f;
  save_clips_settings(s);
  // Compared as a whole, so key order, indentation, the ".0" of a whole float and the absence of a
  // final newline are all fixed here. A new setting needs its line added at its place.
  EXPECT_EQ(read_text(cfg() / "CorvaneClient" / "clips.json"),
            "{\n"
            "  \"clipsDir\": \"/v/Corvane Clips\",\n"
            "  \"hotkey\": \"F8\",\n"
            "  \"bufferSecs\": 60,\n"
            "  \"postSecs\": 0.1,\n"
            "  \"fps\": 60,\n"
            "  \"quality\": \"balanced\",\n"
            "  \"monitor\": 0,\n"
            "  \"drawMouse\": true,\n"
            "  \"gameAudio\": true,\n"
            "  \"gameDevice\": \"\",\n"
            "  \"mic\": true,\n"
            "  \"micDevice\": \"\",\n"
            "  \"micVolume\": 1.0,\n"
            "  \"audioOffsetMs\": 0,\n"
            "  \"overlay\": true,\n"
            "  \"sound\": true,\n"
            "  \"gameFolders\": true,\n"
            "  \"ffmpegPath\": \"\",\n"
            "  \"enabled\": true\n"
            "}");
  EXPECT_FALSE(stdfs::exists(cfg() / "CorvaneClient" / "clips.json.tmp"));
  const auto back = load_clips_settings(clips_settings_path());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->postSecs, 0.1f);
}

// A save writes a new file of its own and renames it over clips.json: a file or a link standing
// under a name derived from it is neither replaced nor in the way.
TEST_F(ClipsSettingsTest, SavingTouchesNoOtherNameBesideTheFile) {
  const stdfs::path folder = cfg() / "CorvaneClient";
  const stdfs::path victim = root / "home" / "notes.txt";
  write_text(victim, "the user's notes");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link to another file" : "a file of its own");
    // Each round starts from an empty folder: the link could not be created while the first
    // round's file still held its name.
    stdfs::remove_all(folder);
    stdfs::create_directories(folder);
    if (link)
      stdfs::create_symlink(victim, folder / "clips.json.tmp");
    else
      write_text(folder / "clips.json.tmp", "kept");
    ClipsSettings s;
    s.hotkey = "Ctrl+F9";
    save_clips_settings(s);
    EXPECT_EQ(load_clips_settings(clips_settings_path())->hotkey, "Ctrl+F9");
    EXPECT_EQ(stdfs::is_symlink(folder / "clips.json.tmp"), link);
    if (!link) {
      EXPECT_EQ(read_text(folder / "clips.json.tmp"), "kept");
    }
    // Had the save opened clips.json.tmp for writing, the link would have led it into this file.
    EXPECT_EQ(read_text(victim), "the user's notes");
  }
}

TEST_F(ClipsSettingsTest, SaveFailsWithTheBareSystemError) {
  // A plain file takes the place of the settings folder, so nothing can be created beneath it.
  // Error 20 is ENOTDIR on Linux, and the message carries only the system's text, without the
  // path.
  write_text(cfg() / "CorvaneClient", "a file where the folder belongs");
  EXPECT_EQ(test::error_text([] { save_clips_settings(ClipsSettings{}); }), "Not a directory (os error 20)");
}

// The older file's values pass through normalising, so 5 buffer seconds become 10, and the result
// is saved under the current path. The older file must stay byte for byte as it was, still with
// its 5.
TEST_F(ClipsSettingsTest, StartUpTakesTheOlderApplicationsFileAndLeavesIt) {
  const stdfs::path legacy = cfg() / "CorvaneClips" / "settings.json";
  write_text(legacy, R"({"bufferSecs": 5, "hotkey": "F10", "clipsDir": "/x/clips"})");
  const ClipsSettings s = load_clips_settings_at_startup({});
  EXPECT_EQ(s.bufferSecs, 10u);
  EXPECT_EQ(s.hotkey, "F10");
  EXPECT_EQ(load_clips_settings(clips_settings_path())->hotkey, "F10");
  EXPECT_EQ(read_text(legacy), R"({"bufferSecs": 5, "hotkey": "F10", "clipsDir": "/x/clips"})");
}

TEST_F(ClipsSettingsTest, StartUpWritesDefaultsCreatesTheFolderAndWidensTheScope) {
  // The callback records each folder that start-up asks to have allowed; it must be called once,
  // with the clips folder.
  std::vector<stdfs::path> allowed;
  const ClipsSettings s = load_clips_settings_at_startup([&](const stdfs::path& p) { allowed.push_back(p); });
  EXPECT_EQ(s.clipsDir, (root / "home" / "Corvane Clips").string());
  EXPECT_TRUE(stdfs::is_directory(s.clipsDir));
  EXPECT_EQ(allowed, std::vector<stdfs::path>{s.clipsDir});
  EXPECT_TRUE(load_clips_settings(clips_settings_path()));
}

// One bad value spoils the whole document: the hotkey F12 is valid but is not rescued, and the
// defaults apply. The original text is kept under the added suffix ".corrupt", so the user's
// values are not lost.
TEST_F(ClipsSettingsTest, StartUpKeepsAnUnreadableFileAside) {
  write_text(clips_settings_path(), R"({"bufferSecs": 60.5, "hotkey": "F12"})");
  const ClipsSettings s = load_clips_settings_at_startup({});
  EXPECT_EQ(s.hotkey, "F8");
  EXPECT_EQ(read_text(clips_settings_path().string() + ".corrupt"),
            R"({"bufferSecs": 60.5, "hotkey": "F12"})");
}

TEST_F(ClipsSettingsTest, DefaultFolderFollowsTheVideosEntry) {
  struct Case {
    const char* file;
    stdfs::path expected;
  };
  const stdfs::path home_dir = root / "home";
  for (const Case& c : std::vector<Case>{
           {"XDG_VIDEOS_DIR=\"$HOME/Videa\"\n", home_dir / "Videa" / "Corvane Clips"},
           {"# comment\nXDG_VIDEOS_DIR=\"/media/films\"\n", stdfs::path("/media/films/Corvane Clips")},
           {"XDG_VIDEOS_DIR=\"$HOME/\"\n", home_dir / "Corvane Clips"},
           {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home_dir / "Corvane Clips"},
       }) {
    // The file is rewritten in each round within one process, so default_clips_dir has to read it
    // on every call and may not remember an earlier answer. An entry that names the home folder
    // itself gives the same result as no entry.
    write_text(cfg() / "user-dirs.dirs", c.file);
    EXPECT_EQ(default_clips_dir(), c.expected) << c.file;
  }
}

// An executable file `name` inside `dir`.
void put_program(const stdfs::path& dir, const std::string& name) {
  // write_text also creates missing parent folders, which is why callers need not make the folder
  // first. The file it writes is not executable until the chmod; the tests call write_text alone
  // when they want a file that is no program.
  write_text(dir / name, "#!/bin/sh\n");
  ::chmod((dir / name).c_str(), 0755);
}

TEST_F(ClipsSettingsTest, FfmpegLookup) {
  const stdfs::path bin1 = root / "bin1", bin2 = root / "bin2", exe = root / "exe";
  stdfs::create_directories(bin1);
  stdfs::create_directories(exe);
  put_program(bin2, "ffmpeg");
  ScopedEnv path("PATH", bin1.string() + ":" + bin2.string());
  // The override holds for the whole process and must be reset at the end, or later tests would
  // search this test's deleted folder.
  set_executable_dir_for_tests(exe);

  // bin1 comes first in PATH but holds no ffmpeg yet, so the search goes on to bin2.
  EXPECT_EQ(find_ffmpeg(""), bin2 / "ffmpeg");
  EXPECT_EQ(find_ffmpeg("  " + (bin2 / "ffmpeg").string() + " "), bin2 / "ffmpeg");
  EXPECT_EQ(find_ffmpeg(bin2.string()), std::nullopt);  // a folder
  // A set path that leads nowhere is a plain miss: the search does not fall back to PATH, where
  // bin2 would have an ffmpeg.
  EXPECT_EQ(find_ffmpeg((bin1 / "ffmpeg").string()), std::nullopt);
  // A set path is run: only an executable file named ffmpeg is taken.
  put_program(bin1, "tool.sh");
  EXPECT_EQ(find_ffmpeg((bin1 / "tool.sh").string()), std::nullopt);
  write_text(bin1 / "ffmpeg", "#!/bin/sh\n");
  // The name is right this time, but the file lacks the execute bit.
  EXPECT_EQ(find_ffmpeg((bin1 / "ffmpeg").string()), std::nullopt);
  stdfs::remove(bin1 / "ffmpeg");
  put_program(exe, "ffmpeg");
  EXPECT_EQ(find_ffmpeg(" "), exe / "ffmpeg");  // beside the executable comes first
  set_executable_dir_for_tests(std::nullopt);
}

// The name rule keeps a page script from naming any program; what the user picked in the ffmpeg
// file dialog is theirs to run, whatever its name.
TEST_F(ClipsSettingsTest, AProgramPickedInTheFfmpegDialogIsTakenWhateverItsName) {
  const stdfs::path opt = root / "opt";
  put_program(opt, "ffmpeg-static");
  put_program(opt, "upload");
  write_text(opt / "plain", "#!/bin/sh\n");
  note_user_paths(PickPurpose::Ffmpeg,
                  {(opt / "ffmpeg-static").string(), (opt / "plain").string(), opt.string()});
  note_user_paths(PickPurpose::Upload, {(opt / "upload").string()});
  // A refusal is given only for an executable program that lacks the right name and the right
  // pick. A plain file, a folder and a missing path are simply not found, with no refusal.
  const struct {
    stdfs::path set;
    bool found, refused;
  } cases[] = {
      {opt / "ffmpeg-static", true, false},
      {opt / "upload", false, true},  // picked, but for another purpose: to be chosen again
      {opt / "plain", false, false},  // not a program
      {opt, false, false},
      {opt / "missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_ffmpeg(" " + c.set.string()), c.found ? std::optional(c.set) : std::nullopt) << c.set;
    const auto refusal = ffmpeg_path_refusal(c.set.string());
    EXPECT_EQ(refusal.has_value(), c.refused) << c.set;
    if (refusal) {
      EXPECT_NE(refusal->find(c.set.string()), std::string::npos) << *refusal;
    }
  }
  // The exception rests on the remembered picks and not on the path itself, so once they are
  // forgotten the same program falls under the name rule again.
  forget_user_paths();
  EXPECT_EQ(find_ffmpeg((opt / "ffmpeg-static").string()), std::nullopt);
  EXPECT_TRUE(ffmpeg_path_refusal((opt / "ffmpeg-static").string()));
}

// Shells read an empty PATH entry as the current folder. Both programs are placed in the working
// folder, so a lookup that followed that habit would find them and fail the test.
TEST_F(ClipsSettingsTest, EmptyPathEntriesNeverMeanTheWorkingFolder) {
  const stdfs::path work = root / "work";
  put_program(work, "ffmpeg");
  put_program(work, "gpu-screen-recorder");
  const stdfs::path old = stdfs::current_path();
  stdfs::current_path(work);
  // Points at a folder that does not exist, so that the look beside the executable cannot supply
  // an ffmpeg and hide what PATH gives.
  set_executable_dir_for_tests(root / "nowhere");
  // An empty variable, a lone colon, a gap in the middle and a trailing colon: each yields an
  // empty entry at a different place in the split.
  for (const char* p : {"", ":", "/nonexistent::/nonexistent", "/nonexistent:"}) {
    ScopedEnv path("PATH", std::string(p));
    EXPECT_EQ(find_ffmpeg(""), std::nullopt) << p;
    EXPECT_EQ(find_on_path("gpu-screen-recorder"), std::nullopt) << p;
  }
  set_executable_dir_for_tests(std::nullopt);
  // The working folder belongs to the process, so it is restored before the temporary folder
  // around it is removed.
  stdfs::current_path(old);
}

}  // namespace
}  // namespace cv::clips
