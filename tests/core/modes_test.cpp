/*
 * Checks the hidden command-line modes: which arguments select one, which parameters it receives,
 * and what is printed with which exit code. A test registers work for a mode and then starts it
 * through run(), which collects the exit code and both output streams. Work reports success by
 * returning a closing text and failure by throwing. Registrations are shared by the whole process,
 * so the fixture clears them around each test.
 */
#include "core/modes.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/error.hpp"

namespace cv {
namespace {

// An empty code means that no mode was selected, which differs from a mode that ended with 0.
struct Run {
  std::optional<int> code;
  std::string out, err;
};

Run run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Run r;
  r.code = run_hidden_mode(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

class HiddenModes : public ::testing::Test {
 protected:
  void SetUp() override { clear_hidden_modes_for_tests(); }
  void TearDown() override { clear_hidden_modes_for_tests(); }

  // Registers every mode with work that records its arguments and succeeds.
  void record_all() {
    // The work keeps a pointer to the fixture, which is why TearDown has to clear the
    // registrations before the fixture is gone.
    for (const auto& name : hidden_mode_names()) {
      register_hidden_mode(name, [this](const ModeArgs& a, std::ostream&) {
        seen_ = a;
        return std::string();
      });
    }
  }
  std::optional<ModeArgs> seen_;
};

TEST_F(HiddenModes, OnlyExactFirstArgumentSelectsAMode) {
  record_all();
  // Other case, a longer or shorter name, a missing dash prefix or a mode in second position must
  // not select anything, and must print nothing either.
  const std::vector<std::vector<std::string>> shell = {
      {}, {"--save-clip"}, {"--Compat"}, {"--compatx"}, {"--compa"}, {"x", "--compat"}, {"compat"}, {""},
  };
  for (const auto& args : shell) {
    auto r = run(args);
    EXPECT_FALSE(r.code.has_value()) << (args.empty() ? "<none>" : args[0]);
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_FALSE(seen_);
  ASSERT_EQ(hidden_mode_names().size(), 10u);
  // Three extra arguments are passed because --install refuses to run with fewer.
  for (const auto& name : hidden_mode_names()) EXPECT_EQ(run({name, "a", "b", "c"}).code, 0) << name;
}

TEST_F(HiddenModes, ArgumentsAndDefaults) {
  record_all();
  using P = std::vector<std::optional<std::string>>;
  const auto none = std::nullopt;
  struct Case {
    std::vector<std::string> args;
    P params;
  };
  // An absent parameter gets the default of its mode, or nullopt if there is none. An argument
  // that is given but empty is kept: --modpack-test with "" yields "" and not the default pack.
  // For --compat, --import and --optimize-undo the default of the first parameter is itself an
  // empty string.
  const std::vector<Case> cases = {
      {{"--selftest"}, {"1.21.4", "fabric", none}},
      {{"--selftest", "1.20.1"}, {"1.20.1", "fabric", none}},
      {{"--selftest", "1.20.1", "quilt", "pack"}, {"1.20.1", "quilt", "pack"}},
      {{"--modpack-test"}, {"fabulously-optimized", none, none}},
      {{"--modpack-test", ""}, {"", none, none}},
      {{"--compat"}, {"", none, none}},
      {{"--compat", "inst", "crash.log"}, {"inst", "crash.log", none}},
      {{"--import"}, {"", none, none}},
      {{"--optimize-undo"}, {"", none, none}},
      {{"--world-test", "a", "b", "c", "d", "e"}, {"a", "b", "c"}},  // later positions are ignored
  };
  for (const auto& c : cases) {
    // Clears the record of the previous case, so that a run which never reached the work cannot
    // pass on old values.
    seen_.reset();
    ASSERT_EQ(run(c.args).code, 0);
    ASSERT_TRUE(seen_);
    EXPECT_EQ(seen_->mode, c.args[0]);
    EXPECT_EQ(seen_->params, c.params) << c.args[0] << " with " << c.args.size() - 1 << " arguments";
  }
}

TEST_F(HiddenModes, FailureLinesStreamsAndExitCodes) {
  struct Case {
    std::string mode;
    std::string line;
    bool on_stderr;
    int code;
  };
  // Half of the modes report a failure on standard output and still exit with 0; the others use
  // standard error and exit with 1.
  const std::vector<Case> cases = {
      {"--compat", "error: ", false, 0},
      {"--import", "error: ", false, 0},
      {"--install", "error: ", false, 0},
      {"--social-test", "login failed: ", false, 0},
      {"--world-test", "error: ", false, 0},
      {"--selftest", "SELFTEST ERROR: ", true, 1},
      {"--modpack-test", "MODPACK TEST ERROR: ", true, 1},
      {"--optimize-plan", "OPTIMIZE PLAN ERROR: ", true, 1},
      {"--optimize-apply", "OPTIMIZE ERROR: ", true, 1},
      {"--optimize-undo", "OPTIMIZE ERROR: ", true, 1},
  };
  for (const auto& c : cases) {
    // The work writes a line before it throws. That line must stay on standard output, ahead of
    // the failure line where both go to the same stream.
    register_hidden_mode(c.mode, [](const ModeArgs&, std::ostream& out) -> std::string {
      out << "before: []\n";
      throw Error("A", Error("B", Error("C")));
    });
    // The three arguments let --install pass its own check, so that the error seen is the thrown
    // one.
    auto r = run({c.mode, "i", "s", "p"});
    EXPECT_EQ(r.code, c.code) << c.mode;
    const std::string failure = c.line + "A: B: C\n";
    EXPECT_EQ(r.out, c.on_stderr ? "before: []\n" : "before: []\n" + failure) << c.mode;
    EXPECT_EQ(r.err, c.on_stderr ? failure : "") << c.mode;
  }
  // A plain message is printed as it stands.
  register_hidden_mode("--optimize-undo", [](const ModeArgs&, std::ostream&) -> std::string {
    throw PlainError("Nothing to undo");
  });
  EXPECT_EQ(run({"--optimize-undo", "x"}).err, "OPTIMIZE ERROR: Nothing to undo\n");
}

TEST_F(HiddenModes, SuccessPrintsClosingText) {
  register_hidden_mode("--optimize-undo",
                       [](const ModeArgs&, std::ostream&) { return std::string("undone"); });
  // The work returns an empty text, yet "MODPACK TEST OK" follows its output: this mode has a
  // closing line of its own. For --optimize-undo the returned text is printed with a newline
  // added.
  register_hidden_mode("--modpack-test", [](const ModeArgs& a, std::ostream& out) {
    out << "install " << a.text(0) << ": 1s, 3 tracked files\n";
    return std::string();
  });
  auto undo = run({"--optimize-undo", "inst"});
  EXPECT_EQ(undo.code, 0);
  EXPECT_EQ(undo.out, "undone\n");
  auto pack = run({"--modpack-test"});
  EXPECT_EQ(pack.code, 0);
  EXPECT_EQ(pack.out, "install fabulously-optimized: 1s, 3 tracked files\nMODPACK TEST OK\n");
  EXPECT_EQ(pack.err, "");
}

TEST_F(HiddenModes, UnwiredModesSayWhatIsMissing) {
  // SetUp has cleared the registrations, so these modes have no work. The notice takes the usual
  // failure path, with the prefix, stream and exit code of each mode.
  auto self = run({"--selftest"});
  EXPECT_EQ(self.code, 1);
  EXPECT_EQ(self.out, "");
  EXPECT_EQ(self.err, "SELFTEST ERROR: the self-test is not part of this program\n");
  auto compat = run({"--compat", "inst"});
  EXPECT_EQ(compat.code, 0);
  EXPECT_EQ(compat.out, "error: the mod compatibility check is not part of this program\n");
  auto social = run({"--social-test"});
  EXPECT_EQ(social.out, "login failed: the social service is not part of this program\n");
}

TEST_F(HiddenModes, InstallNeedsAllThreeArguments) {
  bool called = false;
  register_hidden_mode("--install", [&](const ModeArgs&, std::ostream&) {
    called = true;
    return std::string();
  });
  // One case has no arguments and one lacks only the project id. Both are refused before the work
  // starts, so `called` stays false until the complete call below.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--install"}, {"--install", "inst", "modrinth"}}) {
    auto r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "error: --install needs an instance id, a content source and a project id\n");
  }
  EXPECT_FALSE(called);
  EXPECT_EQ(run({"--install", "inst", "modrinth", "sodium"}).code, 0);
  EXPECT_TRUE(called);
}

TEST_F(HiddenModes, OnlyTheTenNamesCanBeWired) {
  // A name outside the fixed list throws at registration, so a misspelt mode is noticed there
  // rather than never being selected.
  EXPECT_THROW(
      register_hidden_mode("--selftests", [](const ModeArgs&, std::ostream&) { return std::string(); }),
      std::logic_error);
}

}  // namespace
}  // namespace cv
