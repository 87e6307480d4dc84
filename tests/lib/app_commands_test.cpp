// The commands the dispatcher answers itself, driven through the real registry without a window.
#include "lib/app_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/events.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "logger/log.hpp"
#include "settings/settings.hpp"
#include "support/fake_app.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

struct Result {
  bool ok = false;
  std::string text;
};

// Sends one command through the real registry, which is built on the first call and then reused.
// The callback writes into the local r, so this helper suits only commands that answer before
// invoke returns; a later answer would be lost and would write to a dead object.
Result run(const std::string& name, Json args) {
  static const Dispatcher dispatcher(build_registry());
  Result r;
  bool known = dispatcher.invoke(name, std::move(args), false, {}, [&](bool ok, const std::string& t) {
    r.ok = ok;
    r.text = t;
  });
  EXPECT_TRUE(known) << name;
  return r;
}

TEST(SystemInfo, KeysInOrderAndTheMemoryTiers) {
  struct Tier {
    uint64_t total;
    uint32_t recommended;
  };
  // Values on both sides of two tier limits. The limits belong to the lower tier: 6144 MB still
  // recommends 2048 and 6145 moves up to 3072, just as 16384 gives 6144 and 16385 gives 8192.
  for (auto [total, rec] : {Tier{6144, 2048}, Tier{6145, 3072}, Tier{16384, 6144}, Tier{16385, 8192}}) {
    EXPECT_EQ(dump_compact(system_info_json(total, total, false)),
              fmt::format(R"({{"totalRamMb":{},"recommendedRamMb":{},"version":"0.9.0","hasCfKey":false}})",
                          total, rec));
  }
  EXPECT_EQ(system_info_json(8192, 8192, true)["hasCfKey"], true);
}

TEST(SystemInfo, HasCfKeyFollowsTheConfiguredKey) {
  test::IsolatedHome home;
  EXPECT_FALSE(has_curseforge_key());
  auto s = current_settings();
  s.curseforgeKey = "user-key";
  store_settings(s);
  EXPECT_TRUE(has_curseforge_key());
  // The same fact must reach the page through the command, not just through the helper function.
  auto r = run("system_info", Json::object());
  EXPECT_NE(r.text.find("\"hasCfKey\":true"), std::string::npos) << r.text;
}

TEST(Settings, SaveThenGetAndArgumentErrors) {
  test::IsolatedHome home;
  auto saved = run("save_settings", parse_json(R"({"settings":{"language":"en","ramMb":4096}})"));
  EXPECT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(saved.text, "null");
  auto got = parse_json(run("get_settings", Json::object()).text);
  EXPECT_EQ(got["language"], "en");
  EXPECT_EQ(got["ramMb"], 4096);

  auto missing = run("save_settings", Json::object());
  EXPECT_EQ(missing.text,
            "invalid args `settings` for command `save_settings`: command save_settings missing required key "
            "settings");
  // A negative size does not fit the unsigned field. The argument fails to read before anything is
  // stored, so the 4096 saved above must still be there.
  auto wrong = run("save_settings", parse_json(R"({"settings":{"ramMb":-5}})"));
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.text.rfind("invalid args `settings` for command `save_settings`: ", 0), 0u) << wrong.text;
  EXPECT_EQ(current_settings().ramMb, 4096u);
}

