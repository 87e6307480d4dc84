/*
 * Checks trimming in three ways: the ffmpeg argument list is compared as text, captions are drawn
 * and compared by checksum, and whole requests go through the clips_trim command. The first two
 * call build_trim_command and trim_progress_pct directly and need no library. The command tests
 * put a clip into the library folder, send a request, then look at the returned JSON, the files on
 * disk and the emitted events. Where a failure or a pause halfway is needed, a shell script takes
 * the place of ffmpeg or gio.
 */
#include "clips/library/trim.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "clips/library/ffmpeg.hpp"
#include "clips/library_fixture.hpp"

namespace cv::clips {
namespace {

using test_clips::probe_duration;
using test_clips::stream_count;

// Leaves precise and text at TrimReq's own defaults, so a test that needs them sets them on the
// returned request.
TrimReq req_for(double start, double end, double speed = 1, std::string audio = "all") {
  TrimReq r;
  r.path = "/c/a.mp4";
  r.start = start;
  r.end = end;
  r.speed = speed;
  r.audio = std::move(audio);
  return r;
}

// Puts the space before every argument but the first, so the result compares directly with a
// command written as one line. An argument that holds spaces looks the same as several arguments
// here.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The rows sit on the borders of the rules. A start of -3 seeks to 0.000, and an empty range (5 to
// 5) is stretched to 0.100. Speeds 0 and 1.0005 count as unchanged, so the streams are still
// copied. Speed 10 is held to 4: setpts is 1/4, and two atempo steps of 2 multiply to 4. Speed
// 0.25 gives setpts 4 and 0.5 x 0.5. The flag in the source decides whether "game" maps track
// 0:a:1 or an optional 0:a:0.
TEST(TrimCommand, ArgumentsForTheRequest) {
  // Every row shares this ending and the head below, so a row spells out just what its request
  // changes. The output path comes last, which the fake ffmpeg scripts further down rely on.
  const std::string tail = " -movflags +faststart -progress pipe:1 -f mp4 /c/out.mp4";
  const std::string head = "-hide_banner -nostats -loglevel error -y";
  struct Case {
    TrimReq req;
    TrimSource src;
    std::string args;
  } cases[] = {
      // A quick trim copies the streams; an H.264 source gets no HEVC tag.
      {req_for(2, 7),
       {false, "avc1"},
       head + " -ss 2.000 -t 5.000 -i /c/a.mp4 -map 0:v:0 -map 0:a? -c copy -disposition:a:0 default" + tail},
      {req_for(2, 7),
       {false, "hvc1"},
       head +
           " -ss 2.000 -t 5.000 -i /c/a.mp4 -map 0:v:0 -map 0:a? -c copy -disposition:a:0 default -tag:v "
           "hvc1" +
           tail},
      {req_for(-3, 4, 0),
       {false, "avc1"},
       head + " -ss 0.000 -t 7.000 -i /c/a.mp4 -map 0:v:0 -map 0:a? -c copy -disposition:a:0 default" + tail},
      {req_for(5, 5, 1.0005, "mix"),
       {false, "avc1"},
       head + " -ss 5.000 -t 0.100 -i /c/a.mp4 -map 0:v:0 -map 0:a:0? -c copy -disposition:a:0 default" +
           tail},
      {req_for(0, 2, 10, "game"),
       {true, "hvc1"},
       head +
           " -ss 0.000 -t 2.000 -i /c/a.mp4 -map 0:v:0 -map 0:a:1 -c:v libx264 -preset veryfast -crf 20 "
           "-pix_fmt yuv420p"
           " -vf setpts=0.250000*PTS -af atempo=2.0,atempo=2.0000 -c:a aac -b:a 160k -disposition:a:0 "
           "default" +
           tail},
      {req_for(0, 2, 0.25, "game"),
       {false, "avc1"},
       head +
           " -ss 0.000 -t 2.000 -i /c/a.mp4 -map 0:v:0 -map 0:a:0? -c:v libx264 -preset veryfast -crf 20 "
           "-pix_fmt yuv420p"
           " -vf setpts=4.000000*PTS -af atempo=0.5,atempo=0.5000 -c:a aac -b:a 160k -disposition:a:0 "
           "default" +
           tail},
  };
  // No row has a caption, so no font is passed.
  for (const auto& c : cases)
    EXPECT_EQ(joined(build_trim_command(c.req, c.src, false, std::nullopt, "/c/out.mp4").args), c.args);

  // With the third argument true the video goes to the NVENC encoder. The hvc1 tag then follows
  // the codec being written, although the source is avc1. Speed 3 splits into atempo 2.0 x 1.5.
  TrimReq precise = req_for(0, 2, 3);
  precise.precise = true;
  const std::string nv =
      joined(build_trim_command(precise, {false, "avc1"}, true, std::nullopt, "/c/out.mp4").args);
  EXPECT_NE(nv.find("-c:v hevc_nvenc -preset p7"), std::string::npos);
  EXPECT_NE(nv.find("-af atempo=2.0,atempo=1.5000 -c:a aac"), std::string::npos);
  EXPECT_NE(nv.find("-tag:v hvc1"), std::string::npos);
  // At normal speed a precise trim still encodes the video, but the sound needs no filter and is
  // copied.
  precise.speed = 1;
  const std::string x =
      joined(build_trim_command(precise, {false, "avc1"}, false, std::nullopt, "/c/out.mp4").args);
  EXPECT_NE(x.find("-pix_fmt yuv420p -c:a copy -disposition"), std::string::npos);
}

TEST(TrimCommand, CaptionFilterAndFontFolder) {
  TrimReq r = req_for(0, 2);
  // The outer spaces are dropped, the straight apostrophe becomes U+2019, and the percent sign,
  // colon and backslash each get a backslash in front. The expected text below doubles every
  // backslash once more for C++.
  r.text = "  it's 100% a:b c\\d  ";
  const TrimCommand with_font =
      build_trim_command(r, {}, false, stdfs::path("/fonts/Bold.ttf"), "/c/out.mp4");
  // The filter text is the argument right after -vf, so the search must succeed before vf + 1 is
  // read.
  const auto vf = std::find(with_font.args.begin(), with_font.args.end(), "-vf");
  ASSERT_NE(vf, with_font.args.end());
  EXPECT_EQ(*(vf + 1),
            "drawtext=fontfile=Bold.ttf:text='it\u2019s 100\\% a\\:b "
            "c\\\\d':expansion=none:fontcolor=white:fontsize=h/13:"
            "borderw=4:bordercolor=black@0.85:x=(w-text_w)/2:y=h-(h/7)");
  // The filter names the font by its bare file name, which resolves only when ffmpeg is started in
  // the font's folder. The command therefore carries that folder along.
  EXPECT_EQ(with_font.cwd, stdfs::path("/fonts"));
  const TrimCommand no_font = build_trim_command(r, {}, false, std::nullopt, "/c/out.mp4");
  EXPECT_EQ(no_font.cwd, std::nullopt);
  // rfind with position 0 tests the start of the string: without a font the filter begins with the
  // text and has no fontfile part.
  EXPECT_EQ((*(std::find(no_font.args.begin(), no_font.args.end(), "-vf") + 1)).rfind("drawtext=text='", 0),
            0u);
  // A caption of nothing but spaces counts as no caption, so no filter is added.
  r.text = "   ";
  const auto blank = build_trim_command(r, {}, false, std::nullopt, "/c/out.mp4").args;
  EXPECT_EQ(std::find(blank.begin(), blank.end(), "-vf"), blank.end());
}

// The percentage is measured against the length of the output, which is the chosen range divided
// by the speed. A line without a usable time gives no value, which differs from 0 percent.
TEST(TrimCommand, ProgressPercentOfTheOutput) {
  EXPECT_EQ(trim_progress_pct("out_time_us=N/A", 5, 1), std::nullopt);
  EXPECT_EQ(trim_progress_pct("frame=10", 5, 1), std::nullopt);
  EXPECT_EQ(trim_progress_pct("out_time_us=2500000", 5, 1), 50.0);
  // 1.25 s written of 5 / 2 = 2.5 s is half.
  EXPECT_EQ(trim_progress_pct("out_time_us=1250000", 5, 2), 50.0);
  // A time past the end is capped at 100, and a negative one is raised to 0.
  EXPECT_EQ(trim_progress_pct("out_time_us=9000000", 5, 1), 100.0);
  EXPECT_EQ(trim_progress_pct("out_time_us=-5", 5, 1), 0.0);
}

// The first frame's checksum of a caption drawn on a plain picture.
std::string drawn(const std::string& filter, const std::optional<stdfs::path>& cwd) {
  FfmpegJob job(std::chrono::minutes(1));
  // The picture is generated, so no input file is involved. The md5 muxer writes its checksum to
  // standard output, and two filters that draw the same pixels give the same text.
  job.args = {"-hide_banner", "-loglevel", "error",     "-nostdin",
              "-f",           "lavfi",     "-i",        "color=gray:s=320x180:d=0.04",
              "-vf",          filter,      "-frames:v", "1",
              "-f",           "md5",       "-"};
  // Needed for a filter that names its font relative to a folder.
  job.cwd = cwd;
  std::string md5;
  job.on_line = [&](std::string_view line) { md5 += line; };
  const FfmpegEnd end = spawn_ffmpeg(test_clips::kFfmpeg, job);
  // A failed run is recorded without leaving the function, because an ASSERT can't be used where a
  // value is returned.
  EXPECT_TRUE(end.ok()) << end.err;
  return md5;
}

// Each caption holds characters that mean something to the filter parser or to drawtext's
// expansion. One missed or doubled escape changes the drawn pixels, and with them the checksum.
TEST(TrimCaption, DrawnExactlyAsTyped) {
  const auto font = caption_font();
  ASSERT_TRUE(font);
  test::TempDir dir;
  for (const std::string caption : {"100% done", "a:b c\\d", "50%:\\ it's [x], y;z", "%{pts}"}) {
    TrimReq r = req_for(0, 1);
    r.text = caption;
    const TrimCommand cmd = build_trim_command(r, {}, false, font, "/c/out.mp4");
    const std::string ours = *(std::find(cmd.args.begin(), cmd.args.end(), "-vf") + 1);
    // The reference reads the caption from a file, where nothing is escaped or expanded; the
    // apostrophe is the typographic one the trim draws.
    std::string typed = caption;
    // The replacement holds no straight apostrophe, so the loop ends once the last one is gone.
    for (size_t at; (at = typed.find('\'')) != std::string::npos;) typed.replace(at, 1, "\u2019");
    test::write_text(dir / "caption.txt", typed);
    const std::string reference =
        "drawtext=fontfile=" + font->string() + ":textfile=" + (dir / "caption.txt").string() +
        ":expansion=none:fontcolor=white:fontsize=h/13:borderw=4:bordercolor=black@0.85:"
        "x=(w-text_w)/2:y=h-(h/7)";
    // Our filter runs in the command's folder, while the reference gives the font by its full path
    // and needs none.
    EXPECT_EQ(drawn(ours, cmd.cwd), drawn(reference, std::nullopt)) << caption;
  }
}

class ClipsTrimTest : public ClipsLibraryTest {
 protected:
  // Sends a request for seconds 1 to 3, which is 2 s of output at normal speed. Keys in extra
  // replace the defaults or add to them. Tests that expect an error use call() instead and compare
  // its text.
  Json trim(const std::string& path, Json extra) {
    Json req = {{"path", path},   {"start", 1},       {"end", 3},
                {"audio", "all"}, {"precise", false}, {"replace", false}};
    for (auto& [k, v] : extra.items()) req[k] = v;
    return call_json("clips_trim", Json{{"req", req}});
  }
  // Lists the names that start with ".~", the prefix of a replace's unfinished output. Directory
  // order isn't fixed, so the tests compare against one name at most.
  std::vector<std::string> hidden_files() {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(clips))
      if (e.path().filename().native().rfind(".~", 0) == 0) out.push_back(e.path().filename());
    return out;
  }
};

TEST_F(ClipsTrimTest, KeepsTheChosenRangeAtEverySpeed) {
  const stdfs::path clip = put("a.mp4");
  struct Case {
    double speed;
    double out_secs;
    // The order of the rows matters: each trims the same clip, so the number in the name counts
    // the outputs already there.
    const char* name;
  } cases[] = {{1, 2, "a (trim).mp4"}, {2, 1, "a (trim) (2).mp4"}, {0.5, 4, "a (trim) (3).mp4"}};
  for (const auto& c : cases) {
    const Json e = trim(clip.string(), {{"speed", c.speed}});
    ASSERT_TRUE(e.is_object()) << e.dump();
    EXPECT_EQ(e["path"], (clips / c.name).string());
    // The 2 s range lasts 2 / speed seconds: 2, 1 and 4. The file and the returned entry are
    // checked apart, since one could be right without the other.
    EXPECT_NEAR(probe_duration(clips / c.name), c.out_secs, 0.15) << c.speed;
    EXPECT_NEAR(e["duration"].get<double>(), c.out_secs, 0.15) << c.speed;
  }
  // Holds the events of all three trims. They name the source clip, not the output.
  const auto progress = events.named("clips-trim-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) {
    EXPECT_EQ(p.payload["path"], clip.string());
    EXPECT_LE(p.payload["pct"].get<double>(), 100.0);
  }
  EXPECT_GT(progress.back().payload["pct"].get<double>(), 90.0);
  // One entry for each of the three outputs. Polled, because the entries may appear after the
  // command has answered.
  EXPECT_TRUE(test::eventually([&] { return state->thumb_pending.size() == 3; }));
}

TEST_F(ClipsTrimTest, AudioTrackChoices) {
  const stdfs::path clip = put("three.mp4", test_clips::fixtures().three_tracks);
  const stdfs::path one = put("one.mp4");
  struct Case {
    stdfs::path source;
    const char* audio;
    // "mix" and "game" both leave one track, and both also work on a clip that has just one.
    int tracks;
  } cases[] = {{clip, "all", 3}, {clip, "mix", 1}, {clip, "game", 1}, {one, "game", 1}, {one, "mix", 1}};
  for (const auto& c : cases) {
    const Json e = trim(c.source.string(), {{"audio", c.audio}});
    ASSERT_TRUE(e.is_object()) << e.dump();
    EXPECT_EQ(stream_count(e["path"].get<std::string>(), "a"), c.tracks) << c.audio;
    EXPECT_EQ(e["audioTracks"], c.tracks);
  }
}

TEST_F(ClipsTrimTest, ACaptionedPreciseTrimReencodes) {
  const stdfs::path clip = put("a.mp4");
  // The caption mixes a percent sign, a colon and a backslash, so a wrong escape would make the
  // real ffmpeg run fail.
  const Json e = trim(clip.string(), {{"precise", true}, {"text", "GG 100%: c\\d"}});
  ASSERT_TRUE(e.is_object()) << e.dump();
  EXPECT_EQ(test_clips::video_codec_name(e["path"].get<std::string>()), "h264");
  EXPECT_NEAR(probe_duration(e["path"].get<std::string>()), 2, 0.15);
}

TEST_F(ClipsTrimTest, ReplaceWritesTheTrimUnderTheSourcesNameAndTouchesNoOtherName) {
  const stdfs::path clip = put("clip.mkv", test_clips::fixtures().matroska);
  // A file of the user's under the name an earlier version kept the original by.
  test::write_text(clips / ".~clip.orig.mkv", "the user's");
  const Json e = trim(clip.string(), {{"replace", true}});
  ASSERT_TRUE(e.is_object()) << e.dump();
  EXPECT_EQ(e["path"], clip.string());
  EXPECT_NEAR(e["duration"].get<double>(), 2, 0.25);  // MP4 data now, under the old name
  // The user's file is the one hidden name left, so the trim's own hidden output is gone.
  EXPECT_EQ(hidden_files(), std::vector<std::string>{".~clip.orig.mkv"});
  EXPECT_EQ(test::read_text(clips / ".~clip.orig.mkv"), "the user's");
}

TEST_F(ClipsTrimTest, AReplaceWhoseStepsFailNeverLosesTheOriginal) {
  // Tells the untouched original apart from the shorter trim.
  const auto size = stdfs::file_size(test_clips::fixtures().one_track);
  const stdfs::path trash = home.root() / "data" / "Trash" / "files";
  struct Case {
    std::string gio_takes;  // what the stand-in trash does with the clip
    std::string gio_exit;
    std::string error;
  } cases[] = {
      // The trash step removes the clip and something takes its name: the final rename fails.
      {"/bin/rm -f \"$2\"", "0", "Is a directory (os error 21)"},
      // The same with a trash on the clip's file system, which keeps the very file.
      {"/bin/mv \"$2\" '" + (trash / "a.mp4").string() + "'", "0", "Is a directory (os error 21)"},
      // Neither the trash nor the deletion can take it.
      {"/bin/rm -f \"$2\"", "1", "cannot replace the original"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gio_takes);
    // Every case starts from empty folders. A leftover "a (original).mp4" would otherwise let a
    // later case pass, or push its names on to a number.
    stdfs::remove_all(clips);
    stdfs::remove_all(trash);
    stdfs::create_directories(trash);
    const stdfs::path clip = put("a.mp4");
    // Once the clip is taken, a folder with a file in it appears under its name. A file can't be
    // renamed over a folder, and a plain deletion fails because it isn't empty. With exit 1 the
    // trash also reports failure, which leads to the deletion attempt.
    test_clips::write_script(
        bin / "gio", c.gio_takes + " && /bin/mkdir \"$2\" && : > \"$2/x\"\nexit " + c.gio_exit + "\n");
    EXPECT_EQ(call("clips_trim", Json{{"req",
                                       {{"path", clip.string()},
                                        {"start", 1},
                                        {"end", 3},
                                        {"audio", "all"},
                                        {"precise", false},
                                        {"replace", true}}}}),
              c.error);
    ASSERT_TRUE(stdfs::is_regular_file(clips / "a (original).mp4")) << c.gio_exit;
    EXPECT_EQ(stdfs::file_size(clips / "a (original).mp4"), size);
    // In the second case the trash holds the very file, so an original kept through a hard link
    // would count 2 here.
    EXPECT_EQ(stdfs::hard_link_count(clips / "a (original).mp4"), 1u) << "a clip the library lists";
    // The finished trim isn't thrown away either: it stays under the ordinary trim name.
    EXPECT_NEAR(probe_duration(clips / "a (trim).mp4"), 2, 0.25);
    EXPECT_TRUE(hidden_files().empty());
  }
}

// A library scan while a replace-trim runs leaves its hidden output alone (one cut short is removed).
TEST_F(ClipsTrimTest, AScanDuringAReplaceLeavesItsOutputAlone) {
  const stdfs::path clip = put("a.mp4");
  const stdfs::path fake = home.root() / "fake" / "ffmpeg", started = home.root() / "started",
                    go = home.root() / "go";
  // Reading a FIFO blocks until someone opens it for writing, which holds the script at a known
  // point without a timed wait. The script takes its last argument as the output path.
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // Writes part of the output, then waits for the test before the real run.
  test_clips::write_script(fake, "for a; do out=\"$a\"; done\necho partial > \"$out\"\n: > '" +
                                     started.string() + "'\nread x < '" + go.string() + "'\nexec '" +
                                     test_clips::kFfmpeg.string() + "' \"$@\"\n");
  ClipsSettings s = state->settings->get();
  s.ffmpegPath = fake.string();
  state->settings->set(s);
  // Runs on another thread, because the command doesn't return until the script is let go.
  auto trimmed = std::async(std::launch::async, [&] { return trim(clip.string(), {{"replace", true}}); });
  const bool running = test::eventually([&] { return stdfs::exists(started); });
  if (running) {
    call_json("clips_list", Json::object());
    // The scan has finished while the partial output was still there, and it is still listed.
    EXPECT_EQ(hidden_files(), std::vector<std::string>{".~a.trim.mp4"});
  }
  ASSERT_TRUE(running);
  std::ofstream(go) << "go\n";  // the script waits on the other end
  const Json e = trimmed.get();
  ASSERT_TRUE(e.is_object()) << e.dump();
  EXPECT_NEAR(e["duration"].get<double>(), 2, 0.25);
  EXPECT_TRUE(hidden_files().empty());
}

TEST_F(ClipsTrimTest, FailuresAndRefusals) {
  const stdfs::path clip = put("a.mp4");
  const stdfs::path fake = home.root() / "fake" / "ffmpeg";
  // ffmpeg writes part of the output, then fails: the part goes, the source stays.
  test_clips::write_script(
      fake, "for a; do out=\"$a\"; done\necho partial > \"$out\"\necho >&2\necho boom >&2\nexit 1\n");
  ClipsSettings s = state->settings->get();
  s.ffmpegPath = fake.string();
  state->settings->set(s);
  const Json req = {{"path", clip.string()}, {"start", 1},       {"end", 3},
                    {"audio", "all"},        {"precise", false}, {"replace", false}};
  // The first line on standard error is blank, so the message has to come from a line with text.
  EXPECT_EQ(call("clips_trim", Json{{"req", req}}), "ffmpeg: boom");
  EXPECT_FALSE(stdfs::exists(clips / "a (trim).mp4"));
  EXPECT_TRUE(stdfs::exists(clip));

  // The configured path points at nothing, and the trim is refused. This setting stays for the
  // malformed requests below, so their errors show that the arguments are checked before ffmpeg is
  // looked for.
  s.ffmpegPath = (home.root() / "none").string();
  state->settings->set(s);
  EXPECT_EQ(call("clips_trim", Json{{"req", req}}), "ffmpeg not found");

  struct Bad {
    Json req;
    std::string error;
  } bad[] = {
      {Json{{"path", clip.string()}}, "invalid args `req` for command `clips_trim`: missing field `start`"},
      {Json{{"path", clip.string()}, {"start", 1}, {"end", nullptr}},
       "invalid args `req` for command `clips_trim`: field `end`: "},
  };
  // Compares the beginning alone, since the second message goes on after the field name. The
  // repeated call runs only when the check fails, to show the full text.
  for (const auto& b : bad)
    EXPECT_EQ(call("clips_trim", Json{{"req", b.req}}).rfind(b.error, 0), 0u)
        << call("clips_trim", Json{{"req", b.req}});
}

}  // namespace
}  // namespace cv::clips
