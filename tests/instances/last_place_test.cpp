// Where an instance was last played, from what the game leaves behind.
#include "instances/last_place.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;
using namespace instances;

// Builds one instance "x" from the traces a game leaves (a log, world folders, screenshots) and
// reads the answer back as compact JSON text. The helpers write a file or folder first and set its
// age afterwards, since the write itself would change the time.
class LastPlaceTest : public InstancesTest {
 protected:
  void SetUp() override { put("x", "X"); }
  void log(const std::string& text) { write_text(game("x") / "logs" / "latest.log", text); }
  // With `level` false the folder gets no level.dat, so it does not count as a world.
  sfs::path world(const std::string& name, int age_s, bool level = true) {
    const sfs::path w = game("x") / "saves" / name;
    sfs::create_directories(w);
    if (level) write_text(w / "level.dat", "");
    set_age(w, age_s);
    return w;
  }
  sfs::path screenshot(const std::string& name, int age_s) {
    const sfs::path p = game("x") / "screenshots" / name;
    write_text(p, "png");
    set_age(p, age_s);
    return p;
  }
  // Ages count back from one fixed moment, so equal ages are equal times.
  void set_age(const sfs::path& p, int age_s) {
    sfs::last_write_time(p, base_ - std::chrono::seconds(age_s));
  }
  const sfs::file_time_type base_ = sfs::file_time_type::clock::now() - std::chrono::hours(1);
  std::string place() { return dump_compact(last_place_json(instance_last_place("x"))); }
  std::string fixture_log() { return read_text(sfs::path(CV_TEST_DATA_DIR) / "instances" / "latest.log"); }
};

TEST_F(LastPlaceTest, TheLastServerConnectionOfARealLogDecides) {
  log(fixture_log());
  // The port stays in the name because it is not 25565, and the image is null because no
  // screenshot exists yet.
  EXPECT_EQ(place(), R"({"kind":"server","name":"mc.example.org:25566","image":null})");
  const sfs::path shot = screenshot("2024-05-01_14.03.10.png", 10);
  EXPECT_EQ(place(), R"({"kind":"server","name":"mc.example.org:25566","image":")" + shot.string() + "\"}");
}

TEST_F(LastPlaceTest, TheDefaultPortIsLeftOutAndLineEndsDoNotMatter) {
  // Only the middle line may win. The first matches but is not the last match, and the third has a
  // word after the port, so it is no match. Trailing blanks and the carriage return are ignored.
  log("[10:00:00] [Render thread/INFO]: Connecting to a.example.net, 25566\r\n"
      "[10:00:01] [Render thread/INFO]: Connecting to play.example.net, 25565   \r\n"
      "[10:00:02] [Render thread/INFO]: Connecting to b.example.net, 25565 now\r\n");
  EXPECT_EQ(place(), R"({"kind":"server","name":"play.example.net","image":null})");
}

TEST_F(LastPlaceTest, ALaterIntegratedServerMakesItTheNewestWorld) {
  const sfs::path old_world = world("Old", 100);
  const sfs::path fresh = world("Fresh", 10);
  // Two entries that must not be picked: a folder without level.dat, and one whose level.dat is
  // itself a folder.
  world("NoLevel", 0, false);
  sfs::create_directories(game("x") / "saves" / "DirLevel" / "level.dat");
  write_text(fresh / "icon.png", "icon");
  // The new line is appended after the connections of the fixture log, so it is the last match and
  // turns the answer from a server to a world.
  log(fixture_log() +
      "[14:06:00] [Server thread/INFO]: Starting integrated minecraft server version 1.21.1\n");
  EXPECT_EQ(place(), R"({"kind":"world","name":"Fresh","image":")" + (fresh / "icon.png").string() + "\"}");

  // A screenshot wins over the world's icon, written PNG or png alike; the newest one counts.
  screenshot("old.png", 50);
  const sfs::path shot = screenshot("NEW.PNG", 5);
  // Both of these are newer than NEW.PNG but do not count: one is a jpg, and ".png" is a bare name
  // without an extension. Of the other two, age 5 beats age 50.
  screenshot("newest.jpg", 0);
  screenshot(".png", 0);
  EXPECT_EQ(place(), R"({"kind":"world","name":"Fresh","image":")" + shot.string() + "\"}");
  (void)old_world;
}

TEST_F(LastPlaceTest, WithoutAMatchTheNewestWorldIsTakenAndTiesGoToTheLaterEntry) {
  log("[10:00:00] [main/INFO]: nothing of interest\n");
  for (const char* name : {"A", "B", "C"}) world(name, 30);
  // The order of a directory listing is unspecified, so the expected winner among the three equal
  // times is read from the same folder instead of being assumed.
  std::string last_listed;
  for (const auto& e : sfs::directory_iterator(game("x") / "saves")) last_listed = e.path().filename();
  EXPECT_EQ(place(), R"({"kind":"world","name":")" + last_listed + R"(","image":null})");
  world("Newer", 1);
  EXPECT_EQ(newest_world(game("x")), game("x") / "saves" / "Newer");
}

TEST_F(LastPlaceTest, NoLogAndNoWorldIsNoPlace) {
  screenshot("shot.png", 0);
  EXPECT_EQ(place(), "null");
  // The log points to a world, but the one folder in saves has no level.dat, so there is still no
  // place.
  log("[10:00:00] [Server thread/INFO]: Starting integrated minecraft server version 1.21.1\n");
  world("Empty", 0, false);
  EXPECT_EQ(place(), "null");
  // An id that is no plain folder name and an instance that does not exist both give null instead
  // of an error.
  EXPECT_EQ(dump_compact(last_place_json(instance_last_place(".."))), "null");
  EXPECT_EQ(dump_compact(last_place_json(instance_last_place("nobody"))), "null");
}

// The log is searched from its end: a match far back, behind a long tail, an endless last line
// and bytes that are not UTF-8, is still found.
TEST_F(LastPlaceTest, ALongLogIsSearchedFromTheEnd) {
  std::string text =
      "\xff\xfe garbage [10:00:00] [Render thread/INFO]: Connecting to far.example.net, 25570\n";
  // The lines add about 2.6 MB and the run of z another 3 MiB, so the match lies more than 5 MB
  // before the end of the log.
  for (int i = 0; i < 50000; ++i)
    text += "[10:00:01] [Render thread/INFO]: chunk update " + std::to_string(i) + "\n";
  text += std::string(3 << 20, 'z');
  log(text);
  EXPECT_EQ(place(), R"({"kind":"server","name":"far.example.net:25570","image":null})");
  // The opposite edge: the match is the first and the last line at once, and no line end closes
  // it.
  log("[10:00:00] [Render thread/INFO]: Connecting to first.example.net, 25565");
  EXPECT_EQ(place(), R"({"kind":"server","name":"first.example.net","image":null})");
}

}  // namespace
}  // namespace cv::test
