/*
 * Tests the settings record and its file: which texts are accepted, how defaults fill the gaps,
 * how saves reach the disk and what becomes of a file that can't be read. current_settings() keeps
 * the loaded record in memory, so a test that wants the file read again must call
 * reset_settings_for_tests() first, as load_from does. store_settings changes file and memory
 * together, and update_settings applies a change to the current record under the save lock. The
 * last tests cover the total read from meminfo text and the recommended memory derived from it.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "logger/log.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

using cv::test::IsolatedHome;
using cv::test::read_text;
using cv::test::ScopedEnv;
using cv::test::write_text;

// Reads settings.json as a fresh process would.
Settings load_from(const std::string& text) {
  write_text(settings_path(), text);
  // Without the reset, current_settings() could return the record already in memory and the text
  // just written would never be parsed.
  reset_settings_for_tests();
  return current_settings();
}

// Compares the complete serialized record, so even one value taken over from a rejected file would
// show.
void expect_defaults(const Settings& s, const std::string& why) {
  Settings d = default_settings();
  EXPECT_EQ(settings_to_json(s), settings_to_json(d)) << why;
}

TEST(Settings, WithoutAFileTheDefaultsApplyAndNothingIsWritten) {
  IsolatedHome home;
  Settings s = current_settings();
  EXPECT_EQ(s.dataDir, home.data_dir().string());
  EXPECT_EQ(data_dir(), home.data_dir());
  EXPECT_EQ(s.ramMb, recommended_ram_mb());
  EXPECT_EQ(s.msClientId, builtin_ms_client_id());
  EXPECT_EQ(s.language, "cs");
  EXPECT_FALSE(is_english());
  EXPECT_TRUE(s.ui.is_null());
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(settings_path(), home.root() / "config/CorvaneClient/settings.json");
}

TEST(Settings, ReadingRulesOfTheFile) {
  IsolatedHome home;
  // The outer object counts as a level too: 126 brackets make 127 levels, which still load, while
  // 127 brackets make 128, which are refused.
  const std::string deep_ok =
      R"({"language":"en","ui":)" + std::string(126, '[') + std::string(126, ']') + "}";
  const std::string deep_bad =
      R"({"language":"en","ui":)" + std::string(127, '[') + std::string(127, ']') + "}";
  // One wrong value rejects everything, so a valid "language":"en" next to it is lost as well. A
  // repeated key is refused only among the record's own keys; for unknown keys and inside
  // quickServers or ui it is accepted. ramMb must be an integer from 0 to 4294967295, so 2048.0
  // and 1e3 fail although their values are whole. White space may follow the object, but nothing
  // else may.
  struct Case {
    std::string text;
    bool english;  // false: the whole record is the defaults
  } cases[] = {
      {R"({"language":"en"})", true},
      {"{\"language\":\"en\"}\n  \n\t\r\n", true},
      {R"({"language":"en","future":{"x":[1,{"y":null}]}})", true},
      {R"({"language":"en","future":1,"future":2})", true},
      {R"({"language":"en","quickServers":{"a":"x","a":"y"},"ui":{"k":1,"k":2}})", true},
      {R"({"language":"en","ramMb":4294967295,"width":0})", true},
      {R"({"language":"en","ui":null})", true},
      {deep_ok, true},
      {deep_bad, false},
      {R"({"ramMb":"4096","language":"en"})", false},
      {R"({"language":"en","width":null})", false},
      {R"({"language":"en","language":"en"})", false},
      {R"({"language":"en"} {})", false},
      {R"({"language":"en"}x)", false},
      {R"({"language":"en","ramMb":4294967296})", false},
      {R"({"language":"en","ramMb":-1})", false},
      {R"({"language":"en","ramMb":2048.0})", false},
      {R"({"language":"en","ramMb":1e3})", false},
      {R"({"language":"en","quickServers":{"a":1}})", false},
      {R"({"language":"en","quickServers":[]})", false},
      {R"({"language":"en","discordRpc":"true"})", false},
      {"\xef\xbb\xbf{\"language\":\"en\"}", false},
      {"{\"language\":\"en\",\"jvmArgs\":\"\xff\"}", false},
      {R"("en")", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Settings s = load_from(c.text);
    if (c.english) {
      EXPECT_TRUE(is_english()) << c.text;
      // None of the texts sets onLaunch, so "hide" shows that a missing key takes its default in
      // an accepted file.
      EXPECT_EQ(s.onLaunch, "hide") << c.text;
    } else {
      expect_defaults(s, c.text);
    }
  }
  Settings big = load_from(R"({"language":"en","ramMb":4294967295})");
  EXPECT_EQ(big.ramMb, 4294967295u);
  // For a key repeated inside a map the last value wins: "y" replaces "x", and 2 replaces 1.
  Settings dup = load_from(R"({"language":"en","quickServers":{"a":"x","a":"y"},"ui":{"k":1,"k":2}})");
  EXPECT_EQ(dup.quickServers.at("a"), "y");
  EXPECT_EQ(dup.ui, Json({{"k", 2}}));
}

TEST(Settings, LanguageIsEnglishOnlyWhenExactlyEn) {
  IsolatedHome home;
  // Each of these loads as a valid string; it just isn't English, because neither case, region nor
  // white space is normalized.
  for (const char* lang : {"EN", "en-GB", "en_US", " en", "cs"}) {
    load_from(std::string(R"({"language":")") + lang + "\"}");
    EXPECT_FALSE(is_english()) << lang;
  }
}

TEST(Settings, CountsTakeTheFormOfTheirNumber) {
  IsolatedHome home;
  // The forms are for 1, for 2 to 4 and for the rest, including 0. The whole number decides, not
  // its last digit, so 22 takes the third form. English needs only two: one for 1 and one for the
  // others.
  const CountForms cs{"{} vlákno", "{} vlákna", "{} vláken"};
  const struct {
    uint64_t n;
    const char *czech, *english;
  } cases[] = {{0, "0 vláken", "0 threads"}, {1, "1 vlákno", "1 thread"}, {2, "2 vlákna", "2 threads"},
               {4, "4 vlákna", "4 threads"}, {5, "5 vláken", "5 threads"}, {12, "12 vláken", "12 threads"},
               {22, "22 vláken", "22 threads"}};
  for (const auto& c : cases) {
    load_from(R"({"language":"cs"})");
    EXPECT_EQ(tr_count(c.n, cs, "{} thread", "{} threads"), c.czech);
    load_from(R"({"language":"en"})");
    EXPECT_EQ(tr_count(c.n, cs, "{} thread", "{} threads"), c.english);
  }
}

TEST(Settings, ArrayFormReadsByPosition) {
  IsolatedHome home;
  // Five values fill the first five fields in the order in which the record is saved; the rest,
  // such as width, keep their defaults.
  Settings s = settings_from_json(parse_json(R"(["/games", 1024, "-Xss4m", "close", "en"])"));
  EXPECT_EQ(s.dataDir, "/games");
  EXPECT_EQ(s.ramMb, 1024u);
  EXPECT_EQ(s.jvmArgs, "-Xss4m");
  EXPECT_EQ(s.onLaunch, "close");
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.width, 1280u);
  EXPECT_EQ(s.msClientId, builtin_ms_client_id());

  // An array with one value for each field is still accepted, and one more is an error. This count
  // and the one in the test for dropped keys must change whenever a field is added or removed.
  Json full = Json::array();
  OrderedJson defaults = settings_to_json(default_settings());
  for (const auto& v : defaults) full.push_back(to_sorted(v));
  EXPECT_EQ(full.size(), 27u);
  EXPECT_NO_THROW(settings_from_json(full));
  full.push_back(1);
  try {
    settings_from_json(full);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "invalid length 28, expected fewer elements in array");
  }
}

TEST(Settings, ErrorTextsNameBothKinds) {
  IsolatedHome home;
  // "invalid type" means the wrong kind of JSON value, while "invalid value" means the right kind
  // out of range: -1 is an integer but can't be a u32.
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {"7", "invalid type: integer `7`, expected struct Settings"},
      {R"({"ramMb":"4096"})", "invalid type: string \"4096\", expected u32"},
      {R"({"ramMb":2048.0})", "invalid type: floating point `2048.0`, expected u32"},
      {R"({"ramMb":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"width":null})", "invalid type: null, expected u32"},
      {R"({"gc":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"quickServers":{"s":2}})", "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    try {
      settings_from_json(parse_json(c.json));
      ADD_FAILURE() << c.json;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
}

TEST(Settings, MissingKeysTakeTheDefaultsOfThisMoment) {
  IsolatedHome home;
  Settings moved = current_settings();
  moved.dataDir = "/elsewhere";
  store_settings(moved);
  // Makes sure the move took effect; otherwise the comparison at the end would prove nothing.
  ASSERT_EQ(data_dir(), "/elsewhere");
  Settings s = settings_from_json(parse_json(R"({"language":"en"})"));
  // The missing dataDir comes from freshly computed defaults, not from the "/elsewhere" of the
  // record in memory.
  EXPECT_EQ(s.dataDir, home.data_dir().string());
}

TEST(Settings, SaveWritesTheRecordInTableOrder) {
  IsolatedHome home;
  Settings s = default_settings();
  s.dataDir = "/d";
  s.ramMb = 4096;
  s.msClientId = "id";
  s.curseforgeKey = "k\"ey";
  // Given out of order on purpose: the file must list srv-a before srv-b.
  s.quickServers = {{"srv-b", "inst-1"}, {"srv-a", "inst-2"}};
  store_settings(s);
  // The whole text is compared because key order, two-space indentation, escaping and the missing
  // final newline all belong to the format.
  const std::string expected = R"({
  "dataDir": "/d",
  "ramMb": 4096,
  "jvmArgs": "",
  "onLaunch": "hide",
  "language": "cs",
  "curseforgeKey": "k\"ey",
  "msClientId": "id",
  "discordRpc": true,
  "discordAppId": "",
  "streamerMode": false,
  "backupOnExit": false,
  "width": 1280,
  "height": 720,
  "highPriority": true,
  "gc": "auto",
  "obsEnabled": false,
  "obsUrl": "ws://127.0.0.1:4455",
  "obsPassword": "",
  "obsAutoRecord": false,
  "obsScene": "",
  "onboarded": false,
  "accentColor": "#e11d38",
  "bgStyle": "void",
  "quickServers": {
    "srv-a": "inst-2",
    "srv-b": "inst-1"
  },
  "corvaneMod": true,
  "logWindowOnLaunch": true,
  "ui": null
})";
  EXPECT_EQ(read_text(settings_path()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(settings_path().c_str(), &st), 0);
  // Only the owner may read or write the file, which matters because it stores curseforgeKey and
  // obsPassword as plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(current_settings().curseforgeKey, "k\"ey");

  s.quickServers.clear();
  // Empty containers must stay on one line as {} and [], and the keys inside ui are sorted at
  // every depth, so "a" comes before "z".
  s.ui = parse_json(R"({"z":1,"a":{"y":[],"b":{}}})");
  store_settings(s);
  std::string text = read_text(settings_path());
  EXPECT_NE(text.find("\"quickServers\": {},\n"), std::string::npos);
  EXPECT_NE(
      text.find("\"ui\": {\n    \"a\": {\n      \"b\": {},\n      \"y\": []\n    },\n    \"z\": 1\n  }\n}"),
      std::string::npos);
  // What was saved reads back as the same record.
  reset_settings_for_tests();
  EXPECT_EQ(settings_to_json(current_settings()), settings_to_json(s));
}

TEST(Settings, UnknownKeysAreDroppedByTheNextSave) {
  IsolatedHome home;
  // An unknown key doesn't spoil the load, but the record has no place for it, so the save can't
  // write it back.
  Settings s = load_from(R"({"language":"en","legacyTheme":"dark"})");
  store_settings(s);
  std::string text = read_text(settings_path());
  EXPECT_EQ(text.find("legacyTheme"), std::string::npos);
  EXPECT_EQ(parse_ordered_json(text).size(), 27u);
}

TEST(Settings, FailedSaveKeepsTheRecordInMemory) {
  IsolatedHome home;
  // The configuration folder's place is taken by a regular file.
  write_text(home.root() / "blocker", "");
  // With a regular file as the configuration folder, no path beneath it can be created, and the
  // save fails with the system's own text.
  ScopedEnv config("XDG_CONFIG_HOME", (home.root() / "blocker").string());
  reset_settings_for_tests();
  Settings s = current_settings();
  s.language = "en";
  try {
    store_settings(s);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory (os error 20)");
  }
  // Memory may change only once the file is written. Otherwise the program would go on in English
  // and be back in Czech after a restart.
  EXPECT_FALSE(is_english());
}

TEST(Settings, AChangeIsMadeOnTheRecordAsItStandsUnderTheSaveLock) {
  IsolatedHome home;
  // A second change begun while the first is being made starts from the first one's result.
  std::thread second;
  update_settings([&](Settings& s) {
    s.language = "en";
    // The second thread starts while the first change still holds the lock, so its own update has
    // to wait. It must not be joined in here: the first would wait for the second and the second
    // for the lock, forever.
    second = std::thread([] { update_settings([](Settings& t) { t.dataDir = "/elsewhere"; }); });
  });
  second.join();
  // Both changes have to survive. If the second had started from a copy taken before the first
  // finished, its save would have put the language back to "cs".
  EXPECT_TRUE(is_english());
  EXPECT_EQ(current_settings().dataDir, "/elsewhere");
  // Forces a read from disk, which shows that the language reached the file and not just memory.
  reset_settings_for_tests();
  EXPECT_EQ(current_settings().language, "en");

  // A change that throws stores nothing.
  EXPECT_THROW(update_settings([](Settings& s) {
                 s.language = "cs";
                 throw Error("refused");
               }),
               Error);
  EXPECT_TRUE(is_english());
}

TEST(Settings, UnreadableFileIsSetAsideAtTheFirstSave) {
  IsolatedHome home;
  std::vector<std::string> lines;
  // The callback refers to the local vector, so the capture has to be removed before this test
  // ends.
  log::set_capture([&](const std::string& l) { lines.push_back(l); });
  Settings s = load_from(R"({"language":"en","ramMb":"lots"})");
  EXPECT_EQ(read_text(settings_path()), R"({"language":"en","ramMb":"lots"})");  // loading touches nothing
  EXPECT_TRUE(lines.empty());
  store_settings(s);
  // The second save finds the file that the first one wrote, so it neither sets anything aside nor
  // logs again: one warning in all.
  store_settings(s);
  log::set_capture(nullptr);
  auto aside = settings_path();
  aside += ".corrupt";
  EXPECT_EQ(read_text(aside), R"({"language":"en","ramMb":"lots"})");
  // The bad ramMb rejected the whole record, so what was saved are the defaults with "cs". The
  // "en" survives only in the set-aside copy.
  EXPECT_EQ(parse_json(read_text(settings_path()))["language"], "cs");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN "), std::string::npos);
}

TEST(Settings, EachDamagedFileIsKeptPrivatelyAndApart) {
  IsolatedHome home;
  // Hand-edited files, as an editor leaves them (0644), holding the CurseForge key.
  const std::string first = R"({"curseforgeKey":"key-one","ramMb":"lots"})";
  const std::string second = R"({"curseforgeKey":"key-two",)";
  for (const auto& text : {first, second}) {
    // Each round loads afresh, so the second damaged text is noticed as well. The mode is widened
    // before the save because it is the save that sets the file aside.
    Settings s = load_from(text);
    ::chmod(settings_path().c_str(), 0644);
    store_settings(s);
  }
  auto aside = settings_path();
  aside += ".corrupt";
  auto later = aside;
  later += ".1";
  EXPECT_EQ(read_text(aside), first);
  // The second copy takes the next free name, since overwriting .corrupt would destroy the first
  // key.
  EXPECT_EQ(read_text(later), second);
  for (const auto& copy : {aside, later}) {
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The copies hold the same key as the settings file, so they must end up at 0600 although the
    // originals were 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << copy;
  }
}

TEST(Settings, OverlappingSavesLeaveFileAndMemoryAgreeing) {
  IsolatedHome home;
  std::vector<std::thread> threads;
  // Which thread saves last is open, so no particular value is expected. If file and memory were
  // updated under separate locks, one thread could win the file and another the memory, and the
  // two would differ until the next load.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      Settings s = current_settings();
      s.jvmArgs = "-Dthread=" + std::to_string(i);
      store_settings(s);
      (void)current_settings();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(parse_json(read_text(settings_path()))["jvmArgs"], current_settings().jvmArgs);
}

TEST(Settings, DefaultDataFolder) {
  IsolatedHome home;
  {
    // A relative XDG_DATA_HOME doesn't count, so the folder falls back to .local/share under HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/share");
    ScopedEnv h("HOME", (home.root() / "h").string());
    EXPECT_EQ(default_settings().dataDir, (home.root() / "h/.local/share/CorvaneClient").string());
  }
  {
    // The trailing slash must not lead to a doubled one in the result.
    ScopedEnv data("XDG_DATA_HOME", "/srv/games/");
    EXPECT_EQ(default_settings().dataDir, "/srv/games/CorvaneClient");
  }
  {
    // The byte 0xff isn't valid UTF-8 and is replaced by U+FFFD (ef bf bd), so the path can be
    // stored as a JSON string.
    ScopedEnv data("XDG_DATA_HOME", "/srv/\xff");
    EXPECT_EQ(default_settings().dataDir, "/srv/\xef\xbf\xbd/CorvaneClient");
  }
}

TEST(Memory, TotalFromMeminfo) {
  // kB are divided by 1024 and rounded down, so 16383 gives 15. The line is split at white space
  // and the second piece must be a non-negative number that fits 64 bits; anything else gives the
  // fallback of 8192. The first MemTotal line decides, so 4096 kB followed by 8192 kB gives 4.
  struct Case {
    std::string text;
    uint64_t mb;
  } cases[] = {
      {"MemTotal:       16383 kB\nMemFree: 1 kB\n", 15},
      {"MemFree: 1 kB\r\nMemTotal: 16777216 kB\r\n", 16384},
      {"MemTotal:16777216 kB\n", 8192},  // the second piece is the unit
      {"MemTotal: +2048 kB\n", 2},
      {"MemTotal: -2048 kB\n", 8192},
      {"MemTotal: 12x kB\n", 8192},
      {"MemTotal: 99999999999999999999 kB\n", 8192},
      {"MemTotal:\n", 8192},
      {"MemTotal:\xc2\xa0"
       "4096 kB\n",
       4},  // Unicode white space separates too
      {"Total: 4096 kB\n", 8192},
      {"", 8192},
      {"MemTotal: 4096 kB\nMemTotal: 8192 kB\n", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(total_ram_mb_from(c.text), c.mb) << c.text;
  // The real total differs from machine to machine, so only a non-zero result can be expected.
  EXPECT_GT(total_ram_mb(), 0u);
}

TEST(Memory, RecommendedTable) {
  // The upper bounds are inclusive: 6144 still gives 2048, while 6145 gives 3072. The fallback
  // total of 8192 therefore leads to a recommendation of 3072, and the highest one listed, 8192,
  // starts just above 16384.
  struct Case {
    uint64_t total;
    uint32_t mb;
  } cases[] = {{0, 2048},    {6144, 2048},  {6145, 3072},  {8192, 3072},
               {8193, 4096}, {12288, 4096}, {16384, 6144}, {16385, 8192}};
  for (const auto& c : cases) EXPECT_EQ(recommended_ram_mb_for(c.total), c.mb) << c.total;
  EXPECT_EQ(recommended_ram_mb(), recommended_ram_mb_for(total_ram_mb()));
}

}  // namespace
}  // namespace cv
