/*
 * Feeds log lines and crash report files to analyze_crash_log and checks the title, suspect,
 * excerpt, report path and kind it returns. The fixture writes reports into the crash-reports
 * folder of an isolated home and sets their age, since the age decides whether a report is read.
 * Title and suspect come from separate pattern tables, tested row by row first. Later tests cover
 * how a report is chosen, how the excerpt is cut and how a Java that never started is told apart
 * from a game crash.
 */
#include "crash/crash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "settings/settings.hpp"
#include "support/shell.hpp"
#include "support/test_support.hpp"

namespace cv::crash {
namespace {

namespace stdfs = std::filesystem;
using test::read_text;
using test::write_text;

// Splits at line feeds. A final line feed adds no empty line, so "a\n" gives one line, but an
// empty line in the middle is kept and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    // Without a further line feed the rest was the last line; going on would wrap `start` around
    // to 0.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string fixture(const std::string& name) {
  return read_text(stdfs::path(CV_TEST_DATA_DIR) / "crash" / name);
}

// Moves a file's times into the past by `age`; a negative age puts them in the future.
void set_age(const stdfs::path& p, std::chrono::seconds age) {
  auto t = std::chrono::system_clock::now() - age;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // timespec wants whole seconds and a remainder below one second: 1'500'000'000 ns becomes 1 and
  // 500'000'000. The two entries are the access and the modification time.
  struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                              {ns / 1'000'000'000, ns % 1'000'000'000}};
  // A failed ASSERT leaves only this helper; the calling test goes on, marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class CrashTest : public ::testing::Test {
 protected:
  // Titles depend on the language setting, so it is fixed before each test, and the expectations
  // can be in English.
  void SetUp() override { language("en"); }
  void language(const std::string& lang) {
    auto s = current_settings();
    s.language = lang;
    store_settings(s);
  }
  stdfs::path game() const { return home.data_dir() / "instances" / "a" / "minecraft"; }
  // The age is set after the text because writing the file would reset its modification time.
  stdfs::path report(const std::string& name, const std::string& text, std::chrono::seconds age) {
    stdfs::path p = game() / "crash-reports" / name;
    write_text(p, text);
    set_age(p, age);
    return p;
  }
  test::IsolatedHome home;
};

struct CauseCase {
  std::string text;
  std::string title;
};

// TEST_P needs a fixture that also carries the parameter. Each row runs with a fresh home that has
// no reports, so the result comes from the row's text alone.
class CauseTable : public CrashTest, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(CauseTable, FirstMatchingRowNamesTheCause) {
  EXPECT_EQ(analyze_crash_log(lines_of(GetParam().text), game()).title, GetParam().title);
}

// In the first row the Mixin line comes first in the text, yet memory wins, because the table is
// searched in its own order and not in that of the log. Matching ignores letter case and allows
// other words between the parts of a pattern, as in "MIXIN APPLY mod.json FAILED". The last row
// matches nothing and gets the fallback title.
INSTANTIATE_TEST_SUITE_P(
    Rows, CauseTable,
    ::testing::Values(
        // Row order decides when several causes appear.
        CauseCase{"Mixin apply failed for x\njava.lang.OutOfMemoryError: Java heap space",
                  "Out of memory (RAM)"},
        CauseCase{"class file version 65.0 has been compiled by a more recent version of the Java Runtime",
                  "Wrong Java version"},
        CauseCase{"Mod 'A' (a) requires version 1.2 of mod 'B'", "Incompatible mods"},
        CauseCase{"net.fabricmc.loader.impl.DuplicateModsFoundException: x",
                  "The same mod is installed twice"},
        CauseCase{"Missing or unsupported mandatory dependencies:", "Missing dependency"},
        CauseCase{"MIXIN APPLY mod.json FAILED", "Mod conflict (Mixin)"},
        CauseCase{"GLFW error 65542: GLX: No GLXFBConfigs returned", "Graphics driver problem"},
        // The driver library on the same line is a driver crash, on another line a native crash.
        CauseCase{"# EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x0, C  [nvoglv64.dll+0xa]",
                  "Graphics driver crash"},
        CauseCase{"# exception_access_violation (0xc0000005)\n# C  [nvoglv64.dll+0xa]", "Native game crash"},
        CauseCase{"EXCEPTION_ACCESS_VIOLATION in ig9icd64.dll", "Graphics driver crash"},
        CauseCase{"Failed to initialize the Iris pipeline", "Sodium / Iris failed to start"},
        CauseCase{"Failed to login: Invalid session (Try restarting your game)", "Invalid session"},
        CauseCase{"[main/INFO]: everything fine\nexit", "The game crashed"}));

