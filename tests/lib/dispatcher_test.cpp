// The dispatcher: exact name matching, argument errors, answers from both thread kinds, and the
// registry the launcher builds from its modules.
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "logger/log.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

// Collects the answer of one command, from whichever thread gives it. The mutex guards the other
// fields, and count shows whether a command answered more than once.
struct Answer {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  bool ok = false;
  std::string text;
  std::thread::id thread;

  // The returned callback keeps a bare pointer to this Answer, so the Answer must live until the
  // command has answered.
  Responder responder() {
    return [this](bool o, const std::string& t) {
      std::lock_guard lock(mu);
      ++count;
      ok = o;
      text = t;
      thread = std::this_thread::get_id();
      // The lock is still held here, so a waiting thread cannot leave wait, and so cannot destroy
      // cv, before notify_all has returned.
      cv.notify_all();
    };
  }
  bool wait() {
    std::unique_lock lock(mu);
    // The condition on count also covers an answer that came before the wait began. After ten
    // seconds without one the result is false, so a lost answer fails the test instead of hanging
    // it.
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count > 0; });
  }
};

// Records log lines for as long as it lives. The capture is global and the destructor removes it
// without bringing back an earlier one, so two of these must not overlap.
struct LogCapture {
  std::mutex mu;
  std::vector<std::string> lines;
  LogCapture() {
    log::set_capture([this](const std::string& l) {
      // Commands may log from a worker thread while the test reads the lines.
      std::lock_guard lock(mu);
      lines.push_back(l);
    });
  }
  ~LogCapture() { log::set_capture(nullptr); }
  std::vector<std::string> errors() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& l : lines) {
      // The blanks around the word match the level column, so a message that merely contains
      // "ERROR" inside a longer word is not counted.
      if (l.find(" ERROR ") != std::string::npos) out.push_back(l);
    }
    return out;
  }
};

// Runs a dispatcher over a small registry of its own. The names are real command names, but the
// bodies are stubs, each made to show one rule: the answering thread, the reading order of
// arguments, optional values, or one of the two kinds of error.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : dispatcher_(make_registry()) {}

  CommandRegistry make_registry() {
    CommandRegistry r;
    r.add("kill_game", RunsOn::Main, [this](const Args& a, const CommandContext&) -> OrderedJson {
      auto id = a.text("id");
      ++body_runs_;  // the body proper starts once every argument was read
      return id;
    });
    r.add("clips_feed", RunsOn::Task, [this](const Args& a, const CommandContext&) -> OrderedJson {
      OrderedJson j;
      // offset is read before hashtag, and the first read that fails ends the command. With both
      // arguments bad, the error therefore names offset.
      j["offset"] = a.u32("offset");
      j["hashtag"] = a.text("hashtag");
      ++body_runs_;
      return j;
    });
    r.add("launch_instance", RunsOn::Main, [](const Args& a, const CommandContext&) -> OrderedJson {
      // The id is not used in the answer, but reading it makes it a required argument.
      auto id = a.text("id");
      auto server = a.opt_text("server");
      return server ? OrderedJson(*server) : OrderedJson(nullptr);
    });
    r.add("get_instance", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
      // Three nested errors, so the test can see how the whole chain is joined into one text.
      throw Error("A", Error("B", Error("C")));
    });
    r.add("get_settings", RunsOn::Main, [](const Args&, const CommandContext&) -> OrderedJson {
      // The other error type: its text goes to the page but not to the log.
      throw PlainError("Ombresca isn't installed");
    });
    return r;
  }

  // Works for both thread kinds: a Main command has answered by the time wait is called, and a
  // Task command is waited for. Once wait has succeeded, the fields can be compared.
  std::shared_ptr<Answer> call(std::string_view name, Json args, bool raw = false) {
    auto a = std::make_shared<Answer>();
    EXPECT_TRUE(dispatcher_.invoke(name, std::move(args), raw, {}, a->responder()));
    EXPECT_TRUE(a->wait());
    return a;
  }

  // Declared before dispatcher_, so it is set up earlier and destroyed later than the handlers
  // that count in it. It is atomic because Task bodies run on a worker thread.
  std::atomic<int> body_runs_{0};
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShell) {
  // Near misses of registered names, differing by one capital or one blank, plus an empty name and
  // one that belongs to the shell. None is trimmed or folded to fit.
  for (std::string name : {"Get_settings", "get_settings ", "", " kill_game", "plugin:dialog|message"}) {
    bool answered = false;
    // False means "not mine". The responder must then stay unused, since the shell still has to
    // answer the same request.
    EXPECT_FALSE(dispatcher_.invoke(name, Json::object(), false, {}, [&](bool, const std::string&) {
      answered = true;
    })) << name;
    EXPECT_FALSE(answered);
  }
}

