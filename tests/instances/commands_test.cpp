// The instance commands as the page calls them: argument rules and answer forms.
#include "instances/commands.hpp"

#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "instances/store.hpp"

namespace cv::test {
namespace {

// Each test builds its own registry and reaches the commands by name with JSON arguments, so the
// assertions compare the text the page would receive, for success and error alike.
class CommandsTest : public InstancesTest {
 protected:
  CommandsTest() { instances::register_commands(registry_); }
  // The answer's compact text, or the error text as the dispatcher would answer it.
  std::string call(const std::string& name, const Json& args) { return call_command(registry_, name, args); }
  // Loads the record afresh by its id and turns it into the compact page form. The list tests join
  // these texts into the expected array, so the list command is measured against the single-record
  // path rather than against itself.
  static std::string page(const std::string& id) {
    return dump_compact(instances::instance_to_page(instances::load_instance(id)));
  }

 private:
  CommandRegistry registry_;
};

TEST_F(CommandsTest, ThePageCreatesListsRenamesDuplicatesAndDeletes) {
  // The request names no loader, so the "vanilla" checked below is the default.
  const Json created =
      parse_json(call("create_instance", {{"instance", {{"name", "Moje Instance"}, {"mcVersion", "1.21.1"}}},
                                          {"packs", Json::array()},
                                          {"optimize", false}}));
  // The id is derived from the name: "Moje Instance" is put in lower case and its space becomes a
  // hyphen.
  EXPECT_EQ(created["id"], "moje-instance");
  EXPECT_EQ(created["loader"], "vanilla");
  Json edit = created;
  edit["name"] = "Renamed";
  // Renaming leaves the id alone; the calls below still reach this instance as "moje-instance".
  EXPECT_EQ(parse_json(call("update_instance", {{"instance", edit}}))["name"], "Renamed");
  const Json copy = parse_json(call("duplicate_instance", {{"id", "moje-instance"}}));
  // The copy's id comes from its own name, not from the source's id: "Renamed (kopie)" in lower
  // case, with a hyphen each for the space and the opening bracket and nothing for the closing
  // one.
  EXPECT_EQ(copy["id"], "renamed--kopie");
  const Json list = parse_json(call("list_instances", Json::object()));
  ASSERT_EQ(list.size(), 2u);
  // An argument the command does not know, here "extra", is ignored rather than refused.
  EXPECT_EQ(parse_json(call("get_instance", {{"id", "renamed--kopie"}, {"extra", 1}})), copy);
  EXPECT_EQ(call("delete_instance", {{"id", "moje-instance"}}), "null");
  EXPECT_EQ(parse_json(call("list_instances", Json::object())).size(), 1u);
  // A null "sub" counts as not given and yields the instance's own folder. The answer is a JSON
  // string, so the expected path goes through dump() for its quotes and escapes.
  EXPECT_EQ(call("instance_path", {{"id", "renamed--kopie"}, {"sub", nullptr}}),
            Json(game("renamed--kopie").string()).dump());
  EXPECT_EQ(call("instance_last_place", {{"id", "renamed--kopie"}}), "null");
}

// A command that changes an instance first has what an earlier restore left half done finished;
// when that cannot be, it is refused with the reason and the instance stays as it was. Removing the
// instance asks nothing: it goes whole, restore and all.
TEST_F(CommandsTest, ChangesFinishAnUnfinishedRestoreFirstOrAreRefused) {
  const Json created =
      parse_json(call("create_instance", {{"instance", {{"name", "Pack"}, {"mcVersion", "1.21.1"}}},
                                          {"packs", Json::array()},
                                          {"optimize", false}}));
  // The raw text is kept, not the parsed fields, so that any rewrite by a refused command shows
  // up.
  const std::string stored = read_text(dir("pack") / "instance.json");
  std::vector<std::string> asked;
  // Installed after the create call, so only the commands below meet the failing hook. It records
  // into `asked` by reference, which therefore has to be declared before it.
  ScopedServices unfinished([&](Services& s) {
    s.backups.finish_restores = [&](const std::string& id) {
      asked.push_back(id);
      throw Error("the restore could not be finished");
    };
  });
  Json edit = created;
  edit["name"] = "Renamed";
  // The icon path and the profile "p" are made nowhere in this test. An answer with the restore's
  // message therefore shows that the hook ran before the command got to its own work.
  const struct {
    const char* command;
    Json args;
  } changes[] = {
      {"update_instance", {{"instance", edit}}},
      {"duplicate_instance", {{"id", "pack"}}},
      {"set_instance_icon", {{"id", "pack"}, {"path", "/no/such.png"}}},
      {"save_mod_profile", {{"instance", "pack"}, {"name", "p"}}},
      {"apply_mod_profile", {{"instance", "pack"}, {"name", "p"}}},
      {"delete_mod_profile", {{"instance", "pack"}, {"name", "p"}}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.command);
    asked.clear();
    EXPECT_EQ(call(c.command, c.args), "the restore could not be finished");
    // Exactly one entry: the hook is asked once per command, with the same id whether it arrived
    // as "id", as "instance" or inside the instance object.
    EXPECT_EQ(asked, std::vector<std::string>{"pack"});
  }
  EXPECT_EQ(read_text(dir("pack") / "instance.json"), stored);
  // Still one instance, so the refused duplicate left no copy behind.
  EXPECT_EQ(parse_json(call("list_instances", Json::object())).size(), 1u);
  asked.clear();
  EXPECT_EQ(call("delete_instance", {{"id", "pack"}}), "null");
  // The hook would still throw here; the delete succeeds because it does not call it.
  EXPECT_TRUE(asked.empty());
}

// The list is written as text piece by piece; it must read exactly as the page form of each
// record, newest first, joined into one array.
TEST_F(CommandsTest, TheListIsEachRecordsPageFormNewestFirst) {
  EXPECT_EQ(call("list_instances", Json::object()), "[]");
  // Escapes, a control character and profiles out of key order: the list has to write all of these
  // just as the page form does.
  write_record(
      "old",
      R"({"name": "Star\u00e1 \"hra\" \u0001\\", "created": 5, "modProfiles": {"z": ["b.jar", "a.jar"], "a": []}})");
  // lastPlayed 90 places this record ahead of "new", created at 50, although its own created is
  // -3.
  write_record("played",
               R"({"name": "Played", "created": -3, "lastPlayed": 90, "ramMb": 2048, "width": 800})");
  write_record("new", R"({"name": "New", "created": 50, "lightMode": true})");
  // A file that cannot be parsed is left out and does not fail the whole list.
  write_record("broken", "{");
  const std::string three = call("list_instances", Json::object());
  EXPECT_EQ(three, "[" + page("played") + "," + page("new") + "," + page("old") + "]");
  EXPECT_EQ(parse_json(three)[2]["name"], "Stará \"hra\" \x01\\");

