// The mod assistant against a fake maker's service and the fake Modrinth, through its commands.
#include "optimizer/modbot.hpp"

#include <gtest/gtest.h>

#include "core/commands.hpp"
#include "optimizer/commands.hpp"
#include "optimizer/fixture.hpp"
#include "support/modbot_fake.hpp"

namespace cv::optimizer {
namespace {

// Runs the mod assistant's chat, build and add commands against two fakes: one plays the
// assistant's service and the other Modrinth. A chat sends the conversation to the service, and
// each pick in the reply is then searched on Modrinth and turned into a card. Tests set the
// service's answer before the call, then check the returned JSON, the requests both fakes received
// and the events sent to the page.
class Modbot : public test::OptimizerTest {
 protected:
  Modbot() { register_commands(registry_); }
  std::string call(const std::string& name, const Json& args) {
    return test::call_command(registry_, name, args);
  }
  Json chat(const Json& messages = Json::array({{{"role", "user"}, {"content", "fps"}}}),
            const std::string& loader = "fabric") {
    return parse_json(call("modbot_chat", {{"mc", "1.21.1"}, {"loader", loader}, {"messages", messages}}));
  }
  // Projects on the fake Modrinth with two hits for "sodium".
  void offer_sodium_family() {
    // A search for "sodium" matches this project and the next, which lets a repeated pick move on
    // to the second hit.
    offer("sodium", "Sodium");
    offer("sodium-extra", "Sodium Extra");
    offer("lithium", "Lithium");
  }

  test::ModbotService service;

 private:
  CommandRegistry registry_;
};

TEST_F(Modbot, SendsTheConversationWithoutSignInInTheUsersLanguage) {
  const Json messages = {{{"role", "assistant"}, {"content", "Hey"}}, {{"role", "user"}, {"content", "fps"}}};
  // The service is sent only "en" or "cs": German, like Czech, goes out as "cs".
  for (const auto& [language, lang] : {std::pair{"en", "en"}, {"cs", "cs"}, {"de", "cs"}}) {
    use_language(language);
    // Forgets the previous round, so exactly one request is expected in each.
    service.server.clear_requests();
    chat(messages, "");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const test::FakeRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("authorization")) << "the assistant needs no sign-in";
    // Compared as text, so the order of the keys counts as well. The empty loader goes out
    // unchanged.
    EXPECT_EQ(r.body, std::string(R"({"lang":")") + lang +
                          R"(","loader":"","mc":"1.21.1","messages":[{"content":"Hey","role":"assistant"},)"
                          R"({"content":"fps","role":"user"}]})");
  }
}

TEST_F(Modbot, EachPickBecomesTheFirstUnusedModrinthHit) {
  offer_sodium_family();
  // The first "sodium" takes the Sodium project and the second the next unused hit, Sodium Extra.
  // The bare string, the pick without a query, the numeric query and the one without a match give
  // nothing. Lithium is kept, but its numeric reason is read as empty. That makes three cards from
  // seven picks.
  service.answer({{"reply", "Hi"},
                  {"limited", true},
                  {"picks",
                   {{{"query", "sodium"}},
                    {{"query", "sodium"}, {"reason", "more options"}},
                    "lithium",
                    {{"reason", "no query"}},
                    {{"query", 5}},
                    {{"query", "nothing-matches-this"}},
                    {{"query", "lithium"}, {"reason", 3}}}}});
  const Json reply = chat(Json::array(), "");
  EXPECT_EQ(reply["reply"], "Hi");
  EXPECT_EQ(reply["limited"], true);
  ASSERT_EQ(reply["mods"].size(), 3u) << reply.dump();
  EXPECT_EQ(reply["mods"][0]["slug"], "sodium");
  EXPECT_EQ(reply["mods"][0]["reason"], "");
  EXPECT_EQ(reply["mods"][1]["slug"], "sodium-extra");
  EXPECT_EQ(reply["mods"][1]["reason"], "more options");
  EXPECT_EQ(reply["mods"][2]["slug"], "lithium");
  EXPECT_EQ(reply["mods"][2]["reason"], "");
  // The card's members in the page's order, straight from the hit.
  const OrderedJson first = parse_ordered_json(
      call("modbot_chat", {{"mc", "1.21.1"}, {"loader", "fabric"}, {"messages", Json::array()}}))["mods"][0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  // Read with an ordered parser, because the plain one would sort the keys and hide a change of
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "slug", "title", "description", "iconUrl", "downloads",
                                            "reason"}));
  EXPECT_EQ(first["id"], "P-sodium");
  EXPECT_EQ(first["title"], "Sodium");

  // An empty loader is sent as it is but searched as Fabric, for the chosen game version.
  for (const std::string& target : fake.targets("/v2/search")) {
    EXPECT_NE(target.find("fabric"), std::string::npos) << target;
    EXPECT_NE(target.find("1.21.1"), std::string::npos) << target;
  }
}