TEST_F(DispatcherTest, MainCommandAnswersOnTheCallingThreadBeforeItReturns) {
  Answer a;
  // The key "extra" is not read by the command and is ignored rather than refused.
  ASSERT_TRUE(dispatcher_.invoke("kill_game", Json{{"id", "x"}, {"extra", 1}}, false, {}, a.responder()));
  // Checked without waiting: the answer has to be there when invoke returns.
  EXPECT_EQ(a.count, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "\"x\"");
  EXPECT_EQ(a.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskCommandAnswersOnceFromAWorker) {
  // Arguments as the shell hands them over: parsed from the page's JSON text.
  auto a = call("clips_feed", parse_json(R"({"offset":5,"hashtag":"pvp"})"));
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->text, R"({"offset":5,"hashtag":"pvp"})");
  EXPECT_NE(a->thread, std::this_thread::get_id());
  // Leaves time for a wrong second answer to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a->count, 1);
}

TEST_F(DispatcherTest, ArgumentErrorsNameTheFirstFailingKeyAndSkipTheBody) {
  LogCapture logs;
  struct Case {
    const char* name;
    Json args;
    bool raw;
    std::string expected_prefix;
  };
  // An empty object and an array fail alike, since neither has the key, while a raw call gets a
  // text of its own. For offset, -1 is the right type with a bad value, but 5.0 is already the
  // wrong type, even though it is a whole number. Only prefixes are compared, so the reader's
  // closing details are left open.
  const std::vector<Case> cases = {
      {"kill_game", Json::object(), false,
       "invalid args `id` for command `kill_game`: command kill_game missing required key id"},
      {"kill_game", Json::array(), false,
       "invalid args `id` for command `kill_game`: command kill_game missing required key id"},
      {"kill_game", Json(), true,
       "invalid args `id` for command `kill_game`: command kill_game expected a value for key id but the IPC "
       "call "
       "used a bytes payload"},
      {"clips_feed", parse_json(R"({"offset":-1})"), false,
       "invalid args `offset` for command `clips_feed`: invalid value: "},
      {"clips_feed", parse_json(R"({"offset":5.0})"), false,
       "invalid args `offset` for command `clips_feed`: invalid type: "},
      {"clips_feed", Json{{"hashtag", 1}}, false,
       "invalid args `offset` for command `clips_feed`: command clips_feed missing required key offset"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args, c.raw);
    EXPECT_FALSE(a->ok);
    EXPECT_EQ(a->text.substr(0, c.expected_prefix.size()), c.expected_prefix) << a->text;
  }
  // No handler got past its arguments, and mistakes in the arguments are not logged as errors.
  EXPECT_EQ(body_runs_.load(), 0);
  EXPECT_TRUE(logs.errors().empty());
}

TEST_F(DispatcherTest, OptionalNullIsAbsent) {
  // An explicit null and a missing key must give the same result; only a real value reaches the
  // body.
  EXPECT_EQ(call("launch_instance", Json{{"id", "a"}, {"server", nullptr}})->text, "null");
  EXPECT_EQ(call("launch_instance", Json{{"id", "a"}})->text, "null");
  EXPECT_EQ(call("launch_instance", Json{{"id", "a"}, {"server", "mc.example"}})->text, "\"mc.example\"");
}

TEST_F(DispatcherTest, ChainedErrorsAreAnsweredAndLoggedPlainOnesOnlyAnswered) {
  LogCapture logs;
  auto chained = call("get_instance", Json::object());
  EXPECT_FALSE(chained->ok);
  EXPECT_EQ(chained->text, "A: B: C");
  auto errors = logs.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(" ERROR corvane_client_lib] A: B: C"), std::string::npos) << errors[0];

  auto plain = call("get_settings", Json::object());
  EXPECT_FALSE(plain->ok);
  EXPECT_EQ(plain->text, "Ombresca isn't installed");
  // Still the one line from the chained error: the plain one has added nothing.
  EXPECT_EQ(logs.errors().size(), 1u);
}

