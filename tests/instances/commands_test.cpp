// The instance commands as the page calls them: argument rules and answer forms.
#include "instances/commands.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "instances/store.hpp"

namespace cv::test {
namespace {

class CommandsTest : public InstancesTest {
 protected:
  CommandsTest() { instances::register_commands(registry_); }
  // The answer's compact text, or the error text as the dispatcher would answer it.
  std::string call(const std::string& name, const Json& args) { return call_command(registry_, name, args); }
  static std::string page(const std::string& id) {
    return dump_compact(instances::instance_to_page(instances::load_instance(id)));
  }

 private:
  CommandRegistry registry_;
};

TEST_F(CommandsTest, ThePageCreatesListsRenamesDuplicatesAndDeletes) {
  const Json created =
      parse_json(call("create_instance", {{"instance", {{"name", "Moje Instance"}, {"mcVersion", "1.21.1"}}},
                                          {"packs", Json::array()},
                                          {"optimize", false}}));
  EXPECT_EQ(created["id"], "moje-instance");
  EXPECT_EQ(created["loader"], "vanilla");
  Json edit = created;
  edit["name"] = "Renamed";
  EXPECT_EQ(parse_json(call("update_instance", {{"instance", edit}}))["name"], "Renamed");
  const Json copy = parse_json(call("duplicate_instance", {{"id", "moje-instance"}}));
  EXPECT_EQ(copy["id"], "renamed--kopie");
  const Json list = parse_json(call("list_instances", Json::object()));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(parse_json(call("get_instance", {{"id", "renamed--kopie"}, {"extra", 1}})), copy);
  EXPECT_EQ(call("delete_instance", {{"id", "moje-instance"}}), "null");
  EXPECT_EQ(parse_json(call("list_instances", Json::object())).size(), 1u);
  EXPECT_EQ(call("instance_path", {{"id", "renamed--kopie"}, {"sub", nullptr}}),
            Json(game("renamed--kopie").string()).dump());
  EXPECT_EQ(call("instance_last_place", {{"id", "renamed--kopie"}}), "null");
}

// The list is written as text piece by piece; it must read exactly as the page form of each
// record, newest first, joined into one array.
TEST_F(CommandsTest, TheListIsEachRecordsPageFormNewestFirst) {
  EXPECT_EQ(call("list_instances", Json::object()), "[]");
  write_record(
      "old",
      R"({"name": "Star\u00e1 \"hra\" \u0001\\", "created": 5, "modProfiles": {"z": ["b.jar", "a.jar"], "a": []}})");
  write_record("played",
               R"({"name": "Played", "created": -3, "lastPlayed": 90, "ramMb": 2048, "width": 800})");
  write_record("new", R"({"name": "New", "created": 50, "lightMode": true})");
  write_record("broken", "{");
  const std::string three = call("list_instances", Json::object());
  EXPECT_EQ(three, "[" + page("played") + "," + page("new") + "," + page("old") + "]");
  EXPECT_EQ(parse_json(three)[2]["name"], "Stará \"hra\" \x01\\");

  // Enough records to be read by several threads at once, with ties in the listing's order.
  for (int i = 0; i < 150; ++i) put("n-" + std::to_string(i), "N", 10 + i % 7);
  std::string expected = "[";
  for (const instances::Instance& r : instances::scan_instances()) {
    if (expected.size() > 1) expected += ',';
    expected += page(r.id);
  }
  EXPECT_EQ(call("list_instances", Json::object()), expected + "]");
}

TEST_F(CommandsTest, ArgumentsAreCheckedBeforeAnythingHappens) {
  EXPECT_EQ(call("get_instance", Json::object()),
            "invalid args `id` for command `get_instance`: command get_instance missing required key id");
  EXPECT_EQ(call("update_instance", {{"instance", {{"id", "x"}, {"ramMb", -1}}}}),
            "invalid args `instance` for command `update_instance`: invalid value: integer `-1`, expected "
            "u32 for `ramMb`");
  EXPECT_EQ(call("create_instance", {{"instance", {{"name", "A"}}}, {"packs", "smp"}, {"optimize", false}}),
            "invalid args `packs` for command `create_instance`: invalid type: string \"smp\", expected a "
            "sequence");
  EXPECT_FALSE(std::filesystem::exists(root()));
  EXPECT_EQ(call("get_instance", {{"id", "gone"}}), "Instance gone neexistuje");
  EXPECT_EQ(call("save_mod_profile", {{"instance", "gone"}, {"name", "p"}}), "Instance gone neexistuje");
}

TEST_F(CommandsTest, NamesHoldOneToSixtyFourCharactersInCreateRenameAndCopy) {
  const auto create = [&](const std::string& name) {
    return call("create_instance",
                {{"instance", {{"name", name}}}, {"packs", Json::array()}, {"optimize", false}});
  };
  std::string ok64;
  for (int i = 0; i < 64; ++i) ok64 += "ž";  // characters, not bytes, are counted
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  for (const Case& c :
       {Case{"", "Zadej název instance"}, Case{" \t\u3000", "Zadej název instance"},
        Case{std::string(65, 'a'), "Název instance může mít nejvýš 64 znaků"},
        Case{std::string(105000, 'a'), "Název instance může mít nejvýš 64 znaků"}, Case{ok64, ""}}) {
    const std::string answer = create(c.name);
    if (c.error.empty())
      EXPECT_EQ(parse_json(answer)["name"], c.name);
    else
      EXPECT_EQ(answer, c.error) << c.name.size();
  }
  EXPECT_EQ(parse_json(call("list_instances", Json::object())).size(), 1u);  // refused names made nothing

  use_language("en");
  Json edit = parse_json(create(std::string(60, 'x')));
  const std::string id = edit["id"];
  for (const char* bad : {"", "   "}) {
    edit["name"] = bad;
    EXPECT_EQ(call("update_instance", {{"instance", edit}}), "Enter a name for the instance");
  }
  edit["name"] = std::string(65, 'y');
  EXPECT_EQ(call("update_instance", {{"instance", edit}}), "An instance name can have at most 64 characters");
  EXPECT_EQ(parse_json(call("get_instance", {{"id", id}}))["name"], std::string(60, 'x'));

  // A copy's suffix takes room from the name instead of going past the limit.
  EXPECT_EQ(parse_json(call("duplicate_instance", {{"id", id}}))["name"], std::string(56, 'x') + " (kopie)");
  edit["name"] = std::string(55, 'x') + " y";
  call("update_instance", {{"instance", edit}});
  EXPECT_EQ(parse_json(call("duplicate_instance", {{"id", id}}))["name"], std::string(55, 'x') + " (kopie)");
}

}  // namespace
}  // namespace cv::test