TEST_F(Modbot, AFailedSearchDropsOnlyItsPick) {
  offer_sodium_family();
  service.answer({{"reply", "Two"}, {"picks", {{{"query", "sodium"}}, {{"query", "lithium"}}}}});
  // Only the next search fails, which is the one for "sodium". The reply text and the second pick
  // must survive it.
  fake.server.fail_next("/v2/search", 500);
  const Json reply = chat();
  EXPECT_EQ(reply["reply"], "Two");
  ASSERT_EQ(reply["mods"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["mods"][0]["slug"], "lithium");
}

TEST_F(Modbot, RepliesWithoutTheExpectedMembersAreEmpty) {
  // Tries an array, an object whose members all have the wrong type, and a plain string. The text
  // "true" does not count as true, and an object in place of the list of picks gives no mods.
  for (const Json& body :
       {Json::array({1, 2}), Json{{"reply", 4}, {"limited", "true"}, {"picks", {{"query", "x"}}}},
        Json("text")}) {
    service.answer(body);
    EXPECT_EQ(call("modbot_chat", {{"mc", "1.21.1"}, {"loader", "fabric"}, {"messages", Json::array()}}),
              R"({"reply":"","limited":false,"mods":[]})")
        << body.dump();
  }
}

TEST_F(Modbot, ServiceFailuresGiveTheirTexts) {
  const Json args = {{"mc", "1.21.1"}, {"loader", "fabric"}, {"messages", Json::array()}};
  service.refuse(429);
  EXPECT_EQ(call("modbot_chat", args), "Tesmara proxy HTTP 429 Too Many Requests");
  service.refuse(502);
  EXPECT_EQ(call("modbot_chat", args), "Tesmara proxy HTTP 502 Bad Gateway");
  service.garbage();
  // The answer arrived but is not JSON, so the parser's message is what the page gets.
  EXPECT_EQ(call("modbot_chat", args), "expected value at line 1 column 1");
  service.server.stop();
  // Only part of the word is matched, because the rest of a connection error can differ.
  EXPECT_NE(call("modbot_chat", args).find("onnect"), std::string::npos);
  EXPECT_TRUE(fake.targets("/v2/search").empty()) << "nothing is searched without a reply";
}

TEST_F(Modbot, MessagesAreReadAsRecords) {
  // Each case breaks one rule of the message list: a missing member, a wrong type inside a
  // message, an entry that is not an object, and an object where the list should be.
  const struct {
    Json messages;
    std::string reason;
  } cases[] = {
      {Json::array({{{"content", "x"}}}), "missing field `role`"},
      {Json::array({{{"role", "user"}}}), "missing field `content`"},
      {Json::array({{{"role", 1}, {"content", "x"}}}), "invalid type: integer `1`, expected a string"},
      {Json::array({"hello"}), "invalid type: string \"hello\", expected struct Msg"},
      {Json{{"role", "user"}}, "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("modbot_chat", {{"mc", "1.21.1"}, {"loader", ""}, {"messages", c.messages}}),
              "invalid args `messages` for command `modbot_chat`: " + c.reason);
  // The arguments are checked before anything is sent, so a bad message never reaches the service.
  EXPECT_TRUE(service.requests().empty());
  // Other keys of a message are skipped.
  chat(Json::array({{{"role", "user"}, {"content", "x"}, {"mods", Json::array()}}}));
  EXPECT_EQ(service.bodies().at(0)["messages"], Json::parse(R"([{"content":"x","role":"user"}])"));
}

TEST_F(Modbot, BuildMakesAnInstanceAndInstallsThePicks) {
  offer_sodium_family();
  // The name is only spaces, so a default with the game version is used, and the empty loader
  // becomes Fabric. "nope|lithium" lists alternatives: nope does not exist, so lithium is
  // installed.
  const Json inst = parse_json(
      call("modbot_build",
           {{"mc", "1.21.1"}, {"loader", ""}, {"name", "   "}, {"slugs", {"sodium", "nope|lithium"}}}));
  EXPECT_EQ(inst["name"], "Tesmara 1.21.1");
  EXPECT_EQ(inst["loader"], "fabric");
  EXPECT_EQ(inst["icon"], "modpack");
  EXPECT_EQ(inst["mcVersion"], "1.21.1");
  const std::string id = inst["id"];
  EXPECT_TRUE(has("mods/sodium-1.0.0.jar", id));
  EXPECT_TRUE(has("mods/lithium-1.0.0.jar", id));
  EXPECT_EQ(events.named("instances-changed").size(), 1u);

  // None of the requested mods exists, yet the instance is still made with the given name and
  // loader, and the page still hears of it.
  const Json named = parse_json(call(
      "modbot_build", {{"mc", "1.21.1"}, {"loader", "quilt"}, {"name", "Mine"}, {"slugs", {"missing"}}}));
  EXPECT_EQ(named["name"], "Mine");
  EXPECT_EQ(named["loader"], "quilt");
  EXPECT_EQ(events.named("instances-changed").size(), 2u) << "told even when no mod installed";
}

TEST_F(Modbot, AFailedBuildStillTellsThePage) {
  // The instances folder cannot be made: a file stands in its place.
  std::filesystem::remove_all(home.data_dir() / "instances");
  test::write_text(home.data_dir() / "instances", "");
  const std::string answer =
      call("modbot_build", {{"mc", "1.21.1"}, {"loader", ""}, {"name", ""}, {"slugs", Json::array()}});
  // A success would be a JSON object, so any other start means an error text.
  EXPECT_FALSE(answer.starts_with("{")) << answer;
  // The event is sent even though no instance was made, so it must not be taken as proof of a new
  // one.
  EXPECT_EQ(events.named("instances-changed").size(), 1u);
}

TEST_F(Modbot, AddReturnsTheInstallResultAndAnnouncesNothing) {
  offer_sodium_family();
  // Alternatives that all fail are reported as one skipped entry, in the form they were given.
  EXPECT_EQ(call("modbot_add", {{"instance", "inst"}, {"slugs", {"sodium", "gone|also-gone"}}}),
            R"({"installed":["Sodium"],"skipped":["gone|also-gone"],"manual":[]})");
  EXPECT_TRUE(has("mods/sodium-1.0.0.jar"));
  EXPECT_TRUE(events.named("instances-changed").empty());
  // An instance id that points outside its folder installs nothing and raises no error; the mod is
  // listed as skipped.
  EXPECT_EQ(call("modbot_add", {{"instance", "../inst"}, {"slugs", {"lithium"}}}),
            R"({"installed":[],"skipped":["lithium"],"manual":[]})");
}

}  // namespace
}  // namespace cv::optimizer
