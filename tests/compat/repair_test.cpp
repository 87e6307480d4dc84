// Crash repair: the plan's groups and severities over jars made here, and apply then undo
// returning an instance to exactly where it was.
#include "compat/repair.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "compat/commands.hpp"
#include "compat/lock.hpp"
#include "compat/services.hpp"
#include "content/fixture.hpp"
#include "core/commands.hpp"
#include "support/fsync_spy.hpp"
#include "support/vendor_mirror.hpp"

namespace cv::compat {
namespace {

namespace sfs = std::filesystem;

// Keeps the plan's order and its repeats, so comparing the result checks the sequence of actions
// as well as which ones are there. The same list can be handed straight to repair_apply.
std::vector<std::string> ids_of(const RepairPlan& plan) {
  std::vector<std::string> out;
  for (const auto& a : plan.actions) out.push_back(a.id);
  return out;
}

// Gives each test a fresh instance and English texts, because many checks compare whole messages.
// A test that wants Czech switches with use_language before it makes the plan or triggers the
// error, since the text is composed at that moment.
class Repair : public test::ContentTest {
 protected:
  void SetUp() override {
    make_instance();
    use_language("en");
  }
  // The backups lie inside the instance folder but beside `minecraft`, so a snapshot of the
  // instance includes them while a snapshot of the game folder does not.
  sfs::path backups() const { return home.data_dir() / "instances" / "inst" / "repair-backups"; }
  std::vector<std::string> backup_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing folder yields an empty list instead of an exception. Stray
    // files and leftovers are listed too, not just usable backups.
    for (const auto& e : sfs::directory_iterator(backups(), ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified. The names begin with a date and time, so sorting puts the
    // oldest first and lets tests use indexes.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// One set of jars triggers the four groups at once, which fixes their order: duplicates, missing,
// conflicts, crash. Of the copies 0.9, 1.0 and 1.1 the newest stays, and the other two get an
// action each, the lowest version first.
TEST_F(Repair, PlanGroupsDuplicatesMissingConflictsAndTheCrash) {
  put("mods/a-1.0.jar", test::fabric_meta_jar("a", "1.0"));
  put("mods/a-1.1.jar", test::fabric_meta_jar("a", "1.1"));
  put("mods/a-0.9.jar", test::fabric_meta_jar("a", "0.9"));
  // Real-shaped metadata: raw tabs and line breaks inside strings, ranges, provides, breaks.
  put("mods/b.jar",
      test::make_zip({{"fabric.mod.json",
                       "{\"schemaVersion\":1,\"id\":\"b\",\"version\":\"2.0\",\n"
                       "\"description\":\"Line one\n\tline two\",\n"
                       "\"depends\":{\"fabric\":\"*\",\"minecraft\":\"1.21.x\",\"fabricloader\":\">=0.15\","
                       "\"libx\":\">=1\",\"c\":\"<3\"},\"breaks\":{\"a\":\"<0.5\"}}"}}));
  // c provides libx, so b's need for libx is met and no `install:libx` appears. Its own need is
  // spelled `fabric_api` where b and e write `fabric`; these are the two ids that both lead to
  // `install:fabric-api`. The java requirement gives no action.
  put("mods/c.jar", test::fabric_meta_jar(
                        "c", "3.1", R"(,"provides":["libx"],"depends":{"fabric_api":"*","java":">=21"})"));
  // A disabled jar does not satisfy a dependency: d is on disk, yet e's need for it still produces
  // `install:d`.
  put("mods/d.jar.disabled", test::fabric_meta_jar("d", "1"));
  put("mods/e.jar", test::fabric_meta_jar("e", "1", R"(,"depends":{"d":"*","fabric":"*"})"));
  // A jar with only Quilt metadata adds nothing to the expected plan, neither an action nor an
  // error.
  put("mods/q.jar", test::make_zip({{"quilt.mod.json", R"({"quilt_loader":{"id":"q","version":"1"}})"}}));
  put("logs/latest.log",
      "[12:00:00] [main/INFO]: Loading 6 mods\n"
      "[12:00:01] [main/ERROR]: Mixin apply for mod b failed b.mixins.json:ScreenMixin from mod b -> "
      "net.a.Screen: org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException\r\n");

  const RepairPlan plan = plan_repairs("inst");
  EXPECT_TRUE(plan.supported);
  EXPECT_FALSE(plan.undoAvailable);
  // The fabric dependency is asked for under two ids, so there are two actions for one project.
  EXPECT_EQ(ids_of(plan),
            (std::vector<std::string>{"disable:a-0.9.jar", "disable:a-1.0.jar", "install:fabric-api",
                                      "install:fabric-api", "install:d", "fix-conflicts", "repair-crash"}));
  const RepairAction& older = plan.actions[1];
  EXPECT_EQ(older, (RepairAction{"disable:a-1.0.jar", "duplicate", "Disable older a 1.0",
                                 "a is installed twice; keeping 1.1 and disabling this older copy.", "error",
                                 true}));
  // Two of the three missing entries are for Fabric API, and b and e both ask for it as `fabric`.
  // Just the end of the sentence is checked, so the test does not depend on which mod is named.
  for (const auto& a : plan.actions) {
    if (a.group != "missing") continue;
    EXPECT_EQ(a.severity, "error");
    EXPECT_TRUE(a.detail.ends_with(" needs it \u2013 I'll grab it from Modrinth for your version."))
        << a.detail;
  }
  // e is the sole mod that needs d, so here the whole sentence can be compared.
  EXPECT_EQ(plan.actions[4].title, "Install d");
  EXPECT_EQ(plan.actions[4].detail, "e needs it \u2013 I'll grab it from Modrinth for your version.");
  // Whichever copy of a the check indexes is not below 0.5: b's only conflict is c's range.
  EXPECT_EQ(plan.actions[5], (RepairAction{"fix-conflicts", "conflict", "Resolve version conflicts (1)",
                                           "b 2.0 needs c <3, found 3.1", "warn", true}));
  EXPECT_EQ(plan.actions[6].group, "crash");
  EXPECT_EQ(plan.actions[6].severity, "error");
  EXPECT_EQ(plan.actions[6].title, "Fix the conflict from the last crash");
  ASSERT_TRUE(plan.crash);

  // The plan has to be made again after the switch, because the finished texts are stored in its
  // actions. The order stays the same, so the indexes from the English plan still fit.
  use_language("cs");
  const RepairPlan cs = plan_repairs("inst");
  EXPECT_EQ(cs.actions[1].title, "Vypnout starší a 1.0");
  EXPECT_EQ(cs.actions[1].detail, "a je tam dvakrát; nechávám 1.1 a vypínám tuhle starší verzi.");
  EXPECT_EQ(cs.actions[4].detail, "Potřebuje ho e \u2013 stáhnu ho z Modrinthu pro tvou verzi.");
  EXPECT_EQ(cs.actions[5].title, "Vyřešit konflikty verzí (1)");
  EXPECT_EQ(cs.actions[6].title, "Opravit konflikt z posledního pádu");
}

TEST_F(Repair, CrashSignsAndOtherLoaders) {
  // No crash reports folder and a log without either marker: no crash, whatever else it shows.
  put("logs/latest.log", "[main/ERROR]: Something went wrong\n");
  // The word ERROR in a log is not enough to count as a crash.
  EXPECT_FALSE(plan_repairs("inst").crash);
  // An empty reports folder is no sign either; it takes a report file in it, as the next step
  // shows while the log stays unchanged.
  sfs::create_directories(game() / "crash-reports");
  EXPECT_FALSE(plan_repairs("inst").crash);
  put("crash-reports/crash-2024-05-01_12.00.00-client.txt", "---- Minecraft Crash Report ----\n");
  EXPECT_TRUE(plan_repairs("inst").crash);
  // The report has to go first, so that the crash found next can come from the log alone.
  sfs::remove_all(game() / "crash-reports");
  put("logs/latest.log", "Exception in thread \"main\" java.lang.RuntimeException: boom\n");
  const RepairPlan plan = plan_repairs("inst");
  ASSERT_TRUE(plan.crash);
  // A crash may be recognised without a repair being offered. This exception names no mod, and the
  // plan has a crash but no `repair-crash` action.
  EXPECT_TRUE(plan.actions.empty());

  // A Forge instance gets the crash analysis alone.
  make_instance("forge", "1.21.1", "forge");
  // On Fabric these two copies would give `disable:a-1.jar` and the log line below would give
  // `repair-crash`. With Forge the action list stays empty, while the crash is still reported.
  put("mods/a-1.jar", test::fabric_meta_jar("a", "1"), "forge");
  put("mods/a-2.jar", test::fabric_meta_jar("a", "2"), "forge");
  put("logs/latest.log", "Mixin apply for mod x failed x.json:M from mod x -> a.B\n", "forge");
  const RepairPlan forge = plan_repairs("forge");
  EXPECT_FALSE(forge.supported);
  EXPECT_TRUE(forge.actions.empty());
  EXPECT_TRUE(forge.crash);

  use_language("cs");
  EXPECT_EQ(test::error_text([] { plan_repairs("nope"); }), "Instance nope neexistuje");
}

TEST(RepairLog, LastFiveHundredLinesOfAUtf8Log) {
  test::IsolatedHome home;
  const auto logs = home.data_dir() / "instances" / "i" / "minecraft" / "logs";
  sfs::create_directories(logs);
  EXPECT_TRUE(read_latest_log("i").empty());
  std::string text;
  // Even lines end in \n and odd ones in \r\n, so both endings are covered in one log.
  for (int i = 0; i < 600; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  test::write_text(logs / "latest.log", text + "tail\r");
  const auto lines = read_latest_log("i");
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "line 101");
  EXPECT_EQ(lines[498], "line 599");
  // No \n follows this \r, so it is part of the line and is kept.
  EXPECT_EQ(lines.back(), "tail\r");
  // An empty line in the middle counts as a line, but the final line break does not add another
  // one.
  test::write_text(logs / "latest.log", "a\n\nb\n");
  EXPECT_EQ(read_latest_log("i"), (std::vector<std::string>{"a", "", "b"}));
  // Bytes that are not UTF-8 in the part that is read void the whole result, including the good
  // line before them.
  test::write_text(logs / "latest.log", "ok\n\xff\xfe\n");
  EXPECT_TRUE(read_latest_log("i").empty());
  // An instance id that holds a path step gives an empty list, not an error.
  EXPECT_TRUE(read_latest_log("../i").empty());
}

TEST_F(Repair, AHugeLogIsReadFromItsEnd) {
  // Bytes that are not text early in a log far larger than the part read, the crash at its end.
  std::string end;
  // Each line starts with its line break, which separates the first one from whatever fills the
  // log before it.
  for (int i = 0; i < 600; ++i) end += "\n[main/INFO]: line " + std::to_string(i);
  end += "\nMixin apply for mod x failed x.json:M from mod x -> a.B\n";
  // 64 << 20 is 67108864 bytes. The bad bytes at the start would empty the result if the log were
  // read from its beginning, as the small log in the test above shows.
  test::write_sparse_text(game() / "logs" / "latest.log", "\xff\xfe binary\n", 64 << 20, end);
  const auto lines = read_latest_log("inst");
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "[main/INFO]: line 101");
  EXPECT_EQ(lines.back(), "Mixin apply for mod x failed x.json:M from mod x -> a.B");
  const RepairPlan plan = plan_repairs("inst");
  EXPECT_EQ(ids_of(plan), (std::vector<std::string>{"repair-crash"}));
  ASSERT_TRUE(plan.crash);
  EXPECT_EQ(plan.crash->title, "Mod conflict (Mixin)");
}

TEST_F(Repair, ApplyThenUndoReturnsTheInstanceExactly) {
  test::ContentProviders fake;
  fake.add_project({{"slug", "fabric-api"}});
  fake.add_version({.id = "fapi", .project_id = "P7dR8mSH", .version_number = "0.100.0"});
  put("mods/a-1.0.jar", test::fabric_meta_jar("a", "1.0"));
  // The kept copy needs Fabric, so one apply both disables a jar and installs a new one, and the
  // undo has to reverse both kinds of change.
  put("mods/a-1.1.jar", test::fabric_meta_jar("a", "1.1", R"(,"depends":{"fabric":"*"})"));
  // This jar, the text file and the config file are not part of the repair. They are here to show
  // that the round trip leaves them as they were.
  put("mods/old.jar.disabled", test::fabric_meta_jar("old", "1"));
  put("mods/readme.txt", "not a jar");
  put("config/a.toml", "x = 1\n");
  // A hand-written record, in a layout the launcher would not write: it must come back byte for byte.
  put(".corvane/content.json",
      R"({"mods/a-1.1.jar": {"source": "modrinth", "projectId": "AAAA", "versionId": "a11", "pinned": true}})");
  const sfs::path inst = home.data_dir() / "instances" / "inst";
  const auto before = test::tree_contents(inst);

  const RepairPlan plan = plan_repairs("inst");
  ASSERT_EQ(ids_of(plan), (std::vector<std::string>{"disable:a-1.0.jar", "install:fabric-api"}));
  const FixResult r = repair_apply("inst", ids_of(plan));
  // The entries follow the order of the actions. A disabled jar is named by its file, an installed
  // project by its title.
  EXPECT_EQ(r.fixed, (std::vector<std::string>{"Disabled: a-1.0.jar", "Installed: Fabric API"}));
  EXPECT_TRUE(r.remaining.empty());
  EXPECT_TRUE(has("mods/a-1.0.jar.disabled"));
  EXPECT_TRUE(has("mods/fabric-api-0.100.0.jar"));
  // The install also writes to the content record, so the undo must bring back the record as well
  // as the jars.
  EXPECT_TRUE(content::load_tracked_content("inst").count("mods/fabric-api-0.100.0.jar"));
  EXPECT_TRUE(plan_repairs("inst").undoAvailable);
  // A jar the user drops in after the repair goes with the undo.
  put("mods/later.jar", test::fabric_meta_jar("later", "1"));

  repair_undo("inst");
  auto after = test::tree_contents(inst);
  // The undo leaves the empty backups folder behind, which did not exist before. It is taken out
  // of the snapshot by that one key, so anything still inside it would make the comparison below
  // fail.
  EXPECT_EQ(after.erase("repair-backups"), 1u);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(plan_repairs("inst").undoAvailable);
  EXPECT_EQ(test::error_text([] { repair_undo("inst"); }), "Nothing to undo");
}

// The backup that undoes a repair reaches the disk before the repair changes a mod, and the undo's
// copies reach it together before that backup goes.
TEST_F(Repair, TheBackupIsSyncedBeforeTheRepairAndTheUndoSyncsItsCopiesOnce) {
  // Enough jars to tell one sync per copy apart from one shared by the copies.
  constexpr int kJars = 12;
  for (int i = 0; i < kJars; ++i)
    put(fmt::format("mods/m{}.jar", i), test::fabric_meta_jar(fmt::format("m{}", i), "1"));
  put("mods/a-1.0.jar", test::fabric_meta_jar("a", "1.0"));
  put("mods/a-1.1.jar", test::fabric_meta_jar("a", "1.1"));
  const sfs::path mods = home.data_dir() / "instances" / "inst" / "minecraft" / "mods";
  {
    // The first path is a name the repair itself creates, and the second is the instance folder,
    // which holds both the mods and the backups. The block ends this spy before the undo gets its
    // own.
    const test::FsyncSpy spy(mods / "a-1.0.jar.disabled", home.data_dir() / "instances" / "inst");
    repair_apply("inst", {"disable:a-1.0.jar"});
    ASSERT_TRUE(has("mods/a-1.0.jar.disabled"));
    // Must hold before the next line, which takes the first name from the list.
    ASSERT_EQ(backup_names().size(), 1u);
    EXPECT_TRUE(spy.tree_synced(backups() / backup_names()[0]));
  }
  const test::FsyncSpy spy(mods / "m0.jar", mods);
  repair_undo("inst");
  EXPECT_TRUE(has("mods/a-1.0.jar"));
  for (int i = 0; i < kJars; ++i) EXPECT_TRUE(spy.synced(mods / fmt::format("m{}.jar", i), true)) << i;
  // The mods folder holds 14 jars at this point, the twelve here and two of a. One sync for each
  // would give at least 14, well over this limit.
  EXPECT_LT(spy.fsyncs(), std::size_t(kJars)) << "one sync per copy";
}

TEST_F(Repair, TwoAppliesInOneSecondKeepTwoBackupsAndUndoWalksBack) {
  put("mods/a-1.jar", test::fabric_meta_jar("a", "1"));
  put("mods/a-2.jar", test::fabric_meta_jar("a", "2"));
  put("mods/a-3.jar", test::fabric_meta_jar("a", "3"));
  // Reads the folder anew at each call, so the states before, between and after the repairs can be
  // compared.
  const auto mods = [&] { return test::tree_contents(game() / "mods"); };
  const auto start = mods();
  // The test clock stands still: both applies start in the same second.
  EXPECT_EQ(repair_apply("inst", {"disable:a-1.jar"}).fixed, std::vector<std::string>{"Disabled: a-1.jar"});
  const auto middle = mods();
  // `enable:` is not a known kind of action and gone.jar does not exist. Both are passed over
  // without an error, and the valid id beside them is still carried out and reported.
  EXPECT_EQ(repair_apply("inst", {"disable:a-2.jar", "enable:a-3.jar", "disable:gone.jar"}).fixed,
            std::vector<std::string>{"Disabled: a-2.jar"});
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 2u);
  // The second backup of the same second gets a suffix instead of replacing the first. A name
  // sorts before the same name with more after it, so the suffixed one counts as the later.
  EXPECT_EQ(names[1], names[0] + "-001");
  EXPECT_EQ(names[0].size(), 15u);  // %Y%m%d-%H%M%S
  EXPECT_EQ(latest_repair_backup("inst")->filename(), names[1]);

  // Each undo also uses up its backup. If the latest one stayed, the second undo would lead to
  // `middle` again instead of `start`.
  repair_undo("inst");
  EXPECT_EQ(mods(), middle);
  repair_undo("inst");
  EXPECT_EQ(mods(), start);
  use_language("cs");
  EXPECT_EQ(test::error_text([] { repair_undo("inst"); }), "Není co vrátit");

  // A backup from a later second sorts after both suffixed ones.
  clock.advance(std::chrono::seconds(1));
  // An apply with no ids still makes a backup.
  repair_apply("inst", {});
  repair_apply("inst", {});
  clock.advance(std::chrono::seconds(1));
  repair_apply("inst", {});
  const auto later = backup_names();
  // For example 120001, 120001-001 and 120002: the last digit of the time decides before the
  // suffix is reached, so a plain name from a later second is still the latest.
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(latest_repair_backup("inst")->filename(), later[2]);
  EXPECT_EQ(later[1], later[0] + "-001");
  EXPECT_EQ(later[2].size(), 15u);
}

// An undo ended while its backup was being removed (here after part of it went) has put everything
// back already: nothing of that backup is offered again, so no later undo restores a part of it as
// if it were whole, and what is left of it goes with the next undo.
TEST_F(Repair, AnUndoEndedWhileItsBackupGoesLeavesNoPartOfItToUndo) {
  put("mods/a-1.jar", test::fabric_meta_jar("a", "1"));
  put("mods/a-2.jar", test::fabric_meta_jar("a", "2"));
  put("mods/a-3.jar", test::fabric_meta_jar("a", "3"));
  const auto mods = [&] { return test::tree_contents(game() / "mods"); };
  const auto start = mods();
  repair_apply("inst", {"disable:a-1.jar"});
  const auto middle = mods();
  repair_apply("inst", {"disable:a-2.jar"});
  const auto names = backup_names();
  ASSERT_EQ(names.size(), 2u);

  // A type of its own, so the check below accepts this stop and not a real failure. It is not a
  // std::exception, so a handler for those does not catch it.
  struct Ended {};
  {
    // The step hands over the path of the backup being removed. Taking away its record and one jar
    // leaves a partial backup, and the throw then ends the undo at that point.
    const test::ScopedTestStep cut("discarding-backup", [](std::string_view removing) {
      sfs::remove(sfs::path(removing) / "content.json");
      sfs::remove(sfs::path(removing) / "mods" / "a-2.jar");
      throw Ended{};
    });
    // Without the seam nothing would stop the undo, and the expected exception would never come.
    if (!cut.held()) GTEST_SKIP() << "needs a build with the test seam";
    EXPECT_THROW(repair_undo("inst"), Ended);
  }
  // The mods are already back when the removal begins, so ending it there loses nothing of the
  // undo.
  EXPECT_EQ(mods(), middle);
  EXPECT_EQ(latest_repair_backup("inst")->filename(), names[0]);

  repair_undo("inst");
  EXPECT_EQ(mods(), start);
  // The list shows whatever is in the folder, so an empty one proves that the remains of the
  // cut-off backup went too.
  EXPECT_EQ(backup_names(), std::vector<std::string>{});
}

TEST_F(Repair, FixersRunOnceEachInTheirOrder) {
  // Hand-added mods: the fixers must give up, and the conflict stays.
  put("mods/a.jar", test::fabric_meta_jar("a", "1", R"(,"breaks":{"b":"*"})"));
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  put("logs/latest.log",
      "Mixin apply for mod a failed a.mixins.json:M from mod a -> net.minecraft.client.Foo\n");
  // The ids come with the crash first and the conflicts twice. A fixer run for each copy of its id
  // would add another label to the list checked below.
  const FixResult r = repair_apply("inst", {"repair-crash", "fix-conflicts", "fix-conflicts"});
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_EQ(r.remaining, (std::vector<Conflict>{{"a", "b", "breaks", "a 1 doesn't work with b 1"}}));
  // Once by itself and once at the end of the crash fixer; the entry is cleared after both.
  std::vector<std::string> labels;
  for (const auto& e : events.named("progress")) labels.push_back(e.payload["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Fixing mod compatibility", "Fixing mod compatibility", ""}));
}

TEST_F(Repair, AnOlderBackupWithoutARecordPrunesIt) {
  // A backup folder that kept only jars (and a stray file beside the folders).
  test::write_text(backups() / "20240101-120000" / "mods" / "a.jar", test::fabric_meta_jar("a", "1"));
  // This name sorts after the real backup's, so choosing the latest by name without checking that
  // it is a folder would pick it.
  test::write_text(backups() / "20991231-235959.txt", "not a backup");
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  // At this point a.jar has a record but no file, and b.jar has both. The undo swaps the jars, so
  // a's entry is kept and b's is dropped.
  content::save_tracked_content("inst", {{"mods/a.jar", tracked("AAAA")}, {"mods/b.jar", tracked("BBBB")}});
  EXPECT_EQ(latest_repair_backup("inst")->filename(), "20240101-120000");
  repair_undo("inst");
  EXPECT_TRUE(has("mods/a.jar"));
  EXPECT_FALSE(has("mods/b.jar"));
  const auto record = content::load_tracked_content("inst");
  EXPECT_EQ(record.size(), 1u);
  EXPECT_TRUE(record.count("mods/a.jar"));
  // With the real backup used up, the stray file alone still does not count as something to undo.
  EXPECT_FALSE(latest_repair_backup("inst"));
}

TEST_F(Repair, NamesFromThePageStayInsideTheModsFolder) {
  put("mods/a.jar", test::fabric_meta_jar("a", "1"));
  // This file and mods/sub/x.jar really exist, so they are left alone because of the names given
  // and not because nothing was found. The refused names cause no error; they are missing from
  // `fixed`.
  put("config/a.jar", "config");
  sfs::create_directories(game() / "mods" / "sub");
  put("mods/sub/x.jar", "x");
  const FixResult r = repair_apply(
      "inst", {"disable:../config/a.jar", "disable:sub/x.jar", "disable:..", "disable:", "disable:.hidden"});
  EXPECT_TRUE(r.fixed.empty());
  EXPECT_TRUE(has("config/a.jar"));
  EXPECT_TRUE(has("mods/sub/x.jar"));
  EXPECT_TRUE(has("mods/a.jar"));
}

TEST_F(Repair, RefusedWhileTheGameRunsOrStarts) {
  put("mods/a.jar", test::fabric_meta_jar("a", "1"));
  // Makes a backup without changing a mod. Without it the undo would fail with "Nothing to undo"
  // whatever the state of the game.
  repair_apply("inst", {});
  const auto before = test::tree_contents(home.data_dir() / "instances" / "inst");
  // Catches just the error type that carries a refusal; any other exception fails the test. The
  // marker text shows a call that went through.
  auto refusal = [](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const PlainError& e) {
      return e.text();
    }
    return std::string("<no refusal>");
  };
  const std::string refused =
      "The mods can't be changed while this instance's game is running or starting. Close it first.";
  const auto inst = [] { return std::vector<std::string>{"inst"}; };
  {
    ScopedServices running([&](Services& s) { s.instances.running_ids = inst; });
    EXPECT_EQ(refusal([] { repair_apply("inst", {"disable:a.jar"}); }), refused);
    EXPECT_EQ(refusal([] { repair_undo("inst"); }), refused);
  }
  {
    // An instance that is still starting is refused like a running one, and the reason follows the
    // language in use.
    ScopedServices launching([&](Services& s) { s.instances.launching_ids = inst; });
    use_language("cs");
    EXPECT_EQ(refusal([] { repair_undo("inst"); }),
              "Mody nejde měnit, dokud hra této instance běží nebo se spouští. Nejdřív ji zavři.");
  }
  // Nothing changed: no new backup, the jar enabled, the one backup still there to undo.
  EXPECT_EQ(test::tree_contents(home.data_dir() / "instances" / "inst"), before);
}

TEST_F(Repair, AFixWaitsForTheRepairOfTheSameInstance) {
  put("mods/a.jar", test::fabric_meta_jar("a", "1", R"(,"breaks":{"b":"*"})"));
  put("mods/b.jar", test::fabric_meta_jar("b", "1"));
  ScopedServices keep([](Services&) {});
  register_services();
  auto held = lock_instance_mods("inst");
  // Runs on its own thread while this one holds the lock for `inst`. If both instances shared one
  // lock, get() would never return.
  auto other = std::async(std::launch::async, [] { return lock_instance_mods("other").owns_lock(); });
  EXPECT_TRUE(other.get());  // another instance is not held up
  auto fix = std::async(std::launch::async, [] { return services().content.fix_mod_compat("inst"); });
  // This has to time out, which shows the fix is waiting. It must not be a fatal check: leaving
  // here would destroy `fix` before `held`, and the future's destructor would wait for a thread
  // that still needs the lock.
  EXPECT_EQ(fix.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Must come before fix.get(), or both threads would wait for each other.
  held.unlock();
  // One conflict left over shows that the fix really ran once it had the lock.
  EXPECT_EQ(fix.get().remaining.size(), 1u);
}

TEST_F(Repair, CommandsAnswerThePagesShapes) {
  CommandRegistry registry;
  register_commands(registry);
  put("mods/a-1.0.jar", test::fabric_meta_jar("a", "1.0"));
  put("mods/a-1.1.jar", test::fabric_meta_jar("a", "1.1"));
  // The answers are compared as text, so the names of the keys, their order and a null `crash` are
  // all part of what the page is promised.
  const std::string action =
      R"({"id":"disable:a-1.0.jar","group":"duplicate","title":"Disable older a 1.0",)"
      R"("detail":"a is installed twice; keeping 1.1 and disabling this older copy.","severity":"error","checked":true})";
  EXPECT_EQ(test::call_command(registry, "repair_plan", {{"instance", "inst"}}),
            R"({"actions":[)" + action + R"(],"crash":null,"undoAvailable":false,"supported":true})");
  EXPECT_EQ(
      test::call_command(registry, "repair_apply", {{"instance", "inst"}, {"ids", {"disable:a-1.0.jar"}}}),
      R"({"fixed":["Disabled: a-1.0.jar"],"remaining":[]})");
  // A disabled copy no longer counts as a duplicate, so the new plan is empty and just the undo is
  // on offer.
  EXPECT_EQ(test::call_command(registry, "repair_plan", {{"instance", "inst"}}),
            R"({"actions":[],"crash":null,"undoAvailable":true,"supported":true})");
  // A command without a result answers null, while a failed one answers with the text of its
  // error.
  EXPECT_EQ(test::call_command(registry, "repair_undo", {{"instance", "inst"}}), "null");
  EXPECT_EQ(test::call_command(registry, "repair_undo", {{"instance", "inst"}}), "Nothing to undo");
  EXPECT_EQ(test::call_command(registry, "repair_apply", {{"instance", "nope"}, {"ids", Json::array()}}),
            "Instance nope doesn't exist");
  // The backup must not be started before the instance is known to exist, or this folder would be
  // left behind.
  EXPECT_FALSE(sfs::exists(home.data_dir() / "instances" / "nope"));
  EXPECT_TRUE(test::call_command(registry, "repair_apply", {{"instance", "inst"}})
                  .starts_with("invalid args `ids` for command `repair_apply`"));
  // Every apply ends with the instance's progress entry cleared, also after an error.
  const auto progress = events.named("progress");
  // The last entry belongs to `nope`, so the call without `ids` that came after it was turned away
  // before it reported any progress.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().payload["task"], "nope");
  EXPECT_EQ(progress.back().payload["label"], "");
}

}  // namespace
}  // namespace cv::compat