TEST(InvokeHandler, TakesLauncherCommandsAndLeavesOthersToTheShell) {
  bool answered = false;
  shell::CommandRequest unknown;
  unknown.name = "get_settings ";
  unknown.respond = [&](bool, const std::string&) { answered = true; };
  // A trailing blank is enough to make the name unknown to the real registry as well.
  EXPECT_FALSE(invoke_handler(unknown));
  EXPECT_FALSE(answered);

  std::string text;
  shell::CommandRequest known;
  known.name = "free_space";
  known.args = Json::object();
  known.respond = [&](bool, const std::string& t) { text = t; };
  EXPECT_TRUE(invoke_handler(known));
  // Read straight after the call, so this argument error has to be answered before invoke_handler
  // returns.
  EXPECT_EQ(text,
            "invalid args `path` for command `free_space`: command free_space missing required key path");
}

// The page's message text as the shell reads it, answered by the launcher's own commands.
std::shared_ptr<Answer> page_call(const std::string& message) {
  auto a = std::make_shared<Answer>();
  shell::CommandRequest req;
  // Set before the message is read, because reading fills in only what the message itself carries.
  req.respond = a->responder();
  // A malformed message would throw here. Argument errors must not: they come later, through the
  // answer.
  EXPECT_NO_THROW(shell::read_command_message(message, req)) << message;
  EXPECT_TRUE(invoke_handler(req)) << message;
  EXPECT_TRUE(a->wait()) << message;
  return a;
}

// A record argument whose reader refuses a key given twice refuses it in the page's text too: the
// parsed value alone would hold only the later member.
TEST(PageMessages, RecordsRefuseTheirRepeatedKeysAsArgumentErrors) {
  test::IsolatedHome home;
  // Covers plain records, a record inside a list (modbot_chat repeats "role" in its second
  // message) and the settings. Each answer names the argument that holds the record and then the
  // repeated key within it.
  const struct {
    std::string name, args, answer;
  } refused[] = {
      {"save_server", R"({"server":{"id":"a","id":"b","address":"host"}})",
       "invalid args `server` for command `save_server`: duplicate field `id`"},
      {"save_server", R"({"server":{"address":"host","motd":1,"motd":2}})",
       "invalid args `server` for command `save_server`: duplicate field `motd`"},
      {"modbot_chat",
       R"({"mc":"1.21.1","loader":"","messages":[{"role":"user","content":"a"},)"
       R"({"role":"user","role":"assistant","content":"hi"}]})",
       "invalid args `messages` for command `modbot_chat`: duplicate field `role`"},
      {"clips_trim",
       R"({"req":{"path":"a.mp4","start":0,"start":5,"end":9,"audio":"mix","precise":false,)"
       R"("replace":false}})",
       "invalid args `req` for command `clips_trim`: duplicate field `start`"},
      {"clips_set_settings", R"({"s":{"bufferSecs":30,"bufferSecs":60}})",
       "invalid args `s` for command `clips_set_settings`: duplicate field `bufferSecs`"},
      {"save_settings", R"({"settings":{"language":"en","language":"cs"}})",
       "invalid args `settings` for command `save_settings`: duplicate field `language`"},
  };
  for (const auto& c : refused) {
    // The message is joined from text, not built as a Json value, because a Json object would keep
    // only one of the repeated keys and leave nothing to refuse.
    auto a = page_call(R"({"id":7,"name":")" + c.name + R"(","args":)" + c.args + "}");
    EXPECT_FALSE(a->ok) << c.name;
    EXPECT_EQ(a->text, c.answer);
  }
  // The refused server records were never written: the file does not even exist.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "servers.json"));

  // Where the record's reader lets the later member win, so does the page: keys it skips, the
  // settings' free-form "ui", and a member the command does not read, given twice or not.
  const struct {
    // In the second row "note" is not an argument of save_server, so it may repeat. The answer is
    // the saved record, with the fields that were not sent filled in as empty or false.
    std::string name, args, answer;
  } taken[] = {
      {"save_settings", R"({"settings":{"language":"en","ui":{"x":1,"x":2},"notes":1,"notes":2}})", "null"},
      {"save_server", R"({"server":{"id":"b","address":"host"},"note":{"id":"a","id":"a2"},"note":2})",
       R"({"id":"b","name":"","address":"host","instance":"","pinned":false})"},
  };
  for (const auto& c : taken) {
    auto a = page_call(R"({"name":")" + c.name + R"(","args":)" + c.args + "}");
    EXPECT_TRUE(a->ok) << a->text;
    EXPECT_EQ(a->text, c.answer);
  }
  // The accepted save has taken effect, even with the repeated keys it skipped.
  EXPECT_EQ(current_settings().language, "en");
}

