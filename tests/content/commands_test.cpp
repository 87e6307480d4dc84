// The content commands as the page calls them, the services members that other subsystems call,
// and the "--install" mode's lines.
#include "content/commands.hpp"

#include <sstream>

#include "core/modes.hpp"
#include "core/services.hpp"
#include "fixture.hpp"

namespace cv::test {
namespace {

namespace sfs = std::filesystem;

// Runs the content commands by name against made-up providers. The commands are registered once
// for each test, and the instance is made in SetUp.
class CommandsTest : public ContentTest {
 protected:
  CommandsTest() { content::register_commands(registry_); }
  void SetUp() override { make_instance(); }
  // Returns text in either case, the JSON of a result or the message of an error, so both can be
  // compared in the same way.
  std::string call(const std::string& name, const Json& args) { return call_command(registry_, name, args); }
  ContentProviders fake;

 private:
  CommandRegistry registry_;
};

// Follows one mod through its whole life. Each step works on the state left by the one before, so
// the order of the calls matters.
TEST_F(CommandsTest, SearchInstallListToggleAndRemoveThroughTheCommands) {
  fake.add_project({{"slug", "sodium"}});
  fake.add_version({.id = "v1", .project_id = "AANobbMI", .version_number = "0.6.0"});
  const Json found = parse_json(call("search_content", {{"source", "modrinth"},
                                                        {"query", "sod"},
                                                        {"kind", "mod"},
                                                        {"gameVersion", "1.21.1"},
                                                        {"loader", "fabric"},
                                                        {"sort", "relevance"},
                                                        {"offset", 0},
                                                        {"category", nullptr}}));
  ASSERT_EQ(found["hits"].size(), 1u);
  EXPECT_EQ(found["total"], 1);
  EXPECT_EQ(call("install_content", {{"instance", "inst"},
                                     {"source", "modrinth"},
                                     {"project", "AANobbMI"},
                                     {"kind", "mod"},
                                     {"version", nullptr}}),
            R"({"installed":["Sodium"],"skipped":[],"manual":[]})");
  const Json listed = parse_json(call("list_content", {{"instance", "inst"}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["file"], "sodium-0.6.0.jar");
  EXPECT_EQ(listed[0]["title"], "Sodium");
  EXPECT_EQ(listed[0]["source"], "modrinth");
  // Pinned before it is disabled, so that the list further down shows the pin staying with the
  // file when its name changes.
  EXPECT_EQ(call("set_pinned",
                 {{"instance", "inst"}, {"kind", "mod"}, {"file", "sodium-0.6.0.jar"}, {"pinned", true}}),
            "null");
  EXPECT_EQ(call("toggle_content",
                 {{"instance", "inst"}, {"kind", "mod"}, {"file", "sodium-0.6.0.jar"}, {"enabled", false}}),
            "null");
  const Json off = parse_json(call("list_content", {{"instance", "inst"}}));
  // Disabling adds `.disabled` to the file name. From here on the file goes by the longer name,
  // which is why the removal has to use it.
  EXPECT_EQ(off[0]["file"], "sodium-0.6.0.jar.disabled");
  EXPECT_EQ(off[0]["enabled"], false);
  EXPECT_EQ(off[0]["pinned"], true);
  EXPECT_EQ(
      call("remove_content", {{"instance", "inst"}, {"kind", "mod"}, {"file", "sodium-0.6.0.jar.disabled"}}),
      "null");
  EXPECT_EQ(call("list_content", {{"instance", "inst"}}), "[]");
  // Removing the last item empties the record but leaves the file in place.
  EXPECT_EQ(read_text(game() / ".corvane" / "content.json"), "{}");
  // The project is found by its slug here, while the install above used its id.
  const Json details = parse_json(call(
      "project_details", {{"source", "modrinth"}, {"id", "sodium"}, {"kind", "mod"}, {"instance", "inst"}}));
  EXPECT_EQ(details["versions"].size(), 1u);
}

TEST_F(CommandsTest, ArgumentsAreReadInOrderAndChecked) {
  // `offset` is the first argument that is missing, so it is the one named, in the full wording of
  // the message.
  EXPECT_EQ(call("search_content", {{"source", "modrinth"},
                                    {"query", ""},
                                    {"kind", "mod"},
                                    {"gameVersion", ""},
                                    {"loader", ""},
                                    {"sort", ""}}),
            "invalid args `offset` for command `search_content`: command search_content missing required key "
            "offset");
  // `query` has the wrong type, but `source` is read before it and is missing, so that is what
  // gets reported. The first 46 characters reach just past the argument's name and into the
  // command's.
  EXPECT_EQ(call("search_content", {{"query", 1}}).substr(0, 46),
            "invalid args `source` for command `search_cont");
  // Every argument read before it is present, though empty, so the complaint is about the negative
  // offset itself.
  EXPECT_NE(call("search_content", {{"source", ""},
                                    {"query", ""},
                                    {"kind", ""},
                                    {"gameVersion", ""},
                                    {"loader", ""},
                                    {"sort", ""},
                                    {"offset", -1}})
                .find("invalid args `offset`"),
            std::string::npos);
  // Types are not converted: the word "yes" is no boolean, and the single path further down is no
  // list.
  EXPECT_NE(
      call("toggle_content", {{"instance", "inst"}, {"kind", "mod"}, {"file", "a.jar"}, {"enabled", "yes"}})
          .find("invalid args `enabled`"),
      std::string::npos);
  EXPECT_NE(call("add_local_files", {{"instance", "inst"}, {"paths", "a.jar"}}).find("invalid args `paths`"),
            std::string::npos);
  // Listing an unknown instance is not an error; it has no content.
  EXPECT_EQ(call("list_content", {{"instance", "no-such"}}), "[]");
  // Leaving out the optional `version` must give the same answer as passing null.
  EXPECT_EQ(call("install_content",
                 {{"instance", "inst"}, {"source", "modrinth"}, {"project", "x"}, {"kind", "mod"}}),
            call("install_content", {{"instance", "inst"},
                                     {"source", "modrinth"},
                                     {"project", "x"},
                                     {"kind", "mod"},
                                     {"version", nullptr}}));
}

// A command that changes the instance's content first has what an earlier restore left half done
// finished; when that cannot be, it is refused with the reason and changes nothing. Listing and
// looking for updates change nothing and do not ask.
TEST_F(CommandsTest, ChangesFinishAnUnfinishedRestoreFirstOrAreRefused) {
  write_text(game() / "mods" / "a.jar", "a");
  write_text(game() / "resourcepacks" / "r.zip", "r");
  const auto before = tree_contents(game());
  // Collects the instances for which a restore was to be finished, so the test sees both that a
  // command asked and how often.
  std::vector<std::string> asked;
  ScopedServices unfinished([&](Services& s) {
    // Notes the request before it throws, so a refused command still shows up in the list.
    s.backups.finish_restores = [&](const std::string& instance) {
      asked.push_back(instance);
      throw Error("the restore could not be finished");
    };
  });
  // The commands that change content. Project x is not known to the providers and the update list
  // is empty, so getting the restore's message back shows that the question comes before the work
  // itself.
  const struct {
    const char* command;
    Json args;
  } changes[] = {
      {"install_content",
       {{"instance", "inst"},
        {"source", "modrinth"},
        {"project", "x"},
        {"kind", "mod"},
        {"version", nullptr}}},
      {"toggle_content", {{"instance", "inst"}, {"kind", "mod"}, {"file", "a.jar"}, {"enabled", false}}},
      {"remove_content", {{"instance", "inst"}, {"kind", "mod"}, {"file", "a.jar"}}},
      {"add_local_files",
       {{"instance", "inst"}, {"paths", Json::array({(game() / "mods" / "a.jar").string()})}}},
      {"set_pinned", {{"instance", "inst"}, {"kind", "mod"}, {"file", "a.jar"}, {"pinned", true}}},
      {"apply_updates", {{"instance", "inst"}, {"updates", Json::array()}}},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.command);
    // Cleared for each command, so the comparison below means exactly one request by this one.
    asked.clear();
    EXPECT_EQ(call(c.command, c.args), "the restore could not be finished");
    EXPECT_EQ(asked, std::vector<std::string>{"inst"});
  }
  EXPECT_EQ(tree_contents(game()), before);
  // The restore would still fail at this point, so an empty list afterwards shows that the two
  // reading commands never asked.
  asked.clear();
  call("list_content", {{"instance", "inst"}});
  call("check_updates", {{"instance", "inst"}});
  EXPECT_TRUE(asked.empty());
}

TEST_F(CommandsTest, TheServicesSeamReachesTheRealFunctions) {
  // Made before the real functions are registered, so that they do not stay in place for later
  // tests.
  ScopedServices keep([](Services&) {});
  content::register_services();
  // The copy has to be taken after the registration, or it would not hold the functions under
  // test.
  const Services s = services();
  fake.add_project({{"slug", "fabric-api"}});
  fake.add_version({.id = "fapi", .project_id = "P7dR8mSH", .version_number = "0.100.0"});
  const InstallResult r = s.content.install_modrinth_projects("inst", {"fabric-api"}, "mod");
  EXPECT_EQ(r.installed, std::vector<std::string>{"Fabric API"});
  const auto items = s.content.scan_installed("inst");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].file, "fabric-api-0.100.0.jar");
  EXPECT_EQ(items[0].kind, "mod");
  s.content.set_enabled("inst", "mod", items[0].file, false);
  EXPECT_FALSE(s.content.scan_installed("inst")[0].enabled);
  // Called through the services, a failure is an exception and not a text as with the commands.
  EXPECT_ANY_THROW(s.content.install_item("inst", "modrinth", "nothing-here", "shader", std::nullopt));
  // A disabled copy of the same version is already there from the step above. Asking for the
  // version by its id still reports the project as installed, not as skipped.
  EXPECT_EQ(s.content.install_item("inst", "modrinth", "fabric-api", "mod", "fapi").installed,
            std::vector<std::string>{"Fabric API"});
}

TEST_F(CommandsTest, InstallModePrintsItsThreeLines) {
  content::register_services();
  fake.add_project({{"slug", "sodium"}});
  fake.add_project({{"slug", "fabric-api"}});
  // One dependency is known and the other is not, so a single run fills both the installed and the
  // skipped line.
  fake.add_version({.id = "s1",
                    .project_id = "AANobbMI",
                    .version_number = "0.6.0",
                    .dependencies = Json::array(
                        {ContentProviders::dependency("P7dR8mSH"), ContentProviders::dependency("gone")})});
  fake.add_version({.id = "f1", .project_id = "P7dR8mSH", .version_number = "0.100.0"});
  std::ostringstream out, err;
  // A dependency that could not be fetched does not make the run fail: the exit code stays 0.
  EXPECT_EQ(run_hidden_mode({"--install", "inst", "modrinth", "sodium"}, out, err), 0);
  // The mod comes before its dependency. The skipped entry gives the project and the failed
  // request, whose encoded parts read ["1.21.1"] and ["fabric"], the instance's game version and
  // loader.
  EXPECT_EQ(
      out.str(),
      "installed: [\"Sodium\", \"Fabric API\"]\n"
      "manual: []\n"
      "skipped: [\"gone: GET " +
          fake.url("/v2/project/gone/version?game_versions=%5B%221.21.1%22%5D&loaders=%5B%22fabric%22%5D") +
          " -> 404 Not Found\"]\n");
  EXPECT_EQ(err.str(), "");
  std::ostringstream out2, err2;
  use_language("en");
  // Even an unknown instance ends with 0, and its message goes to the normal output. A caller has
  // to read the `error:` line to notice the failure.
  EXPECT_EQ(run_hidden_mode({"--install", "ghost", "modrinth", "sodium"}, out2, err2), 0);
  EXPECT_EQ(out2.str(), "error: Instance ghost doesn't exist\n");
  // The modes are kept outside this test's own objects, so they are cleared here to keep them from
  // reaching the next test.
  clear_hidden_modes_for_tests();
}

}  // namespace
}  // namespace cv::test
