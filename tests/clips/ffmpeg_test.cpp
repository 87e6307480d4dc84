/*
 * Tests the code that runs ffmpeg as a child process and the reader that takes a clip's length,
 * audio tracks and codec from an MP4 file. The runner tests put a small shell script in ffmpeg's
 * place, so exit codes, output floods and hangs can be produced at will. A failed, canceled or
 * overdue run surfaces as an exception, and the tests compare its text. The probe tests use real
 * clips for the usual case and hand-built bytes for odd and broken headers.
 */
#include "clips/library/ffmpeg.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

#include "clips/clip_fixtures.hpp"
#include "clips/library/mp4.hpp"
#include "support/test_support.hpp"

namespace cv::clips {
namespace {

namespace stdfs = std::filesystem;
using test::error_text;
using test::read_text;
using test::TempDir;
using test_clips::write_script;

TEST(FfmpegErrorText, KeepsTheLastThreeNonBlankLines) {
  struct Case {
    // Lines of white space only do not count, so a, b, c and d leave b, c and d. A carriage return
    // goes only when it ends the line, and blanks around a kept line stay.
    std::string err, text;
  } cases[] = {
      {"a\n\n   \nb\r\nc\nd\n", "b\nc\nd"}, {"  word  \n", "  word  "}, {"", ""}, {" \t\n\n", ""},
      {"one\rtwo\n", "one\rtwo"},           {"x\ny", "x\ny"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_error_text(c.err), c.text) << c.err;
}

// Generous enough that a run which ends by itself never meets it; the tests of the limit itself
// pass a short one.
constexpr std::chrono::milliseconds kLimit = std::chrono::minutes(1);

// A job without a limit of its own would be killed at once (a limit of zero).
static_assert(!std::is_default_constructible_v<FfmpegJob>, "every ffmpeg run is given its time limit");

class FfmpegRunnerTest : public ::testing::Test {
 protected:
  TempDir dir;
  stdfs::path fake = dir / "ffmpeg";
  stdfs::path args = dir / "args";
};

TEST_F(FfmpegRunnerTest, PassesTheFixedOptionsThenTheCallersAndNothingElse) {
  // Writes each argument on a line of its own, so one split or joined by mistake would show.
  write_script(fake, "printf '%s\\n' \"$@\" > '" + args.string() + "'\n");
  run_ffmpeg(fake, {"-i", "in.mp4", "out.jpg"}, nullptr, kLimit);
  // With -nostdin and -y ffmpeg neither reads the terminal nor asks whether to overwrite a file, a
  // question nobody would answer here.
  EXPECT_EQ(read_text(args), "-hide_banner\n-nostdin\n-loglevel\nerror\n-y\n-i\nin.mp4\nout.jpg\n");
}

TEST_F(FfmpegRunnerTest, AFailedRunCarriesTheTailOfStandardError) {
  // An exit code other than 0 and a death by signal both count as failures, with an empty text if
  // nothing was written. The byte 377 octal is not valid UTF-8 and is replaced by U+FFFD, the
  // bytes EF BF BD.
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"printf 'a\\n\\n   \\nb\\r\\nc\\nd\\n' >&2\nexit 1\n", "b\nc\nd"},
      {"exit 1\n", ""},
      {"printf 'bad \\377 byte\\n' >&2\nexit 3\n", "bad \xEF\xBF\xBD byte"},
      {"kill -9 $$\n", ""},
  };
  for (const auto& c : cases) {
    write_script(fake, c.script);
    EXPECT_EQ(error_text([&] { run_ffmpeg(fake, {"x"}, nullptr, kLimit); }), c.error) << c.script;
  }
  // The exit code decides, not the presence of output: warnings with exit code 0 are a success.
  write_script(fake, "echo warning only >&2\nexit 0\n");
  EXPECT_NO_THROW(run_ffmpeg(fake, {"x"}, nullptr, kLimit));
}

TEST_F(FfmpegRunnerTest, AProgramThatCannotStartGivesTheSystemsError) {
  EXPECT_EQ(error_text([&] { run_ffmpeg(dir / "missing", {"x"}, nullptr, kLimit); }),
            "No such file or directory (os error 2)");
}

TEST_F(FfmpegRunnerTest, KeepsOnlyTheTailOfEndlessErrorOutputAndStandardOutputDoesNotStall) {
  // 1 MiB on each stream: a runner that read one pipe to its end before the other would hang.
  write_script(fake,
               "head -c 1048576 /dev/zero | tr '\\0' 'o'\nhead -c 1048576 /dev/zero | tr '\\0' 'e' >&2\n"
               "echo >&2\necho last line >&2\nexit 1\n");
  FfmpegJob job(kLimit);
  size_t out_bytes = 0;
  // The flood on standard output holds no newline, so the full count also shows that an unfinished
  // last line is delivered.
  job.on_line = [&](std::string_view line) { out_bytes += line.size(); };
  const FfmpegEnd end = spawn_ffmpeg(fake, job);
  EXPECT_EQ(out_bytes, 1048576u);
  EXPECT_LE(end.err.size(), kFfmpegErrKeep);
  // The remains of the long line of e's come first in the error text, so only what follows the
  // last newline is compared. With no newline at all, npos + 1 wraps to 0 and the whole text is
  // taken.
  EXPECT_EQ(ffmpeg_error_text(end.err).substr(ffmpeg_error_text(end.err).rfind('\n') + 1), "last line");
}

TEST_F(FfmpegRunnerTest, ACancelledRunIsStopped) {
  // With exec the sleep takes over the shell's process, so stopping the child stops the sleep too
  // and no grandchild keeps the pipes open.
  write_script(fake, "exec sleep 600\n");
  std::atomic<bool> cancel{false};
  // The flag may be set before the script starts or while it sleeps; either way the run has to end
  // as canceled.
  std::thread stopper([&] { cancel = true; });
  EXPECT_EQ(error_text([&] { run_ffmpeg(fake, {"x"}, &cancel, kLimit); }), "canceled");
  stopper.join();
}

TEST_F(FfmpegRunnerTest, ARunPastItsTimeLimitIsKilled) {
  write_script(fake, "exec sleep 600\n");
  // The message speaks in whole seconds and rounds up, so 50 ms reads as 1 s and not as 0 s.
  EXPECT_EQ(error_text([&] { run_ffmpeg(fake, {"x"}, nullptr, std::chrono::milliseconds(50)); }),
            "ffmpeg did not finish within 1 s");
  // A limit does not disturb a run that ends in time, nor a cancel.
  write_script(fake, "exit 0\n");
  EXPECT_NO_THROW(run_ffmpeg(fake, {"x"}, nullptr, kLimit));
  write_script(fake, "exec sleep 600\n");
  // Already set before the run starts, which must give the same answer as a cancel on the way.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(error_text([&] { run_ffmpeg(fake, {"x"}, &cancel, kLimit); }), "canceled");
}

TEST(FfmpegChild, EndsWithTheLauncher) {
  // However the launcher ends, nothing would read ffmpeg's output or wait for it any more.
  EXPECT_TRUE(test::ends_with_its_starter(
      [](const stdfs::path& ffmpeg) { run_ffmpeg(ffmpeg, {"x"}, nullptr, kLimit); }));
}

TEST(Mp4Probe, ReadsDurationTracksAndCodecFromTheIndexWhereverItIs) {
  const auto& f = test_clips::fixtures();
  for (const auto& [clip, tracks] : {std::pair{f.one_track, 1u}, std::pair{f.three_tracks, 3u}}) {
    uint64_t read = 0;
    const auto info = read_mp4_info(clip, &read);
    ASSERT_TRUE(info) << clip;
    EXPECT_NEAR(info->duration, 4.0, 0.1);
    EXPECT_EQ(info->audio_tracks, tracks);
    EXPECT_EQ(info->video_codec, "avc1");
    // Box headers and the index only, never the media data.
    EXPECT_LT(read, stdfs::file_size(clip) / 2) << clip;
  }
  // Another container, a folder and a missing file all give an empty result instead of an
  // exception.
  EXPECT_FALSE(probe_mp4(f.matroska));
  EXPECT_FALSE(probe_mp4(f.dir.path()));
  EXPECT_FALSE(probe_mp4(f.dir / "missing.mp4"));
}

// A file of top-level boxes given as bytes.
std::string box(const std::string& type, const std::string& payload) {
  // The size counts the 8 bytes of the header as well, so a box with no payload has size 8.
  const uint32_t size = uint32_t(payload.size() + 8);
  std::string out = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return out + type + payload;
}
std::string be32s(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

TEST(Mp4Probe, MovieHeaderForms) {
  TempDir dir;
  // Version 0 has 4 bytes of version and flags, two 32-bit times, the units per second and the
  // duration: 60000 / 1000 is 60 s.
  const std::string v0 =
      std::string(4, '\0') + be32s(0) + be32s(0) + be32s(1000) + be32s(60000) + std::string(80, '\0');
  // Version 1 widens the two times and the duration to 64 bits but leaves the units per second at
  // 32: 36000 / 600 is 60 s.
  const std::string v1 = std::string(1, '\1') + std::string(3, '\0') + std::string(16, '\0') + be32s(600) +
                         be32s(0) + be32s(36000) + std::string(80, '\0');
  // No units per second would mean dividing by zero; the expected length is 0.
  const std::string scale0 = std::string(12, '\0') + be32s(0) + be32s(500) + std::string(80, '\0');
  // The handler type sits behind 8 bytes in hdlr, and "soun" is what makes a track count as audio.
  const std::string soun =
      box("trak", box("mdia", box("hdlr", std::string(8, '\0') + "soun" + std::string(12, '\0'))));
  struct Case {
    std::string bytes;
    // Empty when the file has no usable index. An empty moov still counts as one, with length 0
    // and no tracks.
    std::optional<std::pair<double, uint32_t>> want;
  } cases[] = {
      {box("ftyp", "isom") + box("moov", box("mvhd", v0) + soun + soun), std::pair{60.0, 2u}},
      {box("moov", box("mvhd", v1)), std::pair{60.0, 0u}},
      {box("moov", box("mvhd", scale0)), std::pair{0.0, 0u}},
      {box("moov", ""), std::pair{0.0, 0u}},
      {box("ftyp", "isom") + box("free", std::string(100, '\0')), std::nullopt},
      {std::string("\0\0\0\4moov", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_text(dir / "c.mp4", c.bytes);
    EXPECT_EQ(probe_mp4(dir / "c.mp4"), c.want);
  }
}

TEST(Mp4Probe, AnIndexClaimingMoreThanTheFileIsNotRead) {
  TempDir dir;
  const std::string body(1000, '\0');
  struct Case {
    std::string head;
    // Bytes read before giving up: the plain header for a claim of nearly 4 GiB, and the 16-byte
    // header for a 64-bit size of 1 shifted left by 32, exactly 4 GiB. The files hold little more
    // than 1000 bytes, so nothing is read on the strength of the claim.
    uint64_t read;
  } cases[] = {
      {be32s(0xFFFFFFFF) + "moov", 8},
      {be32s(1) + "moov" + be32s(1) + be32s(0), 16},
  };
  for (const auto& c : cases) {
    test::write_text(dir / "c.mp4", c.head + body);
    uint64_t read = 0;
    EXPECT_FALSE(read_mp4_info(dir / "c.mp4", &read));
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace
}  // namespace cv::clips