  // Enough records to be read by several threads at once, with ties in the listing's order.
  for (int i = 0; i < 150; ++i) put("n-" + std::to_string(i), "N", 10 + i % 7);
  // The last argument of put runs through only seven values, 10 to 16, so each is shared by at
  // least 21 of the 150 records. Taking the expected order from scan_instances makes the list
  // settle those ties the same way.
  std::string expected = "[";
  for (const instances::Instance& r : instances::scan_instances()) {
    if (expected.size() > 1) expected += ',';
    expected += page(r.id);
  }
  EXPECT_EQ(call("list_instances", Json::object()), expected + "]");
}

// The list writes records as the launcher stores them straight from their text and leaves every
// other form to the record reader: whatever a file holds, each listed record reads exactly as
// get_instance answers it, and a file the reader refuses is left out.
TEST_F(CommandsTest, TheListReadsEveryStoredFormAsTheRecordReaderDoes) {
  // Goes through save_instance to get the form the launcher itself writes, with non-ASCII text, a
  // zero width, a negative time and an empty profile among its values.
  instances::Instance saved;
  saved.id = "saved";
  saved.name = "Žluťoučký kůň";
  saved.icon = "img:/home/u/ikona.png";
  saved.mcVersion = "1.21.1";
  saved.ramMb = 4096;
  saved.width = 0;
  saved.created = -7;
  saved.lastPlayed = 1'710'000'000;
  saved.playtimeSecs = 99;
  saved.modProfiles = {{"all", {"a.jar", "b.jar"}}, {"none", {}}, {"Ž", {"ž.jar"}}};
  saved.lightMode = true;
  instances::save_instance(saved);

  // `id` is the name the record is written under, and `loads` says whether the record reader
  // accepts the text.
  struct Case {
    std::string id;
    std::string text;
    bool loads;
  };
  // Two hundred nested arrays, used below under an unknown key: a value the record has no use for
  // can still get the file refused.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Several cases sit on either side of a limit: created loads at 9223372036854775807 and is
  // refused one higher, and 4294967295 fits height while 4294967296 is too big for ramMb. An
  // unknown 1e-400 is accepted but 1e400 is not. In "repeated-field" the last value counts, so the
  // earlier ramMb of the wrong type does no harm.
  const Case cases[] = {
      {"empty-object", "{}", true},
      {"spaced", " \r\n\t{ \"name\" : \"S\" , \"created\" : 3 } \n", true},
      {"escaped-texts", R"({"name": "a\"b\\c\u00e1\/", "icon": "\ud83d\ude00", "group": "\t"})", true},
      {"escaped-key", R"({"na\u006de": "Key"})", true},
      {"raw-non-ascii", "{\"name\": \"Stará hra 😀\"}", true},
      {"unsorted-profiles", R"({"modProfiles": {"z": ["b.jar", "a.jar"], "a": []}})", true},
      {"repeated-profile", R"({"modProfiles": {"a": ["x.jar"], "a": ["y.jar"]}})", true},
      {"repeated-field", R"({"name": "A", "ramMb": "x", "name": "B", "ramMb": 5})", true},
      {"repeated-unknown", R"({"x": 1, "x": 2, "name": "U"})", true},
      {"stored-id", R"({"id": "other", "name": "I"})", true},
      {"minus-zero", R"({"created": -0, "ramMb": -0, "playtimeSecs": -0})", true},
      {"wide-numbers", R"({"created": 9223372036854775807, "lastPlayed": -9223372036854775808,
                            "playtimeSecs": 18446744073709551615, "height": 4294967295, "width": null})",
       true},
      {"unknown-values",
       R"({"extra": {"deep": [1, 2.5, {"x": null}]}, "more": 1.5e3, "tiny": 1e-400, "t": true})", true},
      {"created-too-big", R"({"created": 9223372036854775808})", false},
      {"ram-negative", R"({"ramMb": -1})", false},
      {"ram-too-big", R"({"ramMb": 4294967296})", false},
      {"ram-fraction", R"({"ramMb": 1.0})", false},
      {"created-exponent", R"({"created": 1e3})", false},
      {"playtime-negative", R"({"playtimeSecs": -1})", false},
      {"flag-number", R"({"lightMode": 1})", false},
      {"flag-cut", R"({"lightMode": tru})", false},
      {"flag-longer", R"({"lightMode": truex})", false},
      {"name-null", R"({"name": null})", false},
      {"id-number", R"({"id": 5})", false},
      {"profiles-list", R"({"modProfiles": []})", false},
      {"profile-text", R"({"modProfiles": {"a": "x.jar"}})", false},
      {"profile-number", R"({"modProfiles": {"a": [1]}})", false},
      {"unknown-huge", R"({"huge": 1e400})", false},
      {"leading-zero", R"({"created": 01})", false},
      {"trailing-comma", R"({"name": "A",})", false},
      {"profiles-trailing-comma", R"({"modProfiles": {"a": ["x.jar",]}})", false},
      {"missing-comma", R"({"name": "A" "icon": "B"})", false},
      {"trailing-data", "{}x", false},
      {"two-values", "{} {}", false},
      {"byte-order-mark", "\xEF\xBB\xBF{}", false},
      {"nothing", "", false},
      {"array", "[]", false},
      {"cut-off", R"({"name": "A)", false},
      {"control-character", "{\"name\": \"a\x01\"}", false},
      {"bad-utf8", "{\"name\": \"a\xC3\"}", false},
      {"bad-utf8-unknown", "{\"x\": \"\xFF\"}", false},
      {"too-deep", "{\"x\": " + deep + "}", false},
  };
  for (const Case& c : cases) write_record(c.id, c.text);
  // The quotes are in the id itself, so the list has to escape ids as well as stored texts.
  write_record("say \"hi\"", R"({"name": "Quoted folder"})");

  std::set<std::string> loaded;
  std::string expected = "[";
  for (const instances::Instance& r : instances::scan_instances()) {
    // "stored-id" holds the id "other" in its text, yet it is looked up below by the name it was
    // written under.
    loaded.insert(r.id);
    if (expected.size() > 1) expected += ',';
    expected += page(r.id);
  }
  // A set counts 0 or 1, so this catches a good record left out as well as a bad one let in.
  for (const Case& c : cases) EXPECT_EQ(loaded.count(c.id), c.loads ? 1u : 0u) << c.id;
  EXPECT_EQ(loaded.count("saved"), 1u);
  EXPECT_EQ(loaded.count("say \"hi\""), 1u);
  EXPECT_EQ(call("list_instances", Json::object()), expected + "]");
}

