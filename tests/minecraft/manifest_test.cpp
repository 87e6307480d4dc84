/*
 * Checks the cached fetch of a JSON document and the version list built on top of it. The
 * CachedGet tests hold the clock still and set the cache file's time by hand, so they can test the
 * exact second at which a copy expires and what happens when the copy, the network or the cache
 * folder fails. The Manifest test follows the real list through the function and then through the
 * registered command, which answers from the file the first call left behind. The last test passes
 * odd documents to the conversion alone.
 */
#include "minecraft/manifest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "core/commands.hpp"
#include "minecraft/cache.hpp"
#include "minecraft/commands.hpp"
#include "minecraft/layout.hpp"
#include "platform/error.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::minecraft {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

// A fixed "now" and files stamped relative to it, so ages are exact to the second.
class CachedGet : public test::GameTest {
 protected:
  CachedGet() {
    // The clock reads now through this at the time of the call. Sleeping does nothing, so a wait
    // in the code under test costs no real time.
    clock = std::make_unique<ScopedClock>(
        ClockSource{.wall = [this] { return now; }, .sleep = [](std::chrono::milliseconds) {}});
    server.serve("GET", "/doc.json", {200, R"({"fresh":true})"});
  }
  void stamp(const stdfs::path& p, Clock::time_point t) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    // A fatal gtest assertion returns from the function it stands in, which must therefore return
    // void.
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
  }
  void cache_written(Clock::time_point t, const std::string& text = R"({"cached":true})") {
    // Writing sets the file's time to the real present, so the stamp has to come after it.
    test::write_text(file, text);
    stamp(file, t);
  }
  Json get(int64_t age = 1800) { return cached_get_json(server.url() + "/doc.json", file, age); }

  // Declared before clock, so it is destroyed after it and the clock's function does not read a
  // dead member.
  Clock::time_point now = Clock::time_point(std::chrono::seconds(1'800'000'000));
  std::unique_ptr<ScopedClock> clock;
  test::FakeServer server;
  // Takes the server's address, so it has to be declared after the server.
  test::EndpointOverride allow{"VERSION_MANIFEST", server.url()};
  stdfs::path file = cache_dir() / "doc.json";
};

TEST_F(CachedGet, AgeDecidesWhetherToAsk) {
  // With the limit at 1800 seconds, a copy aged 1799 is still used and one aged exactly 1800 is
  // not.
  cache_written(now - std::chrono::seconds(1799));
  EXPECT_EQ(get(), Json::parse(R"({"cached":true})"));
  EXPECT_EQ(server.total_requests(), 0u);

  cache_written(now - std::chrono::seconds(1800));
  EXPECT_EQ(get(), Json::parse(R"({"fresh":true})"));
  EXPECT_EQ(server.total_requests(), 1u);
  // The fetched document has also replaced the old copy on disk.
  EXPECT_EQ(read_json(file), Json::parse(R"({"fresh":true})"));
}

TEST_F(CachedGet, FutureTimeAndBadContentCountAsExpired) {
  // The age here is -60, which a plain "less than 1800" would accept as fresh.
  cache_written(now + std::chrono::seconds(60));
  EXPECT_EQ(get(), Json::parse(R"({"fresh":true})"));
  EXPECT_EQ(read_json(file), Json::parse(R"({"fresh":true})"));

  // Its age is 0, so it is the content alone that makes this copy unusable.
  cache_written(now, "{not json");
  EXPECT_EQ(get(), Json::parse(R"({"fresh":true})"));
  // One request for the future time and one for the broken text.
  EXPECT_EQ(server.total_requests(), 2u);

  // Any JSON counts as a usable copy.
  cache_written(now, "[1,2]");
  EXPECT_EQ(get(), Json::parse("[1,2]"));
}

TEST_F(CachedGet, NetworkDownFallsBackToAnyCopy) {
  cache_written(now - std::chrono::hours(24 * 365));
  server.stop();
  EXPECT_EQ(get(), Json::parse(R"({"cached":true})"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Falling back leaves the file's time alone. A renewed time would make a year-old copy pass for
  // fresh at the next call.
  EXPECT_EQ(Clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)), now - std::chrono::hours(24 * 365));
}

TEST_F(CachedGet, WithoutAUsableCopyTheFetchErrorStands) {
  server.serve("GET", "/doc.json", {500, "{}"});
  // The empty string stands for no cache file at all, not for an empty one.
  for (const char* text : {"", "{broken"}) {
    if (*text) {
      cache_written(now - std::chrono::hours(1), text);
    } else {
      stdfs::remove(file);
    }
    try {
      get();
      FAIL();
    } catch (const Error& e) {
      EXPECT_NE(e.text().find("/doc.json -> 500"), std::string::npos) << e.text();
    }
  }
}

TEST_F(CachedGet, FailedCacheWriteFailsTheFetch) {
  // A regular file where the cache folder should be.
  test::write_text(cache_dir(), "not a folder");
  EXPECT_THROW(get(), Error);
  // The server was asked and did answer, so the error comes from storing the result.
  EXPECT_EQ(server.total_requests(), 1u);
}

class Manifest : public test::GameTest {
 protected:
  test::VendorMirror mirror;
};

TEST_F(Manifest, GameVersionsListsTheRealManifest) {
  OrderedJson list = game_versions();
  Json real = test::fixture_json("version_manifest_v2.json");
  ASSERT_EQ(list.size(), real["versions"].size());
  // Compared as text, which also fixes the order of the keys. The manifest's "type" appears as
  // "kind".
  EXPECT_EQ(dump_compact(list[0]),
            dump_compact(OrderedJson{{"id", real["versions"][0]["id"]},
                                     {"kind", real["versions"][0]["type"]},
                                     {"releaseTime", real["versions"][0]["releaseTime"]}}));
  EXPECT_TRUE(stdfs::exists(cache_dir() / "version_manifest_v2.json"));
  // The command answers the same from the fresh cache without a request.
  CommandRegistry registry;
  register_commands(registry);
  const Command* cmd = registry.find("game_versions");
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->runs_on, RunsOn::Task);
  mirror.server.clear_requests();
  EXPECT_EQ(cmd->body(Args("game_versions", Json::object()), {}), list);
  EXPECT_EQ(mirror.server.total_requests(), 0u);
}

TEST(GameVersionsFrom, Shapes) {
  EXPECT_EQ(game_versions_from(Json::parse(R"({"versions":[]})")), OrderedJson::array());
  // A field that is missing or of the wrong type becomes "". Even the bare number 3 keeps its
  // place as an entry with three empty fields.
  OrderedJson odd = game_versions_from(Json::parse(R"({"versions":[{"id":"1.21.4","type":7},3]})"));
  EXPECT_EQ(dump_compact(odd),
            R"([{"id":"1.21.4","kind":"","releaseTime":""},{"id":"","kind":"","releaseTime":""}])");
  // Only an object whose "versions" is an array is accepted. An empty array is a valid list, while
  // a missing one is an error.
  for (const char* bad : {R"({"versions":{}})", "[]", R"({"latest":{}})", "null"}) {
    try {
      game_versions_from(Json::parse(bad));
      FAIL() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "bad manifest");
    }
  }
}

}  // namespace
}  // namespace cv::minecraft
