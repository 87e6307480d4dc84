#include "clips/library/strip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "clips/library/thumbs.hpp"
#include "clips/library_fixture.hpp"

namespace cv::clips {
namespace {

using test::read_text;

TEST(StripFilter, SamplesSixteenFramesOverTheWholeClip) {
  struct Case {
    std::optional<double> duration;
    std::string filter;
  } cases[] = {
      {8.0, "fps=2.00000:round=down,scale=192:-2,tile=16x1"},
      {60.0, "fps=0.26667:round=down,scale=192:-2,tile=16x1"},
      {0.5, "fps=16.00000:round=down,scale=192:-2,tile=16x1"},  // at least one second
      {0.0, "fps=16.00000:round=down,scale=192:-2,tile=16x1"},
      {std::nullopt, "fps=0.26667:round=down,scale=192:-2,tile=16x1"},  // no probe: a minute
      {3600.0, "fps=0.00444:round=down,scale=192:-2,tile=16x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_filter(c.duration), c.filter) << c.duration.value_or(-1);
}

class StripTest : public ClipsLibraryTest {
 protected:
  StripTest() {
    // ffmpeg behind a wrapper that counts its runs and keeps the last argument list.
    test_clips::write_script(counting, "echo run >> '" + runs.string() + "'\nprintf '%s\\n' \"$@\" > '" +
                                           args.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    ClipsSettings s = state->settings->get();
    s.ffmpegPath = counting.string();
    state->settings->set(s);
  }
  size_t ffmpeg_runs() const {
    if (!stdfs::exists(runs)) return 0;
    const std::string text = read_text(runs);
    return size_t(std::count(text.begin(), text.end(), '\n'));
  }
  // The strip's path, or the error text.
  std::string strip(const stdfs::path& clip) {
    const std::string answer = call("clips_strip", Json{{"path", clip.string()}});
    return answer.starts_with('"') ? Json::parse(answer).get<std::string>() : answer;
  }

  stdfs::path counting = home.root() / "counting" / "ffmpeg";
  stdfs::path runs = home.root() / "ffmpeg-runs";
  stdfs::path args = home.root() / "ffmpeg-args";
};

TEST_F(StripTest, IsMadeOnceBesideTheThumbnailAndReturnedWithoutFfmpegAfterwards) {
  const stdfs::path clip = put("Game/a.mp4");
  ASSERT_FALSE(stdfs::exists(clips / ".thumbs"));
  struct stat st {};
  ASSERT_EQ(::stat(clip.c_str(), &st), 0);
  const stdfs::path expected = clips / ".thumbs" / (thumb_key(st) + "_strip.jpg");

  EXPECT_EQ(strip(clip), expected.string());
  EXPECT_EQ(ffmpeg_runs(), 1u);
  // Key frames only, no audio, one picture of 16 tiles of 192 pixels: the 4 s clip gives 4 frames a second.
  EXPECT_EQ(read_text(args),
            "-hide_banner\n-nostdin\n-loglevel\nerror\n-y\n-skip_frame\nnokey\n-i\n" + clip.string() +
                "\n-an\n-vf\nfps=4.00000:round=down,scale=192:-2,tile=16x1\n-frames:v\n1\n-q:v\n5\n" +
                expected.string() + "\n");
  EXPECT_EQ(test_clips::run_capture("/usr/bin/ffprobe -v error -show_entries stream=width -of csv=p=0 " +
                                    test_clips::quoted(expected)),
            "3072\n");

  // The second call is a look at the file, nothing more.
  EXPECT_EQ(strip(clip), expected.string());
  EXPECT_EQ(ffmpeg_runs(), 1u);

  // A rewritten clip gets a strip of its own; the old one stays.
  stdfs::copy_file(test_clips::fixtures().three_tracks, clip, stdfs::copy_options::overwrite_existing);
  set_mtime(clip, 1'700'000'000);
  const std::string second = strip(clip);
  EXPECT_NE(second, expected.string());
  EXPECT_TRUE(second.ends_with("_strip.jpg")) << second;
  EXPECT_EQ(ffmpeg_runs(), 2u);
  EXPECT_TRUE(stdfs::exists(expected));
  EXPECT_TRUE(stdfs::exists(second));
}

TEST_F(StripTest, AFileTheProbeCannotReadIsSampledAsAMinute) {
  // A Matroska clip has no MP4 index: the strip still covers it, at the rate of a minute.
  const stdfs::path clip = put("b.mkv", test_clips::fixtures().matroska);
  const std::string made = strip(clip);
  EXPECT_TRUE(stdfs::exists(made)) << made;
  EXPECT_NE(read_text(args).find("\nfps=0.26667:round=down,scale=192:-2,tile=16x1\n"), std::string::npos);
}

TEST_F(StripTest, FailuresAnswerTheirOwnTextAndAreNotRemembered) {
  const stdfs::path clip = put("a.mp4");
  test::write_text(clips / "broken.mp4", "not a movie");

  // ffmpeg's own complaint, and nothing left behind; the next call tries again.
  const std::string failed = strip(clips / "broken.mp4");
  EXPECT_FALSE(failed.empty());
  EXPECT_EQ(failed.find("_strip.jpg"), std::string::npos) << failed;
  EXPECT_EQ(ffmpeg_runs(), 1u);
  strip(clips / "broken.mp4");
  EXPECT_EQ(ffmpeg_runs(), 2u);
  for (const auto& e : stdfs::directory_iterator(clips / ".thumbs")) ADD_FAILURE() << e.path();

  // One key frame in 4 s fills one tile of 16: ffmpeg succeeds without a picture, which is no strip.
  const stdfs::path sparse = clips / "sparse.mp4";
  test_clips::run_capture(
      "/usr/bin/ffmpeg -loglevel error -f lavfi -i testsrc2=size=160x90:rate=30:duration=4 -c:v libx264 "
      "-preset ultrafast -g 1000 -pix_fmt yuv420p " +
      test_clips::quoted(sparse));
  EXPECT_EQ(strip(sparse), "ffmpeg made no strip: the clip has too few key frames");
  EXPECT_EQ(ffmpeg_runs(), 3u);
  for (const auto& e : stdfs::directory_iterator(clips / ".thumbs")) ADD_FAILURE() << e.path();

  // A thumbnail folder that cannot be made is the system's error, before ffmpeg.
  stdfs::remove_all(clips / ".thumbs");
  test::write_text(clips / ".thumbs", "a file where the folder belongs");
  EXPECT_NE(strip(clip).find("(os error"), std::string::npos);
  EXPECT_EQ(ffmpeg_runs(), 3u);
  stdfs::remove(clips / ".thumbs");

  // No ffmpeg at all.
  ClipsSettings s = state->settings->get();
  s.ffmpegPath = (home.root() / "missing-ffmpeg").string();
  state->settings->set(s);
  EXPECT_EQ(strip(clip), "ffmpeg not found");
}

}  // namespace
}  // namespace cv::clips
