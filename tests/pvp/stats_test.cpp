/*
 * Exercises the stored PvP totals: adding a report, reading the totals back and answering the
 * pvp_stats command. A report goes through add_pvp_stats, which returns the new totals, and
 * read_pvp_stats then shows what reached the disk. Tests that need a starting state plant the file
 * text with store(), and most results are compared with the object that totals() builds. The later
 * tests cover damage to the file, a write that can't succeed and reports from several threads at
 * once.
 */
#include "pvp/stats.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/commands.hpp"
#include "pvp/commands.hpp"
#include "support/sandbox.hpp"

namespace cv::test {
namespace {

using namespace cv::pvp;
namespace stdfs = std::filesystem;

// Arguments follow the ascending key order of the file, so totals(7, 1, 40, 2) means best combo 7,
// 1 death, 40 hits and 2 kills.
Json totals(uint64_t best, uint64_t deaths, uint64_t hits, uint64_t kills) {
  return Json{{"bestCombo", best}, {"deaths", deaths}, {"hits", hits}, {"kills", kills}};
}

class PvpTest : public Sandbox {
 protected:
  void store(const std::string& text) {
    stdfs::create_directories(pvp_stats_path().parent_path());
    write_text(pvp_stats_path(), text);
  }
  // Matches by prefix, so a numbered copy such as pvp.json.corrupt.1 counts too. The parent folder
  // must exist, because directory_iterator throws otherwise.
  std::vector<stdfs::path> set_aside() const {
    std::vector<stdfs::path> found;
    for (const auto& e : stdfs::directory_iterator(pvp_stats_path().parent_path())) {
      if (e.path().filename().string().starts_with("pvp.json.corrupt")) found.push_back(e.path());
    }
    return found;
  }
};

TEST_F(PvpTest, FirstReportWritesTheSortedPrettyFile) {
  EXPECT_FALSE(stdfs::exists(pvp_stats_path()));
  const Json reply = add_pvp_stats(Json{{"kills", 2}, {"deaths", 1}, {"hits", 40}, {"bestCombo", 7}});
  EXPECT_EQ(reply, totals(7, 1, 40, 2));
  EXPECT_EQ(read_text(pvp_stats_path()),
            "{\n  \"bestCombo\": 7,\n  \"deaths\": 1,\n  \"hits\": 40,\n  \"kills\": 2\n}");
}

TEST_F(PvpTest, ReportsAreCappedAndLenient) {
  // The caps limit one report, not the totals: 500 kills, 500 deaths, 20000 hits and a combo of
  // 1000. Counts are added, while the combo keeps the larger value. In the last case plain 64-bit
  // addition would wrap UINT64_MAX - 1 + 5 round to 3, so the sum has to stop at UINT64_MAX.
  const struct {
    const char* name;
    Json before;
    Json report;
    Json after;
  } cases[] = {
      {"kills capped", totals(0, 0, 0, 0), Json{{"kills", 9999}}, totals(0, 0, 0, 500)},
      {"deaths capped", totals(0, 0, 0, 0), Json{{"deaths", 501}}, totals(0, 500, 0, 0)},
      {"hits capped", totals(0, 0, 0, 0), Json{{"hits", 25000}}, totals(0, 0, 20000, 0)},
      {"combo capped", totals(30, 0, 0, 0), Json{{"bestCombo", 5000}}, totals(1000, 0, 0, 0)},
      {"smaller combo kept", totals(1000, 0, 0, 0), Json{{"bestCombo", 12}}, totals(1000, 0, 0, 0)},
      {"no combo keeps it", totals(44, 1, 2, 3), Json{{"kills", 1}}, totals(44, 1, 2, 4)},
      {"negative and fraction add nothing", totals(0, 5, 0, 5), parse_json(R"({"kills":-3,"deaths":1.5})"),
       totals(0, 5, 0, 5)},
      {"text and exponent add nothing", totals(0, 0, 0, 0), parse_json(R"({"kills":"3","hits":1e2})"),
       totals(0, 0, 0, 0)},
      {"beyond 64 bits adds nothing", totals(0, 0, 0, 0), parse_json(R"({"kills":99999999999999999999999})"),
       totals(0, 0, 0, 0)},
      {"null report", totals(1, 2, 3, 4), Json(nullptr), totals(1, 2, 3, 4)},
      {"array report", totals(1, 2, 3, 4), Json::array({1, 2}), totals(1, 2, 3, 4)},
      {"totals saturate", totals(0, 0, 0, UINT64_MAX - 1), Json{{"kills", 5}}, totals(0, 0, 0, UINT64_MAX)},
  };
  for (const auto& c : cases) {
    store(dump_pretty(c.before));
    // The reply and the reread file are checked separately, since either could be right without
    // the other.
    EXPECT_EQ(add_pvp_stats(c.report), c.after) << c.name;
    EXPECT_EQ(read_pvp_stats(), c.after) << c.name;
  }
}

TEST_F(PvpTest, ReadingIsLenientAndTheNextWriteDropsStrangers) {
  // Leniency works field by field: the text in kills counts as 0 while the valid deaths value
  // survives.
  store(R"({"kills":"ten","deaths":4,"extra":true})");
  EXPECT_EQ(read_pvp_stats(), totals(0, 4, 0, 0));
  // Even an empty report rewrites the file, and that is what removes the extra key.
  add_pvp_stats(Json::object());
  EXPECT_EQ(read_json(pvp_stats_path()), totals(0, 4, 0, 0));
}

TEST_F(PvpTest, CommandAnswersZerosWithoutAFile) {
  CommandRegistry registry;
  register_commands(registry);
  EXPECT_EQ(call_command(registry, "pvp_stats", Json::object()),
            R"({"bestCombo":0,"deaths":0,"hits":0,"kills":0})");
  // The registry isn't rebuilt, so the second answer shows that the command reads the totals when
  // called, not when registered.
  add_pvp_stats(Json{{"kills", 3}});
  EXPECT_EQ(call_command(registry, "pvp_stats", Json::object()),
            R"({"bestCombo":0,"deaths":0,"hits":0,"kills":3})");
}

// A damaged file reads as zeros, but the next report must not replace what was there.
TEST_F(PvpTest, AnUnreadableFileIsSetAsideNotOverwritten) {
  // The closing brace is missing, so the whole text fails to parse, unlike a single field of the
  // wrong type.
  const std::string damaged = R"({"kills": 812, "deaths": 40)";
  store(damaged);
  EXPECT_EQ(read_pvp_stats(), totals(0, 0, 0, 0));
  EXPECT_EQ(add_pvp_stats(Json{{"kills", 1}}), totals(0, 0, 0, 1));
  const auto aside = set_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0]), damaged);
  // The second save finds a good file and sets nothing more aside.
  add_pvp_stats(Json{{"kills", 1}});
  EXPECT_EQ(set_aside().size(), 1u);
}

TEST_F(PvpTest, AFailedWriteIsTheReportsErrorAndLeavesNoTemporaryFile) {
  stdfs::create_directories(pvp_stats_path());  // a folder where the file should be
  EXPECT_NE(error_text([] { add_pvp_stats(Json{{"kills", 1}}); }), "<no error>");
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(pvp_stats_path().parent_path())) {
    names.push_back(e.path().filename().string());
  }
  // Comparing the full listing catches a leftover temporary file under whatever name it has.
  EXPECT_EQ(names, std::vector<std::string>{"pvp.json"});
}

TEST_F(PvpTest, SimultaneousReportsLoseNoCounts) {
  std::vector<std::thread> threads;
  // 8 threads with 10 reports each give 80 kills and 160 hits. Reading, adding and writing must
  // happen as one step, or two threads could start from the same totals and one report would
  // vanish.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10; ++i) add_pvp_stats(Json{{"kills", 1}, {"hits", 2}});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_pvp_stats(), totals(0, 0, 160, 80));
}

}  // namespace
}  // namespace cv::test