struct SuspectCase {
  std::string text;
  // nullopt means that no pattern matched; an empty string means that one matched with nothing
  // after it.
  std::optional<std::string> suspect;
};

class SuspectTable : public CrashTest, public ::testing::WithParamInterface<SuspectCase> {};

TEST_P(SuspectTable, FirstMatchingPatternNamesTheSuspect) {
  EXPECT_EQ(analyze_crash_log(lines_of(GetParam().text), game()).suspect, GetParam().suspect);
}

// The suspect is cut to what a reader can use: the first entry of a comma-separated list, the file
// name without its folders, and "Create" without the id in brackets.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SuspectTable,
    ::testing::Values(SuspectCase{"\tSuspected Mods:  Iris (iris) , Sodium (sodium)", "Iris (iris)"},
                      // Only spaces after the colon: an empty suspect, not none.
                      SuspectCase{"Suspected Mod:   \nnext line", ""},
                      SuspectCase{"Mod File: C:\\mods\\jei-1.20.1.jar", "jei-1.20.1.jar"},
                      SuspectCase{"Failure message: Create (create) has failed (badly)", "Create"},
                      // A mixin configuration reference is already caught by the plain "from mod".
                      SuspectCase{"x.mixins.json:Foo from mod lithium and from mod other", "lithium"},
                      SuspectCase{"Mod 'Sodium Extra' (sodium-extra) wants more", "Sodium Extra"},
                      SuspectCase{"nothing to see", std::nullopt}));

TEST_F(CrashTest, NoLinesAndNoReportGiveTheFallback) {
  auto r = analyze_crash_log({}, game());
  EXPECT_EQ(r.title, "The game crashed");
  EXPECT_FALSE(r.suspect);
  EXPECT_FALSE(r.crashFile);
  EXPECT_TRUE(r.excerpt.empty());
  // Fields without a value are written as null and not left out, so the reader of this JSON finds
  // the same keys for every crash.
  EXPECT_EQ(
      dump_compact(crash_to_json(r)),
      R"({"title":"The game crashed","detail":"I couldn't tell the exact cause. Try disabling the most )"
      R"(recently added mods, or share the log (Copy log button).","suspect":null,"crashFile":null,)"
      R"("excerpt":[],"kind":"game"})");
  OrderedJson exit = {{"instance", "a"}};
  // Without a crash the key is still added, with null as its value.
  serialize_crash_field(exit, std::nullopt);
  EXPECT_EQ(dump_compact(exit), R"({"instance":"a","crash":null})");
}

TEST_F(CrashTest, CzechUnlessTheLanguageIsEnglish) {
  // Only "en" selects English; another language and even an empty setting fall back to Czech.
  for (const char* lang : {"cs", "de", ""}) {
    language(lang);
    EXPECT_EQ(analyze_crash_log({"java.lang.OutOfMemoryError"}, game()).title, "Došla paměť (RAM)") << lang;
  }
}

TEST_F(CrashTest, ExcerptKeepsTheLastTwelveErrorLinesCutToThreeHundredCharacters) {
  std::vector<std::string> lines;
  // Makes 40 error lines with ordinary lines between them, which must not enter the excerpt. With
  // the wide line added below, 41 lines qualify and the last twelve are failures 29 to 39 and the
  // wide one.
  for (int i = 0; i < 40; ++i) {
    lines.push_back("[main/ERROR]: failure " + std::to_string(i));
    lines.push_back("[main/INFO]: fine " + std::to_string(i));
  }
  std::string wide = "Exception: ";
  for (int i = 0; i < 500; ++i) wide += "ž";  // two bytes each: the cut counts characters
  lines.push_back(wide);
  auto r = analyze_crash_log(lines, game());
  ASSERT_EQ(r.excerpt.size(), 12u);
  EXPECT_EQ(r.excerpt.front(), "[main/ERROR]: failure 29");
  EXPECT_EQ(r.excerpt[10], "[main/ERROR]: failure 39");
  // "Exception: " takes 11 of the 300 characters, which leaves room for 289 of the wide letters,
  // 589 bytes in all. A cut at 300 bytes would be far shorter.
  EXPECT_EQ(r.excerpt.back(), wide.substr(0, 11 + 289 * 2));
}