// The message's own members given twice leave open which command, call or arguments were meant:
// the message is refused, saying which, and nothing runs (the shell answers the reader's error).
TEST(PageMessages, AMessageThatRepeatsItsOwnMembersIsRefusedAndNothingRuns) {
  test::IsolatedHome home;
  const std::string server = R"({"server":{"id":"a","address":"host"}})";
  // The column is that of the closing quote of the second key. In the second row, {"id":7, takes
  // columns 1 to 8 and the repeated "id" columns 9 to 12, hence column 12.
  const struct {
    std::string message, answer;
  } refused[] = {
      {R"({"id":7,"name":"get_settings","name":"save_server","args":)" + server + "}",
       "malformed command message: duplicate field `name` at line 1 column 36"},
      {R"({"id":7,"id":8,"name":"save_server","args":)" + server + "}",
       "malformed command message: duplicate field `id` at line 1 column 12"},
      {R"({"name":"save_server","args":{},"args":)" + server + "}",
       "malformed command message: duplicate field `args` at line 1 column 38"},
      {R"({"name":"save_server","args":)" + server + R"(,"raw":false,"raw":true})",
       "malformed command message: duplicate field `raw` at line 1 column 85"},
  };
  for (const auto& c : refused) {
    shell::CommandRequest req;
    // The refusal has to come as an exception from the reader, so any answer at all is a failure.
    req.respond = [](bool, const std::string&) { ADD_FAILURE() << "answered"; };
    try {
      shell::read_command_message(c.message, req);
      // Reached only if the reader wrongly accepts the message; the failure after it then reports
      // which one.
      invoke_handler(req);
      ADD_FAILURE() << "taken: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.answer);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "servers.json"));

  // Keys repeated inside the arguments are still the argument readers' to judge, however many.
  std::string many = R"({"id":1,"name":"save_server","args":{"server":{"address":"host")";
  // Long input must not change the outcome: the second "id" already decides the error, and the
  // other 19998 add nothing to it.
  for (int i = 0; i < 20000; ++i) many += R"(,"id":"x")";
  // The three braces close the server record, the arguments and the message.
  auto a = page_call(many + "}}}");
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->text, "invalid args `server` for command `save_server`: duplicate field `id`");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "servers.json"));
}

// An argument given twice leaves open which was meant, as a repeated member of the message does:
// it is refused as that argument's error, in reading order, and the command's body never runs.
TEST(PageMessages, AnArgumentGivenTwiceIsRefusedAndNothingRuns) {
  test::IsolatedHome home;
  // The two instance_path rows show that "reading order" is the command's and not the message's.
  // With only "sub" repeated the error names sub; with both repeated it names id, although sub
  // comes first in the text.
  const struct {
    std::string name, args, answer;
  } refused[] = {
      {"save_server", R"({"server":{"id":"a","address":"host"},"server":{"id":"b","address":"host"}})",
       "invalid args `server` for command `save_server`: duplicate field `server`"},
      {"get_instance", R"({"id":"a","id":"b"})",
       "invalid args `id` for command `get_instance`: duplicate field `id`"},
      {"instance_path", R"({"sub":"mods","sub":null,"id":"a"})",
       "invalid args `sub` for command `instance_path`: duplicate field `sub`"},
      {"instance_path", R"({"sub":"mods","sub":null,"id":"a","id":"a"})",
       "invalid args `id` for command `instance_path`: duplicate field `id`"},
      {"restore_backup", R"({"instance":"a","file":"/a.zip","file":"/b.zip"})",
       "invalid args `file` for command `restore_backup`: duplicate field `file`"},
  };
  for (const auto& c : refused) {
    // Joined as text again, so that the repeated arguments reach the reader as they were written.
    auto a = page_call(R"({"id":7,"name":")" + c.name + R"(","args":)" + c.args + "}");
    EXPECT_FALSE(a->ok) << c.name;
    EXPECT_EQ(a->text, c.answer);
  }
  // The save_server row had two usable records, and neither may have been stored.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "servers.json"));
}

