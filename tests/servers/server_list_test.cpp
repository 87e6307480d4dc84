/*
 * Checks the saved server list through the list_servers, save_server and remove_server commands
 * and through load_servers directly. Tests usually plant servers.json by hand, run a command and
 * then compare both the reply and the file. The two differ in form: a reply keeps the record's own
 * key order, while the file has its keys in ascending order. A save or removal rewrites the whole
 * list with pinned entries first. Reading leaves the file alone, except when it replaces a former
 * host name.
 */
#include "servers/server_list.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/commands.hpp"
#include "platform/fs.hpp"
#include "servers/commands.hpp"
#include "servers/fixture.hpp"

namespace cv::test {
namespace {

using namespace cv::servers;

class ServerListTest : public ServersTest {
 protected:
  ServerListTest() { register_commands(registry); }
  std::filesystem::path file() const { return home.data_dir() / "servers.json"; }
  std::string call(const std::string& name, const Json& args) { return call_command(registry, name, args); }
  // The ids in the file, in file order.
  std::vector<std::string> file_ids() const {
    std::vector<std::string> ids;
    for (const auto& e : read_json(file())) ids.push_back(e.value("id", ""));
    return ids;
  }
  // Fills in all five fields of a record and derives the name from the id, so entry("x", false) is
  // called "Nx".
  static Json entry(const std::string& id, bool pinned, const std::string& address = "mc.example.com") {
    return Json{{"id", id}, {"name", "N" + id}, {"address", address}, {"instance", ""}, {"pinned", pinned}};
  }
  CommandRegistry registry;
};

TEST_F(ServerListTest, WithoutAFileTheListIsEmptyAndTheFirstSaveCreatesIt) {
  EXPECT_EQ(call("list_servers", Json::object()), "[]");
  EXPECT_FALSE(std::filesystem::exists(file()));

  // A missing id and an empty one are treated alike: both records get a new id.
  for (const Json& sent : {Json{{"name", "Home"}, {"address", "play.example.com"}},
                           Json{{"id", ""}, {"address", "other.example.com"}, {"pinned", true}}}) {
    const Json saved = parse_json(call("save_server", {{"server", sent}}));
    const std::string id = saved.at("id");
    // 36 characters are the 32 hex digits and 4 hyphens of a UUID. Index 14 is the first digit of
    // its third group, which holds the version, and 4 stands for a random one.
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    EXPECT_EQ(id[14], '4') << id;
  }
  const std::string text = read_text(file());
  // The file holds generic objects (keys in ascending order), pretty-printed.
  EXPECT_NE(text.find("    \"address\": \"play.example.com\",\n    \"id\": "), std::string::npos) << text;
  EXPECT_EQ(read_json(file()).size(), 2u);
  // The result keeps the record's own key order.
  const std::string listed = call("list_servers", Json::object());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(listed.rfind(R"([{"id":")", 0), 0u) << listed;
  // The pinned server was saved second but is listed first, and the name and instance it was sent
  // without come out as empty strings.
  EXPECT_NE(listed.find(R"(","name":"","address":"other.example.com","instance":"","pinned":true},{"id":")"),
            std::string::npos)
      << listed;
}

TEST_F(ServerListTest, PinnedEntriesComeFirstAndEveryChangeWritesThatOrder) {
  // The order must be stable: B and D move ahead, A and C follow, and each pair keeps the order it
  // had in the file.
  write_text(file(),
             Json::array({entry("A", false), entry("B", true), entry("C", false), entry("D", true)}).dump());
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& s : load_servers()) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"B", "D", "A", "C"}));
  EXPECT_EQ(file_ids(), (std::vector<std::string>{"A", "B", "C", "D"}));  // reading alone writes nothing

  // Removing an unknown id succeeds and still writes the list, which is how the sorted order first
  // reaches the file.
  EXPECT_EQ(call("remove_server", {{"id", "nobody"}}), "null");
  EXPECT_EQ(file_ids(), (std::vector<std::string>{"B", "D", "A", "C"}));

  EXPECT_EQ(call("remove_server", {{"id", "D"}}), "null");
  EXPECT_EQ(file_ids(), (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(ServerListTest, SavingAnIdReplacesEveryEntryWithItAtTheEnd) {
  // The id "x" appears twice, once pinned. Saving it must drop both entries and append the new
  // one, leaving y and then x.
  write_text(file(), Json::array({entry("x", false), entry("y", false), entry("x", true)}).dump());
  Json changed = entry("x", false, "new.example.com");
  changed["motd"] = "ignored";  // an extra key is read past and not written back
  EXPECT_EQ(call("save_server", {{"server", changed}}),
            R"({"id":"x","name":"Nx","address":"new.example.com","instance":"","pinned":false})");
  const Json saved = read_json(file());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]["id"], "y");
  EXPECT_EQ(
      saved[1],
      (Json{
          {"id", "x"}, {"name", "Nx"}, {"address", "new.example.com"}, {"instance", ""}, {"pinned", false}}));
}