TEST_F(CrashTest, NewestRecentTextReportIsReadWithTheLog) {
  // Recent enough to be read, but older than the next one. Its memory error would win the title if
  // both reports were used.
  report("crash-old-client.txt", "java.lang.OutOfMemoryError", std::chrono::seconds(200));
  auto newest = report("crash-new-client.txt", fixture("mixin-crash.txt"), std::chrono::seconds(30));
  // Never a candidate, however new.
  report("crash-newer.log", "GLFW error 65542", std::chrono::seconds(1));
  // To std::filesystem a name that is only ".txt" has no extension. Had either of these two files
  // been read, the title would speak of the graphics driver.
  report(".txt", "GLFW error 65542", std::chrono::seconds(1));

  auto r = analyze_crash_log({"[main/INFO]: Loading"}, game());
  EXPECT_EQ(r.title, "Mod conflict (Mixin)");
  EXPECT_EQ(r.suspect, "Iris (iris)");
  EXPECT_EQ(r.crashFile, newest.string());
  // The log line handed in holds no error, so both excerpt lines come from the report.
  ASSERT_EQ(r.excerpt.size(), 2u);
  EXPECT_EQ(r.excerpt.front(),
            "java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed");
  // This line is longer in the fixture and is cut to the limit.
  EXPECT_EQ(r.excerpt.back().size(), 300u);
  EXPECT_EQ(r.excerpt.back().rfind("Caused by: ", 0), 0u);
}

TEST_F(CrashTest, ReportTooOldInTheFutureOrNotUtf8IsNotUsed) {
  const std::string oom = "java.lang.OutOfMemoryError";
  struct Case {
    std::chrono::seconds age;
    std::string text;
    bool used;
  };
  // The limit lies between 600 and 660 seconds, which leaves slack for the time the test itself
  // takes. A time in the future is refused, and so is a short report with one byte that is not
  // UTF-8.
  for (const Case& c :
       {Case{std::chrono::seconds(600), oom, true}, Case{std::chrono::seconds(660), oom, false},
        Case{std::chrono::seconds(-120), oom, false}, Case{std::chrono::seconds(5), oom + "\xff", false}}) {
    stdfs::remove_all(game() / "crash-reports");
    report("crash.txt", c.text, c.age);
    // The log is empty, so a cause in the title can only come from the report.
    auto r = analyze_crash_log({}, game());
    EXPECT_EQ(r.crashFile.has_value(), c.used) << c.age.count();
    EXPECT_EQ(r.title, c.used ? "Out of memory (RAM)" : "The game crashed") << c.age.count();
  }
}

TEST_F(CrashTest, AHugeReportIsReadFromItsStart) {
  // The cause comes first; far more follows than is read, ending in bytes that are not text.
  const stdfs::path p = game() / "crash-reports" / "crash.txt";
  // 64 << 20 is 67,108,864 bytes. The same bad byte that rules out a short report does no harm
  // here, because it lies beyond the part that is read.
  test::write_sparse_text(p, "Description: Unexpected error\njava.lang.OutOfMemoryError: Java heap space\n",
                          64 << 20, "\xff");
  set_age(p, std::chrono::seconds(5));
  auto r = analyze_crash_log({}, game());
  EXPECT_EQ(r.crashFile, p.string());
  EXPECT_EQ(r.title, "Out of memory (RAM)");
  EXPECT_EQ(r.excerpt, (std::vector<std::string>{"Description: Unexpected error",
                                                 "java.lang.OutOfMemoryError: Java heap space"}));
}

TEST_F(CrashTest, EqualTimesChooseTheReportListedLater) {
  auto a = report("a.txt", "GLFW error 65542", std::chrono::seconds(10));
  auto b = report("b.txt", "java.lang.OutOfMemoryError", std::chrono::seconds(10));
  // Each call of report reads the clock anew, so two ages of 10 seconds still differ slightly.
  // Copying the first file's time to the second makes them truly equal.
  struct stat sa {};
  ::stat(a.c_str(), &sa);
  struct timespec same[2] = {sa.st_mtim, sa.st_mtim};
  ::utimensat(AT_FDCWD, b.c_str(), same, 0);
  stdfs::path later;
  // Directory order need not be name order, so the expected report is whichever one this listing
  // gives last.
  for (const auto& e : stdfs::directory_iterator(game() / "crash-reports")) later = e.path();
  EXPECT_EQ(analyze_crash_log({}, game()).crashFile, later.string());
}