// The page's whole vocabulary; a module that registers any other name has misspelled one.
const std::set<std::string> kVocabulary = {
    "check_update_manual",
    "delete_media",
    "fetch_image",
    "free_space",
    "get_settings",
    "hardware_info",
    "list_media",
    "log_frontend",
    "log_path",
    "move_data_dir",
    "open_logs_window",
    "save_settings",
    "system_info",
    "game_versions",
    "loader_versions",
    "version_art",
    "add_offline_account",
    "get_capes",
    "list_accounts",
    "ms_login_cancel",
    "ms_login_poll",
    "ms_login_start",
    "remove_account",
    "reset_skin",
    "set_active_account",
    "set_cape",
    "skin_from_player",
    "skinlib_add_current",
    "skinlib_add_file",
    "skinlib_add_player",
    "skinlib_apply",
    "skinlib_list",
    "skinlib_remove",
    "skinlib_rename",
    "upload_skin",
    "analyze_crash",
    "apply_mod_profile",
    "create_instance",
    "delete_instance",
    "delete_mod_profile",
    "duplicate_instance",
    "game_logs",
    "get_instance",
    "instance_last_place",
    "instance_path",
    "kill_game",
    "launch_instance",
    "list_instances",
    "running_games",
    "save_mod_profile",
    "set_instance_icon",
    "update_instance",
    "add_local_files",
    "apply_updates",
    "check_compat",
    "check_updates",
    "fix_compat",
    "install_content",
    "list_content",
    "project_details",
    "remove_content",
    "repair_apply",
    "repair_crash",
    "repair_plan",
    "repair_undo",
    "search_content",
    "set_pinned",
    "toggle_content",
    "backup_world",
    "delete_backup",
    "download_cancel",
    "download_clear",
    "download_list",
    "download_modpack",
    "download_pause",
    "download_resume",
    "export_pack",
    "import_code",
    "import_pack",
    "install_modpack",
    "list_backups",
    "modbot_add",
    "modbot_build",
    "modbot_chat",
    "optimize_apply",
    "optimize_instance",
    "optimize_plan",
    "optimize_undo",
    "restore_backup",
    "share_code",
    "snapshot_instance",
    "list_servers",
    "list_worlds",
    "party_warp_here",
    "ping_server",
    "pvp_stats",
    "remove_server",
    "save_server",
    "social_get",
    "social_login",
    "social_login_password",
    "social_logout",
    "social_open_clip",
    "social_post",
    "social_put",
    "social_status",
    "social_typing",
    "social_upload",
    "world_join",
    "clips_delete",
    "clips_detect_ffmpeg",
    "clips_devices",
    "clips_feed",
    "clips_feed_delete",
    "clips_get_settings",
    "clips_like",
    "clips_list",
    "clips_log",
    "clips_monitors",
    "clips_open_dir",
    "clips_overlay_hide",
    "clips_publish",
    "clips_rename",
    "clips_report",
    "clips_reveal",
    "clips_save",
    "clips_set_recording",
    "clips_set_settings",
    "clips_status",
    "clips_strip",
    "clips_test_notification",
    "clips_trim",
    "media_command",
    "media_state",
    "obs_test",
    "ombresca_call",
    "ombresca_connect",
    "ombresca_disconnect",
    "ombresca_status",
    "open_music_app",
};

TEST(Registry, HoldsOnlyNamesOfTheVocabularyAndTheDispatchersOwn) {
  // A set silently merges equal entries, so the exact size also catches a name that was listed
  // twice in place of another.
  ASSERT_EQ(kVocabulary.size(), 140u);
  auto names = build_registry().names();
  // Checked in one direction only: a registered name must be in the vocabulary, but a vocabulary
  // name that no module registers does not fail here.
  for (const auto& n : names) EXPECT_TRUE(kVocabulary.count(n)) << n;
  // These seven are the exception and must be present, as the dispatcher answers them itself.
  for (const char* own : {"get_settings", "save_settings", "system_info", "free_space", "open_logs_window",
                          "log_frontend", "log_path"}) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), own) != names.end()) << own;
  }
}

}  // namespace
}  // namespace cv
