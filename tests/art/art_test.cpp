/*
 * Tests how version pictures and names are put together from patch notes, news and an art list.
 * The first tests call the two text helpers directly with tables of inputs. The rest run the
 * `version_art` command against one local server that plays both remote services, and compare its
 * reply and the number of requests it made. Results are cached across calls, so the fixture clears
 * that cache around each test and the server's answers must be in place before the first call.
 */
#include "art/art.hpp"

#include <gtest/gtest.h>

#include "art/commands.hpp"
#include "core/commands.hpp"
#include "platform/error.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

using namespace cv;
using namespace cv::test;

namespace {

std::string fixture(const std::string& name) {
  return read_text(std::string(CV_TEST_DATA_DIR) + "/art/" + name);
}

// The launcher content service and the product site, both played by one local server.
class VersionArt : public ::testing::Test {
 protected:
  VersionArt() : content_("LAUNCHER_CONTENT", server.url()), site_("SITE", server.url()) {
    // The cache outlives a single call and a single registry, so an earlier test's result could
    // otherwise answer here without any request.
    art::reset_art_cache_for_tests();
  }
  ~VersionArt() override { art::reset_art_cache_for_tests(); }

  void serve_all() {
    server.serve("GET", "/v2/javaPatchNotes.json", {200, fixture("javaPatchNotes.json")});
    server.serve("GET", "/v2/news.json", {200, fixture("news.json")});
    server.serve("GET", "/art/art.json", {200, fixture("art.json")});
  }

  // Builds a new registry for each call, so whatever a second call remembers must come from the
  // art code and not from the registry. The body runs directly on the test's thread, although the
  // command is declared for a task.
  OrderedJson call() {
    CommandRegistry registry;
    art::register_commands(registry);
    const Command* cmd = registry.find("version_art");
    EXPECT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->runs_on, RunsOn::Task);
    return cmd->body(Args("version_art", Json::object()), CommandContext{});
  }

  std::string u(const std::string& path) const { return server.url() + path; }

  // Must stay declared before the overrides: members are initialised in declaration order, and
  // theirs read server.url().
  FakeServer server;

 private:
  EndpointOverride content_, site_;
};

}  // namespace

// The lead-in is cut but an article that belongs to the name stays: "Today Tiny Takeover has
// landed..." gives "Tiny Takeover", while "The Copper Age charges into..." keeps its "The".
TEST(UpdateName, PatternsInOrder) {
  const struct {
    const char* text;
    const char* want;  // nullptr: no name
  } cases[] = {
      {"Chaos Cubed is out now!", "Chaos Cubed"},
      {"Today Tiny Takeover has landed in Java Edition.", "Tiny Takeover"},
      {"The Copper Age charges into Java Edition", "The Copper Age"},
      {"Minecraft 1.21.4 is out now!", nullptr},  // the capture cannot hold dots
      {"Minecraft Live is here", nullptr},        // names beginning with Minecraft are not names
      {"Bee is here", nullptr},                   // three letters
      {"The world has entered The Garden Awakens!", "The Garden Awakens"},
      {"Get ready for the Spring to Life game drop", "Spring to Life"},
      {"Dive into our Trails and Tales Update today", "Trails and Tales"},
      {"Try the Vibrant Visuals updates", nullptr},  // \b after "update" fails
      {"Bug fixes for the crash", nullptr},
      {"Velký Kůň is here", "Velký Kůň"},  // \w is Unicode
      {"Čech is here", nullptr},
  };
  for (const auto& c : cases) {
    auto got = art::update_name(c.text);
    if (c.want) {
      EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.text;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.text << " gave " << got.value_or("");
    }
  }
}

TEST(MajorVersion, CutsAfterTheSecondComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.21.4", "1.21"}, {"1.21", "1.21"}, {"25w14a", "25w14a"}, {"26.1.2", "26.1"}, {"1.2.3.4", "1.2"}};
  for (auto [v, want] : cases) EXPECT_EQ(art::major_version(v), want) << v;
}