TEST_F(CrashTest, RealShapedLogsAndReports) {
  auto fabric = analyze_crash_log(lines_of(fixture("fabric-incompatible.log")), game());
  EXPECT_EQ(fabric.title, "Incompatible mods");
  EXPECT_EQ(fabric.suspect, "Sodium Extra");
  EXPECT_EQ(fabric.excerpt.front(), "[14:02:11] [main/ERROR]: Incompatible mods found!");

  // Added only after the Fabric log has been checked; otherwise it would be read together with
  // that log.
  report("crash-2025-03-02_19.41.07-server.txt", fixture("forge-missing-dependency.txt"),
         std::chrono::seconds(3));
  auto forge = analyze_crash_log({}, game());
  // No cause matches this report, yet its suspect and excerpt are still filled in: one search does
  // not depend on the other.
  EXPECT_EQ(forge.title, "The game crashed");
  EXPECT_EQ(forge.suspect, "create-1.20.1-0.5.1.f.jar");
  ASSERT_FALSE(forge.excerpt.empty());
  EXPECT_EQ(forge.excerpt.back(),
            "\tException message: java.lang.NoClassDefFoundError: com/tterrag/registrate/AbstractRegistrate");
}

// The output of the real java when it refuses the given option, one line each.
std::vector<std::string> java_refusing(const std::string& option) {
  std::vector<std::string> out;
  // 2>&1 brings Java's error stream into the captured output along with the normal one.
  std::istringstream lines(test::run_shell("java " + option + " -version 2>&1").out);
  for (std::string l; std::getline(lines, l);) {
    while (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

TEST_F(CrashTest, JavaThatCannotStartIsToldApartFromAGameCrash) {
  // A report from an earlier run of the game is not this run's.
  report("crash-earlier.txt", fixture("mixin-crash.txt"), std::chrono::seconds(60));
  struct Case {
    std::string option;
    std::string line;  // what Java refused, the line the user needs
  };
  for (const Case& c : {Case{"-XX:+CorvaneNoSuchOption", "Unrecognized VM option 'CorvaneNoSuchOption'"},
                        Case{"-Xmx5q", "Invalid maximum heap size: -Xmx5q"}}) {
    auto lines = java_refusing(c.option);
    // Without output from Java there is nothing to analyse, so the test is skipped and does not
    // fail.
    if (lines.empty()) GTEST_SKIP() << "no java";
    auto r = analyze_crash_log(lines, game());
    EXPECT_EQ(r.kind, "java") << c.option;
    EXPECT_EQ(r.title, "Java could not start") << c.option;
    EXPECT_FALSE(r.suspect) << c.option;
    EXPECT_FALSE(r.crashFile) << c.option;
    ASSERT_FALSE(r.excerpt.empty()) << c.option;
    // The refused option has to lead the excerpt, ahead of the general lines Java prints with it.
    EXPECT_EQ(r.excerpt.front(), c.line);
    EXPECT_EQ(dump_compact(crash_to_json(r)["kind"]), R"("java")");
  }
  language("cs");
  EXPECT_EQ(analyze_crash_log(java_refusing("-XX:+CorvaneNoSuchOption"), game()).title, "Java se nespustila");
}

TEST_F(CrashTest, TheJvmPhraseDeepInARunningGamesLogIsAGameCrash) {
  // Thirty ordinary lines come first, so a JVM was clearly running. The phrase about the virtual
  // machine then belongs to some child process, and the title comes from the memory error after
  // it.
  std::vector<std::string> lines(30, "[main/INFO]: loading");
  lines.push_back("[main/WARN]: child process said: Error: Could not create the Java Virtual Machine.");
  lines.push_back("java.lang.OutOfMemoryError: Java heap space");
  auto r = analyze_crash_log(lines, game());
  EXPECT_EQ(r.kind, "game");
  EXPECT_EQ(r.title, "Out of memory (RAM)");
}

}  // namespace
}  // namespace cv::crash