TEST_F(ServerListTest, ABlankAddressIsRefusedAndAPaddedOneStoredAsTyped) {
  const struct {
    std::string language, address, error;
  } refused[] = {
      {"en", "", "Enter a server address"},
      {"en", "   ", "Enter a server address"},
      {"en", "\u00a0\t\u2003", "Enter a server address"},  // Unicode white space
      {"cs", "  ", "Zadej adresu serveru"},
  };
  for (const auto& c : refused) {
    use_language(c.language);
    // A refusal comes back as the command's reply text, and the check runs before anything is
    // written, so no file appears.
    EXPECT_EQ(call("save_server", {{"server", {{"address", c.address}}}}), c.error) << c.address;
    EXPECT_FALSE(std::filesystem::exists(file()));
  }
  use_language("en");
  const Json saved =
      parse_json(call("save_server", {{"server", {{"id", "p"}, {"address", "  mc.example.com "}}}}));
  // White space is ignored only when testing for a blank address; the stored text keeps its
  // padding, and parse_address trims it when the server is pinged.
  EXPECT_EQ(saved["address"], "  mc.example.com ");
  EXPECT_EQ(read_json(file())[0]["address"], "  mc.example.com ");
}

TEST_F(ServerListTest, TheMakersFormerHostIsRenamedAndTheFileRewrittenAtOnce) {
  // The match covers the whole address, ignoring case and outer white space. The former host with
  // a port behind it, or as the start of a longer name, is a different address and stays as
  // stored.
  const struct {
    std::string stored, listed;
  } cases[] = {
      {kFormerMakerHost, kMakerHost},
      {" MC.Corvane-Client.INVALID\t", kMakerHost},
      {std::string(kFormerMakerHost) + ":25565", std::string(kFormerMakerHost) + ":25565"},
      {"mc.corvane-client.invalid.example.com", "mc.corvane-client.invalid.example.com"},
  };
  for (const auto& c : cases) {
    write_text(file(), Json::array({entry("m", false, c.stored)}).dump());
    ASSERT_EQ(load_servers().at(0).address, c.listed) << c.stored;
    // No save was called, so the new address can be in the file only because load_servers wrote
    // it.
    EXPECT_EQ(read_json(file())[0]["address"], c.listed) << c.stored;
  }
}

TEST_F(ServerListTest, AFileThatCannotBeReadListsEmptyAndIsKeptAsideBeforeTheNextSave) {
  // A single bad element makes the whole file unreadable. Skipping just that element would let the
  // next save write a shortened list with no copy of what was lost.
  const std::string cases[] = {
      "not json at all",
      R"({"id":"a"})",                                                     // not an array
      R"([{"id":"a","address":"keep.example.com"},{"pinned":"yes"}])",     // one element of the wrong type
      R"([{"id":"a","address":"keep.example.com"},{"id":"b","id":"c"}])",  // a key given twice
      "[{\"id\":\"a\",\"address\":\"keep\xff.example.com\"}]",             // not UTF-8
      R"([{"id":"a","address":"keep.example.com"},null])",
  };
  for (const auto& bad : cases) {
    // Clearing the folder also removes the copy set aside by the previous case, so each case can
    // expect the plain .corrupt name.
    std::filesystem::remove_all(home.data_dir());
    write_text(file(), bad);
    EXPECT_EQ(call("list_servers", Json::object()), "[]") << bad;
    EXPECT_EQ(read_text(file()), bad) << "listing keeps the file: " << bad;

    const Json saved =
        parse_json(call("save_server", {{"server", {{"id", "n"}, {"address", "new.example.com"}}}}));
    EXPECT_EQ(saved["id"], "n") << bad;
    EXPECT_EQ(read_text(file().string() + ".corrupt"), bad) << bad;
    EXPECT_EQ(file_ids(), (std::vector<std::string>{"n"})) << bad;

    // The next change reads the new file: nothing more is set aside.
    call("remove_server", {{"id", "n"}});
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".corrupt.1")) << bad;
  }
}

TEST_F(ServerListTest, AWriteFailureIsTheCommandsErrorWithTheSystemText) {
  // The data folder is a regular file: nothing can be written beneath it, even as root.
  std::filesystem::remove_all(home.data_dir());
  write_text(home.data_dir(), "a file");
  const std::string saved = call("save_server", {{"server", {{"address", "mc.example.com"}}}});
  EXPECT_NE(saved.find("Not a directory (os error 20)"), std::string::npos) << saved;
  // A removal writes the file even when the id isn't in the list, so it meets the same error as a
  // save.
  const std::string removed = call("remove_server", {{"id", "x"}});
  EXPECT_NE(removed.find("Not a directory (os error 20)"), std::string::npos) << removed;
  EXPECT_EQ(read_text(home.data_dir()), "a file");
}

TEST_F(ServerListTest, AMistypedServerArgumentIsTheDispatchersError) {
  const struct {
    Json server;
    std::string error;
  } cases[] = {
      {Json{{"address", "a"}, {"pinned", "yes"}},
       R"(invalid args `server` for command `save_server`: invalid type: string "yes", expected a boolean)"},
      {Json{{"address", 5}},
       "invalid args `server` for command `save_server`: invalid type: integer `5`, expected a string"},
      {Json("a"),
       R"(invalid args `server` for command `save_server`: invalid type: string "a", expected struct Server)"},
  };
  // The arguments are checked before the command does its work, so the reply is the type error and
  // no file is created.
  for (const auto& c : cases) EXPECT_EQ(call("save_server", {{"server", c.server}}), c.error) << c.server;
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace cv::test