TEST_F(VersionArt, CombinesPatchNotesNewsAndArt) {
  serve_all();
  const OrderedJson got = call();
  const std::string art = u("/art/");
  // A relative file name in the art list is expected under this prefix, while a full address, like
  // the one for Chaos Cubed, is passed on as it is.
  const Json chaos = {{"name", "Chaos Cubed"},
                      {"image", u("/images/java-1.21.4.jpg")},
                      {"wide", u("/images/chaos-wide.jpg")},
                      {"hd", "https://cdn.corvane-client.invalid/chaos.jpg"}};
  // Names spread only within a major version: 1.21.5 and 1.21.7 take all four fields from 1.21.4,
  // but 1.22.1 belongs to 1.22 and stays unnamed. An unnamed version still has its own patch note
  // image, with null for the two news and art fields.
  const Json want = {
      {"1.20", {{"name", ""}, {"image", u("/images/java-1.20.jpg")}, {"wide", nullptr}, {"hd", nullptr}}},
      {"1.21.2",
       {{"name", "Tiny Takeover"},
        {"image", u("/images/java-1.21.2.jpg")},
        {"wide", u("/images/tiny-wide.jpg")},
        {"hd", art + "tiny-takeover-v2.jpg"}}},
      {"1.21.4", chaos},
      {"1.21.5", chaos},  // hotfix of the same major version copies the named release
      {"1.21.6", {{"name", ""}, {"image", u("/images/java-1.21.6.jpg")}, {"wide", nullptr}, {"hd", nullptr}}},
      {"1.21.7", chaos},  // an unnamed release in between does not end the named one
      {"1.22.1", {{"name", ""}, {"image", u("/images/java-1.22.1.jpg")}, {"wide", nullptr}, {"hd", nullptr}}},
  };
  // Sorting both sides makes this comparison blind to key order, which is why the order is checked
  // separately on the dumped text.
  EXPECT_EQ(to_sorted(got), want);
  // Entries keep their declared key order.
  EXPECT_EQ(dump_compact(got["1.20"]),
            R"({"name":"","image":")" + u("/images/java-1.20.jpg") + R"(","wide":null,"hd":null})");

  // The second call answers from the cache.
  server.clear_requests();
  EXPECT_EQ(call(), got);
  EXPECT_EQ(server.total_requests(), 0u);
}

// News answers with an error and the art list is an array instead of an object, yet the call
// succeeds. Without the list, `hd` is built from the name: "Chaos Cubed" becomes chaos-cubed.jpg,
// and Tiny Takeover loses the "-v2" file that the list gave it.
TEST_F(VersionArt, OptionalSourcesMayFail) {
  server.serve("GET", "/v2/javaPatchNotes.json", {200, fixture("javaPatchNotes.json")});
  server.serve("GET", "/v2/news.json", {500, "oops"});
  server.serve("GET", "/art/art.json", {200, "[1,2]"});
  const OrderedJson got = call();
  EXPECT_EQ(got["1.21.4"]["wide"], nullptr);
  EXPECT_EQ(got["1.21.4"]["hd"], u("/art/chaos-cubed.jpg"));
  EXPECT_EQ(got["1.21.2"]["hd"], u("/art/tiny-takeover.jpg"));
}

TEST_F(VersionArt, PatchNoteFailureIsNotCached) {
  server.serve("GET", "/v2/javaPatchNotes.json", {503, "down"});
  try {
    call();
    FAIL() << "expected an error";
  } catch (const PlainError& e) {
    EXPECT_TRUE(e.text().starts_with("GET " + u("/v2/javaPatchNotes.json"))) << e.text();
  }
  serve_all();
  // Seven entries, the same number as in the full result above, show that the second call asked
  // the server again and did not repeat the failure.
  EXPECT_EQ(call().size(), 7u);
}

TEST_F(VersionArt, EmptyPatchNotesGiveACachedEmptyObject) {
  for (const char* body : {R"({"version":1,"entries":[]})", R"({"version":1})"}) {
    // Needed inside the loop, because the first body's empty result is cached and would answer for
    // the second body too.
    art::reset_art_cache_for_tests();
    server.serve("GET", "/v2/javaPatchNotes.json", {200, body});
    EXPECT_EQ(dump_compact(call()), "{}");
    server.clear_requests();
    EXPECT_EQ(dump_compact(call()), "{}");
    EXPECT_EQ(server.total_requests(), 0u);
  }
}
