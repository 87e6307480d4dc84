/*
 * Checks how GPU and CPU names are picked out of lspci and cpuinfo text, first through the two
 * string parsers and then through hardware_info on a faked machine. The fixture writes small proc
 * and sys trees under a temporary directory and passes their locations in HardwareRoots. The lspci
 * tool is faked by a shell script that is found through PATH, so a fixture test sets PATH before
 * it calls hardware_info.
 */
#include "system/hardware.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace cv::system {
namespace {

TEST(Hardware, ClassifyGpuLine) {
  struct Case {
    std::string line;
    std::optional<std::string> gpu;
  };
  // The text after the device class is kept whole, revision included. The class is matched
  // case-sensitively and must follow a slot address, so a line that starts with the class itself
  // gives nullopt.
  const std::vector<Case> cases = {
      {"00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)",
       "Intel Corporation UHD Graphics 620 (rev 07)"},
      {"01:00.0 3D controller: NVIDIA Corporation GP108M [GeForce MX150] (rev a1)",
       "NVIDIA Corporation GP108M [GeForce MX150] (rev a1)"},
      {"03:00.0 Display controller: Advanced Micro Devices, Inc. [AMD/ATI] Device 1638",
       "Advanced Micro Devices, Inc. [AMD/ATI] Device 1638"},
      {"VGA compatible controller: only one colon", std::nullopt},
      {"00:1f.3 Audio device: Intel Corporation Cannon Point-LP High Definition Audio", std::nullopt},
      {"00:02.0 vga compatible controller: lower case", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_gpu_line(c.line), c.gpu) << c.line;
}

TEST(Hardware, CpuModel) {
  struct Case {
    std::string cpuinfo, model;
  };
  // The first "model name" line wins, only its first colon separates, and surrounding blanks and a
  // carriage return are trimmed. Without a usable line the result is an empty string.
  const std::vector<Case> cases = {
      {"processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz\nmodel name\t: second\n",
       "Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz"},
      {"model name\t:  AMD Ryzen: 7 5800X  \r\n", "AMD Ryzen: 7 5800X"},  // a colon in the model stays
      {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", ""},
      {"model name without colon\n", ""},
      {"model name\t: Bad \xff\n", ""},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_model_from(c.cpuinfo), c.model) << c.cpuinfo;
}

class HardwareProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(root_ / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\n");
    test::write_text(root_ / "proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n");
    test::write_text(root_ / "proc/self/cgroup", "0::/user.slice/app.scope\n");
    // The limit sits on the parent group while the process's own group says "max", so a cap is
    // found only by looking at the ancestors too. A quota of 100000 per period of 100000 is one
    // CPU.
    test::write_text(root_ / "sys/fs/cgroup/user.slice/cpu.max", "100000 100000\n");
    test::write_text(root_ / "sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n");
    std::filesystem::create_directories(bin_);
    roots_.proc = root_ / "proc";
    roots_.sys = root_ / "sys";
  }
  void write_lspci(const std::string& output) {
    const auto path = bin_ / "lspci";
    // The output is put between single quotes, so it must not contain one itself; percent signs
    // and backslashes pass through unchanged. The noise on stderr and exit status 3 must not spoil
    // the parsed output.
    test::write_text(path, "#!/bin/sh\nprintf '%s' '" + output + "'\necho noise >&2\nexit 3\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  test::TempDir root_;
  // Built from root_, which therefore has to be declared first.
  std::filesystem::path bin_ = root_ / "bin";
  HardwareRoots roots_;
};

TEST_F(HardwareProbe, ReadsFixturesAndTheLspciOnPath) {
  write_lspci(
      "00:00.0 Host bridge: Intel Corporation Device 3e34\n"
      "00:02.0 VGA compatible controller: Intel Corporation UHD Graphics 620 (rev 07)\r\n"
      "01:00.0 3D controller: NVIDIA Corporation GP108M [GeForce MX150] (rev a1)\n");
  test::ScopedEnv path("PATH", bin_.string());
  const OrderedJson info = hardware_info(roots_);
  // The host bridge is left out and the carriage return is gone from the first GPU. The memory is
  // 16384000 kB / 1024 = 16000 MB.
  EXPECT_EQ(dump_compact(info),
            R"j({"cpu":"Test CPU 9000","threads":1,"gpus":["Intel Corporation UHD Graphics 620 (rev 07)",)j"
            R"j("NVIDIA Corporation GP108M [GeForce MX150] (rev a1)"],"totalRamMb":16000})j");
}

TEST_F(HardwareProbe, MissingToolsAndFilesGiveDefaults) {
  // This directory is never created, so no lspci can be found, not even one installed on the
  // machine.
  test::ScopedEnv path("PATH", (root_ / "empty").string());
  std::filesystem::remove(root_ / "proc/cpuinfo");
  std::filesystem::remove(root_ / "proc/meminfo");
  std::filesystem::remove(root_ / "proc/self/cgroup");
  const OrderedJson info = hardware_info(roots_);
  EXPECT_EQ(info["cpu"], "");
  EXPECT_EQ(info["gpus"], OrderedJson::array());
  // The fallback when meminfo cannot be read.
  EXPECT_EQ(info["totalRamMb"], 8192);
  EXPECT_GE(info["threads"].get<uint64_t>(), 1u);  // this machine's own CPU count, uncapped
}

}  // namespace
}  // namespace cv::system