TEST_F(CommandsTest, ArgumentsAreCheckedBeforeAnythingHappens) {
  EXPECT_EQ(call("get_instance", Json::object()),
            "invalid args `id` for command `get_instance`: command get_instance missing required key id");
  // The error names the argument "instance" and also the field inside it that did not fit.
  EXPECT_EQ(call("update_instance", {{"instance", {{"id", "x"}, {"ramMb", -1}}}}),
            "invalid args `instance` for command `update_instance`: invalid value: integer `-1`, expected "
            "u32 for `ramMb`");
  EXPECT_EQ(call("create_instance", {{"instance", {{"name", "A"}}}, {"packs", "smp"}, {"optimize", false}}),
            "invalid args `packs` for command `create_instance`: invalid type: string \"smp\", expected a "
            "sequence");
  // Checked before any call with valid arguments: the refused ones did not even create the root
  // folder.
  EXPECT_FALSE(std::filesystem::exists(root()));
  EXPECT_EQ(call("get_instance", {{"id", "gone"}}), "Instance gone neexistuje");
  EXPECT_EQ(call("save_mod_profile", {{"instance", "gone"}, {"name", "p"}}), "Instance gone neexistuje");
}

TEST_F(CommandsTest, NamesHoldOneToSixtyFourCharactersInCreateRenameAndCopy) {
  const auto create = [&](const std::string& name) {
    return call("create_instance",
                {{"instance", {{"name", name}}}, {"packs", Json::array()}, {"optimize", false}});
  };
  // In UTF-8 this name takes 128 bytes, so a limit counted in bytes would refuse it.
  std::string ok64;
  for (int i = 0; i < 64; ++i) ok64 += "ž";  // characters, not bytes, are counted
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // A name of nothing but white space counts as empty, the wide space U+3000 included.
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

  // Switches the messages to English; the copy's suffix checked at the end stays " (kopie)" all
  // the same.
  use_language("en");
  // Sixty characters pass the limit, but with the eight of " (kopie)" the copy's name reaches 68.
  Json edit = parse_json(create(std::string(60, 'x')));
  const std::string id = edit["id"];
  for (const char* bad : {"", "   "}) {
    edit["name"] = bad;
    EXPECT_EQ(call("update_instance", {{"instance", edit}}), "Enter a name for the instance");
  }
  edit["name"] = std::string(65, 'y');
  EXPECT_EQ(call("update_instance", {{"instance", edit}}), "An instance name can have at most 64 characters");
  // None of the refused renames touched the stored record.
  EXPECT_EQ(parse_json(call("get_instance", {{"id", id}}))["name"], std::string(60, 'x'));

  // A copy's name is the stored one with its suffix, whole, past the limit too.
  EXPECT_EQ(parse_json(call("duplicate_instance", {{"id", id}}))["name"], std::string(60, 'x') + " (kopie)");
}

