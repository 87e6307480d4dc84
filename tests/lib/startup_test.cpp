// Start-up: the web-view environment fixes against prepared /proc and /sys folders, and the
// first start-up line.
#include "lib/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/debug_text.hpp"
#include "core/runtime.hpp"
#include "platform/hash.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

namespace stdfs = std::filesystem;

// One entry of the prepared class/drm folder. The vendor text is written to device/vendor exactly
// as given, so the cases can vary its whitespace, line ending and letter case.
struct Card {
  std::string name;
  std::string vendor;
};

// In preset and expected, nullopt means the variable is unset, which is a different case from an
// empty string.
struct EnvCase {
  const char* what;
  bool nvidia;
  std::vector<Card> cards;
  std::optional<std::string> preset;  // WEBKIT_DISABLE_DMABUF_RENDERER before start-up
  std::optional<std::string> expected;
};

class EnvFixes : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvFixes, SetsTheDmabufSwitchOnlyWhenCalledFor) {
  const auto& c = GetParam();
  test::TempDir root;
  // Both roots lie inside the temporary folder, so the driver and cards of the machine running the
  // test cannot change the result.
  SystemRoots roots{root / "proc", root / "sys"};
  stdfs::create_directories(roots.proc);
  // Made even when a case has no cards, so such a case reads an empty folder; a drm path that
  // cannot be listed has its own test below.
  stdfs::create_directories(roots.sys / "class" / "drm");
  if (c.nvidia) test::write_text(roots.proc / "driver" / "nvidia" / "version", "NVRM version: 550\n");
  for (const auto& card : c.cards) {
    test::write_text(roots.sys / "class" / "drm" / card.name / "device" / "vendor", card.vendor);
  }
  test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", c.preset);
  // A rank that is already set is left alone, which keeps the decoder list out of these cases.
  test::ScopedEnv rank("GST_PLUGIN_FEATURE_RANK", std::string("kept"));
  apply_env_fixes(roots);
  const char* v = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // getenv's null becomes nullopt, so a variable left unset does not pass for one set to "".
  EXPECT_EQ(v ? std::optional<std::string>(v) : std::nullopt, c.expected) << c.what;
}

// The switch becomes "1" when the driver file exists, no card matches and nothing was preset. For
// example, " 0x1002\n" still matches despite the space and newline, so the variable stays unset,
// while the 0x8086 under card0-HDMI-A-1 is ignored and the result is "1".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvFixes,
    ::testing::Values(EnvCase{"nvidia alone", true, {{"card0", "0x10de\n"}}, std::nullopt, "1"},
                      EnvCase{"nvidia with intel",
                              true,
                              {{"card0", "0x10de\n"}, {"card1", "0x8086"}},
                              std::nullopt,
                              std::nullopt},
                      EnvCase{"nvidia with amd", true, {{"card1", " 0x1002\n"}}, std::nullopt, std::nullopt},
                      EnvCase{"connector entries do not count",
                              true,
                              {{"card0", "0x10de"}, {"card0-HDMI-A-1", "0x8086"}},
                              std::nullopt,
                              "1"},
                      EnvCase{"upper-case X does not match", true, {{"card0", "0X8086"}}, std::nullopt, "1"},
                      EnvCase{"no nvidia driver", false, {{"card0", "0x10de"}}, std::nullopt, std::nullopt},
                      EnvCase{"already set", true, {{"card0", "0x10de"}}, std::string("0"), "0"},
                      EnvCase{"already set empty", true, {}, std::string(""), ""}));

// A plain file where the folder should be makes listing it fail. That must give false, not an
// exception, so the outcome equals that of the NVIDIA driver alone. The version file holds just
// "x" here: its presence counts, not its text.
TEST(EnvFixes, UnreadableDrmFolderCountsAsNoMatch) {
  test::TempDir root;
  test::write_text(root / "proc" / "driver" / "nvidia" / "version", "x");
  test::write_text(root / "sys" / "class" / "drm", "a file, not a folder");
  EXPECT_FALSE(has_intel_or_amd_gpu(root / "sys" / "class" / "drm"));
  test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);
  test::ScopedEnv rank("GST_PLUGIN_FEATURE_RANK", std::string(""));
  apply_env_fixes({root / "proc", root / "sys"});
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

// An empty value counts as set and survives the call. No proc or sys folder is created under root,
// so the second call also shows that the ranks do not depend on an NVIDIA driver being found.
TEST(EnvFixes, DecoderRanksAreSetOnlyWhenUnset) {
  test::TempDir root;
  {
    test::ScopedEnv rank("GST_PLUGIN_FEATURE_RANK", std::string(""));
    test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::string("1"));
    apply_env_fixes({root / "proc", root / "sys"});
    EXPECT_STREQ(std::getenv("GST_PLUGIN_FEATURE_RANK"), "");
  }
  test::ScopedEnv rank("GST_PLUGIN_FEATURE_RANK", std::nullopt);
  test::ScopedEnv dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER", std::string("1"));
  apply_env_fixes({root / "proc", root / "sys"});
  EXPECT_STREQ(
      std::getenv("GST_PLUGIN_FEATURE_RANK"),
      "vaapih264dec:NONE,vaapih265dec:NONE,vah264dec:NONE,vah265dec:NONE,nvh264dec:NONE,nvh265dec:NONE,"
      "nvh264sldec:NONE,nvh265sldec:NONE,v4l2h264dec:NONE,v4l2h265dec:NONE");
}

TEST(StartupLine, ListsTheArgumentsInDebugNotation) {
  EXPECT_EQ(startup_line({}), "Corvane Client 0.9.0 on linux x86_64 - args []");
  EXPECT_EQ(
      startup_line({"--save-clip", "a \"b\"\\", "tab\there", "nl\n", std::string("z\0", 2), "\x01ž"}),
      "Corvane Client 0.9.0 on linux x86_64 - args [\"--save-clip\", \"a \\\"b\\\"\\\\\", \"tab\\there\", "
      "\"nl\\n\", \"z\\0\", \"\\u{1}ž\"]");
}

TEST(DebugText, OptionalPath) {
  EXPECT_EQ(debug_optional_path(std::nullopt), "None");
  EXPECT_EQ(debug_optional_path(stdfs::path("/opt/a b")), "Some(\"/opt/a b\")");
}

// The user quits while tasks are inside OpenSSL (a TLS transfer, a secret being made): the end
// must not run the exit handlers (OpenSSL's frees the locks and generators those tasks are using)
// nor the static destructors under them. A use after free inside libcrypto escapes the sanitizer,
// so the test watches the handlers: one registered last would run first.
TEST(ProcessEnd, RunsNoExitHandlersUnderTasksInsideOpenSSL) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with pools of its own
  EXPECT_EXIT(
      {
        static std::atomic<int> busy{0};
        for (int i = 0; i < 4; ++i)
          spawn_task([] {
            // The loop has no end, so end_process must finish while all four tasks are still
            // running.
            for (bool first = true;; first = false) {
              (void)hash::uuid_v4();
              (void)hash::sha256_hex("x");
              // Counted once per task, after its first pass through both hash calls, so busy
              // reaches 4 only when every task has started using the library.
              if (first) ++busy;
            }
          });
        while (busy < 4) std::this_thread::yield();
        std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
        end_process(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("exit handlers ran")));
}

}  // namespace
}  // namespace cv