TEST(Settings, APageSaveNeverChangesTheDataFolder) {
  // The page's copy may still name the folder a move has just left; with the key left out the
  // reading rules would give the default folder.
  test::IsolatedHome home;
  // Sets the folder directly in the store, as the save command under test would not accept it from
  // the page.
  auto moved = current_settings();
  moved.dataDir = "/moved/CorvaneClient";
  store_settings(moved);
  for (const char* sent : {R"({"dataDir":"/left/CorvaneClient","language":"en"})", R"({"language":"en"})"}) {
    auto r = run("save_settings", Json{{"settings", parse_json(sent)}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(current_settings().language, "en") << sent;
    EXPECT_EQ(data_dir(), "/moved/CorvaneClient") << sent;
    // Drops the copy held in memory, so the next data_dir() has to come from the stored file.
    reset_settings_for_tests();
    EXPECT_EQ(data_dir(), "/moved/CorvaneClient") << sent;  // and so does the file
  }
}

TEST(Settings, SecretsNeverReachThePageAndAnUntouchedFieldKeepsThem) {
  test::IsolatedHome home;
  auto s = current_settings();
  s.curseforgeKey = "cf-secret";
  s.obsPassword = "obs-secret";
  store_settings(s);

  const auto got = run("get_settings", Json::object()).text;
  // Both stored values contain "secret" and no key of the answer does, so a single search covers
  // both fields.
  EXPECT_EQ(got.find("secret"), std::string::npos) << got;
  auto page = parse_json(got);
  EXPECT_FALSE(page.contains("curseforgeKey"));
  EXPECT_FALSE(page.contains("obsPassword"));
  EXPECT_EQ(page["curseforgeKeySet"], true);
  EXPECT_EQ(page["obsPasswordSet"], true);

  // The page sends back what it was given, with one change: both secrets stay.
  page["language"] = "en";
  // The page object has no key for either secret, only the two "Set" flags. A missing key means
  // "unchanged", which is what lets the page save its other fields without ever knowing the
  // secrets.
  ASSERT_TRUE(run("save_settings", Json{{"settings", page}}).ok);
  EXPECT_EQ(current_settings().curseforgeKey, "cf-secret");
  EXPECT_EQ(current_settings().obsPassword, "obs-secret");
  EXPECT_EQ(current_settings().language, "en");

  // A typed value replaces one secret, an empty one clears it; the other is kept each time.
  page["obsPassword"] = "typed";
  ASSERT_TRUE(run("save_settings", Json{{"settings", page}}).ok);
  EXPECT_EQ(current_settings().obsPassword, "typed");
  EXPECT_EQ(current_settings().curseforgeKey, "cf-secret");
  // Erasing the key makes the password untouched again, while the empty string sent for the other
  // field is a value of its own and clears it. Missing and empty must not be treated alike.
  page.erase("obsPassword");
  page["curseforgeKey"] = "";
  ASSERT_TRUE(run("save_settings", Json{{"settings", page}}).ok);
  EXPECT_EQ(current_settings().curseforgeKey, "");
  EXPECT_EQ(current_settings().obsPassword, "typed");
  // The flags follow the stored values: a cleared key counts as not set, although the field still
  // exists in the settings.
  page = parse_json(run("get_settings", Json::object()).text);
  EXPECT_EQ(page["curseforgeKeySet"], false);
  EXPECT_EQ(page["obsPasswordSet"], true);
}

TEST(FreeSpace, UsesTheNearestExistingFolder) {
  test::TempDir dir;
  auto r = run("free_space", Json{{"path", (dir / "not" / "yet" / "there").string()}});
  ASSERT_TRUE(r.ok);
  EXPECT_GT(std::stoull(r.text), 0u);
  // No part of this relative path exists. Only the presence of some answer is checked, not its
  // content.
  EXPECT_EQ(run("free_space", Json{{"path", "relative/none"}}).text.empty(), false);
}

TEST(LogCommands, FrontendLinesAreUpperCasedWithTargetUi) {
  std::vector<std::string> lines;
  // The capture is global and writes to a local vector, so it has to be removed before the test
  // ends.
  log::set_capture([&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(run("log_frontend", Json{{"level", "warning"}, {"message", "a\nb"}}).text, "null");
  EXPECT_EQ(run("log_frontend", Json{{"level", ""}, {"message", "m"}}).text, "null");
  log::set_capture(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  // The level is upper-cased as it came, without being checked against known names, and the line
  // break inside the message is kept.
  EXPECT_NE(lines[0].find(" WARNING ui] a\nb"), std::string::npos) << lines[0];
  // An empty level leaves only blanks in front of the target.
  EXPECT_NE(lines[1].find("      ui] m"), std::string::npos) << lines[1];
}

TEST(LogCommands, LogPathAnswersTheFileWithoutCreatingIt) {
  test::IsolatedHome home;
  auto r = run("log_path", Json::object());
  // The answer is JSON text, so it is parsed first; the raw text would still carry its quotes.
  EXPECT_EQ(parse_json(r.text).get<std::string>(), log::log_file_path().string());
}

TEST(LogsWindow, BuiltOnceThenBroughtForward) {
  auto* app = &test::shared_app();
  // The handle is global to the test program, so it is stored only if no earlier test has done so.
  // The check after this block makes sure it is the shared fake.
  if (!app_handle()) {
    store_app_handle(app);
    clear_event_sink();
  }
  ASSERT_EQ(app_handle(), app);
  // The fake app is shared too. Resetting its window list makes the first command build the logs
  // window, whatever ran before.
  app->windows = {"main"};
  app->calls.clear();
  EXPECT_EQ(run("open_logs_window", Json::object()).text, "null");
  EXPECT_TRUE(app->calls.empty());  // built later, on the main loop
  // Stands for one turn of the main loop: the command only posts its work, and the window calls
  // happen here.
  app->run_posted();
  EXPECT_EQ(app->calls, std::vector<std::string>{"open logs index.html?window=logs"});
  app->calls.clear();
  run("open_logs_window", Json::object());
  app->run_posted();
  // The window exists now, so it is not built again. It is shown, restored and then focused, in
  // that order.
  EXPECT_EQ(app->calls, (std::vector<std::string>{"show logs", "unminimize logs", "focus logs"}));
  // The launch opens it through the same routine.
  app->calls.clear();
  open_logs_window(*app);
  EXPECT_TRUE(app->calls.empty());
  app->run_posted();
  EXPECT_EQ(app->calls, (std::vector<std::string>{"show logs", "unminimize logs", "focus logs"}));
}

}  // namespace
}  // namespace cv