// The limit holds for names the page sends anew: a record named before it stands, or a copy of
// one, is still saved when its name stays as stored.
TEST_F(CommandsTest, AStoredNameOverTheLimitIsKeptByAnEditThatLeavesIt) {
  use_language("en");
  const std::string long_name(80, 'L');
  // Written straight to the file, because create_instance would refuse a name of 80 characters.
  write_record("long", R"({"name": ")" + long_name + R"(", "ramMb": 2048})");
  struct Case {
    std::string id;
    std::string name;
    std::string error;  // empty: saved
  };
  const std::string copy_name = long_name + " (kopie)";
  // The id is not shortened either: 80 letters in lower case, then the suffix.
  const std::string copy_id = std::string(80, 'l') + "--kopie";
  const auto copy = parse_json(call("duplicate_instance", {{"id", "long"}}));
  EXPECT_EQ(copy["name"], copy_name);
  EXPECT_EQ(copy["id"], copy_id);
  // What decides is whether the sent name equals the one stored in that same record. The fourth
  // case sends the copy its source's name, which is stored elsewhere but is new to the copy, so
  // the limit applies.
  for (const Case& c : {Case{"long", long_name, ""}, Case{copy_id, copy_name, ""},
                        Case{"long", std::string(80, 'M'), "An instance name can have at most 64 characters"},
                        Case{copy_id, long_name, "An instance name can have at most 64 characters"},
                        Case{"long", "", "Enter a name for the instance"}}) {
    Json edit = parse_json(call("get_instance", {{"id", c.id}}));
    // Taken before the name is overwritten; a refused edit has to leave this value in place.
    const std::string stored = edit["name"];
    edit["name"] = c.name;
    // Changed along with the name so that an accepted edit has something visible to save, as its
    // name stays the same. The first two cases leave both records at 6144, so this value could not
    // reveal a write in the refused cases; the name check does that.
    edit["ramMb"] = 6144;
    const std::string answer = call("update_instance", {{"instance", edit}});
    const Json after = parse_json(call("get_instance", {{"id", c.id}}));
    if (c.error.empty()) {
      EXPECT_EQ(parse_json(answer)["ramMb"], 6144) << c.id;
      EXPECT_EQ(after["ramMb"], 6144) << c.id;
    } else {
      EXPECT_EQ(answer, c.error) << c.id << " " << c.name;
    }
    EXPECT_EQ(after["name"], c.error.empty() ? c.name : stored) << c.id;
  }
}

}  // namespace
}  // namespace cv::test
