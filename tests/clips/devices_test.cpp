#include "clips/gsr/devices.hpp"

#include <gtest/gtest.h>

#include "support/recorder_standin.hpp"

namespace cv::clips {
namespace {

TEST(CaptureListing, TakesSizedTargetsAndSkipsTheRest) {
  // Seven lines go in and three come out. Blanks around a number and one leading sign are
  // accepted, so "-5x+7" gives -5 and 7; a missing bar, a word for a number, a doubled sign or
  // text after the height drops the line.
  const auto t = parse_capture_options(
      "screen\nDP-1|2560x1440\r\nbad|wide x 1080\n  HDMI-A-1 | 1920 x 1080 "
      "\nX|1x2+0+0\nY|+-1x2\nHDMI-A-2|-5x+7");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].index, 0u);
  EXPECT_EQ(t[0].name, "DP-1");
  EXPECT_EQ(t[0].width, 2560);
  EXPECT_EQ(t[0].height, 1440);
  EXPECT_TRUE(t[0].primary);
  EXPECT_EQ(t[1].index, 1u);  // the skipped line used up no index
  EXPECT_EQ(t[1].name, "  HDMI-A-1 ");
  EXPECT_EQ(t[1].width, 1920);
  EXPECT_EQ(t[1].height, 1080);
  EXPECT_FALSE(t[1].primary);
  EXPECT_EQ(t[2].width, -5);
  EXPECT_EQ(t[2].height, 7);
  EXPECT_TRUE(parse_capture_options("A|99999999999x1").empty());  // beyond 32 bits
}

TEST(AudioListing, SplitsMonitorsFromInputs) {
  const auto d = parse_audio_devices(
      "default_output|Default output\ndefault_|x\nspk.monitor|Monitor of Speakers\nmic|Microphone\n"
      "bare-name\n   \n|no name\n.monitor\nmic|again");
  // The ".monitor" ending of the name picks the list, even when nothing stands before it. Names
  // starting with "default_" and empty names are dropped, a line without a bar is all name, and
  // repeats stay.
  EXPECT_EQ(d.outputs, (std::vector<std::string>{"spk.monitor", ".monitor"}));
  EXPECT_EQ(d.inputs, (std::vector<std::string>{"mic", "bare-name", "mic"}));
}

TEST(RecorderListings, RunTheRecorderOnPath) {
  test::RecorderStandin gsr;
  const auto targets = list_capture_options();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].name, "DP-1");
  EXPECT_EQ(targets[1].name, "HDMI-A-1");
  const auto devices = list_audio_devices();
  EXPECT_EQ(devices.outputs, std::vector<std::string>{"alsa_output.pci-0000_0c_00.4.analog-stereo.monitor"});
  EXPECT_EQ(devices.inputs.size(), 2u);
  EXPECT_EQ(gsr.runs(),
            (std::vector<std::vector<std::string>>{{"--list-capture-options"}, {"--list-audio-devices"}}));
  EXPECT_EQ(dump_compact(audio_devices_to_json(devices)).substr(0, 12), R"({"outputs":[)");
}

TEST(RecorderListings, EmptyWithoutTheRecorder) {
  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  EXPECT_TRUE(list_capture_options().empty());
  EXPECT_EQ(dump_compact(audio_devices_to_json(list_audio_devices())),
            R"({"outputs":[],"inputs":[],"defaultOutput":null,"defaultInput":null})");
}

}  // namespace
}  // namespace cv::clips
