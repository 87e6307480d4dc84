/*
 * Checks how command arguments are read from JSON, how a bad one is reported, how commands are
 * looked up by name, and how a thrown exception becomes the answer of a command. The reading tests
 * build an Args from a command name and a JSON value, call its typed readers and compare the full
 * text of the ArgError they throw. The last tests throw an exception, call log_command_error while
 * it is being handled, and compare both the returned text and the log lines that the fixture
 * captured.
 */
#include "core/commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logger/log.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

// Turns the outcome of a read into a plain string, so that tables of cases can be compared with
// EXPECT_EQ. A read that succeeds gives "(read)", which equals none of the expected messages, so
// an error that fails to come shows up as a mismatch. Only ArgError is caught; another exception
// type leaves the helper.
template <class F>
std::string arg_error(F&& read) {
  try {
    read();
  } catch (const ArgError& e) {
    return e.text();
  }
  return "(read)";
}

TEST(Args, ReadsEachKind) {
  // The numbers sit on the edges of their types: 4294967295 is the largest u32,
  // 18446744073709551615 the largest u64 and -9223372036854775808 the smallest i64. The member
  // "extra" is read by nobody and must not disturb the others.
  Args a("cmd", parse_json(R"({"s":"x","u":4294967295,"big":18446744073709551615,"neg":-9223372036854775808,
      "b":true,"l":["a","b"],"n":2.5,"i":3,"v":{"k":[1]},"nul":null,"extra":0})"));
  EXPECT_EQ(a.text("s"), "x");
  EXPECT_EQ(a.u32("u"), 4294967295u);
  EXPECT_EQ(a.u64("big"), UINT64_MAX);
  EXPECT_EQ(a.i64("neg"), INT64_MIN);
  EXPECT_EQ(a.i64("i"), 3);
  // Values built in code hold positive integers as signed ones.
  Args built("cmd", Json{{"offset", 4096}, {"interval", 5}});
  EXPECT_EQ(built.u32("offset"), 4096u);
  EXPECT_EQ(built.u64("interval"), 5u);
  EXPECT_TRUE(a.boolean("b"));
  EXPECT_EQ(a.texts("l"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.opt_number("n"), 2.5);
  // A whole number is accepted where a floating one is asked for, and 3 comes back as 3.0.
  EXPECT_EQ(a.opt_number("i"), 3.0);
  EXPECT_EQ(a.value("v"), parse_json(R"({"k":[1]})"));
  // For value() a null that is present counts as a value; opt_value() reports the same member as
  // absent.
  EXPECT_EQ(a.value("nul"), Json(nullptr));
  // Optional kinds: a null and a missing member are both absent.
  EXPECT_EQ(a.opt_text("nul"), std::nullopt);
  EXPECT_EQ(a.opt_text("absent"), std::nullopt);
  EXPECT_EQ(a.opt_text("s"), "x");
  EXPECT_EQ(a.opt_number("nul"), std::nullopt);
  EXPECT_EQ(a.opt_value("nul"), std::nullopt);
  EXPECT_EQ(a.opt_value("absent"), std::nullopt);
  EXPECT_EQ(a.opt_value("b"), Json(true));
}

TEST(Args, ErrorTexts) {
  // The kind is checked before the range: 5.0 is refused as a floating point although it is whole,
  // while 4294967296, one more than a u32 holds, is an integer of the wrong value.
  // 9223372036854775808 is one past the largest i64 and still fits a u64.
  Json args = parse_json(
      R"({"offset":-1,"f":5.0,"big":4294967296,"s":"a\"b","n":null,"l":["a",1],"u":9223372036854775808,"o":{},"arr":[]})");
  Args a("clips_feed", args);
  struct Case {
    // The closures hold the Args by reference and run only in the loop below, so the Args has to
    // outlive the table.
    std::function<void()> read;
    std::string text;
  } cases[] = {
      {[&] { a.u32("offset"); },
       "invalid args `offset` for command `clips_feed`: invalid value: integer `-1`, expected u32"},
      {[&] { a.u32("f"); },
       "invalid args `f` for command `clips_feed`: invalid type: floating point `5.0`, expected u32"},
      {[&] { a.u32("big"); },
       "invalid args `big` for command `clips_feed`: invalid value: integer `4294967296`, expected u32"},
      {[&] { a.u64("offset"); },
       "invalid args `offset` for command `clips_feed`: invalid value: integer `-1`, expected u64"},
      {[&] { a.i64("u"); },
       "invalid args `u` for command `clips_feed`: invalid value: integer `9223372036854775808`, expected "
       "i64"},
      {[&] { a.text("offset"); },
       "invalid args `offset` for command `clips_feed`: invalid type: integer `-1`, expected a string"},
      {[&] { a.boolean("s"); },
       "invalid args `s` for command `clips_feed`: invalid type: string \"a\\\"b\", expected a boolean"},
      {[&] { a.text("n"); },
       "invalid args `n` for command `clips_feed`: invalid type: null, expected a string"},
      {[&] { a.texts("l"); },
       "invalid args `l` for command `clips_feed`: invalid type: integer `1`, expected a string"},
      {[&] { a.texts("o"); },
       "invalid args `o` for command `clips_feed`: invalid type: map, expected a sequence"},
      {[&] { a.text("arr"); },
       "invalid args `arr` for command `clips_feed`: invalid type: sequence, expected a string"},
      {[&] { a.opt_text("f"); },
       "invalid args `f` for command `clips_feed`: invalid type: floating point `5.0`, expected a string"},
      {[&] { a.opt_number("s"); },
       "invalid args `s` for command `clips_feed`: invalid type: string \"a\\\"b\", expected f64"},
      {[&] { a.text("hashtag"); },
       "invalid args `hashtag` for command `clips_feed`: command clips_feed missing required key hashtag"},
      {[&] { a.value("hashtag"); },
       "invalid args `hashtag` for command `clips_feed`: command clips_feed missing required key hashtag"},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_error(c.read), c.text);

  // Arguments that are no object behave like an object without members: the text speaks of a
  // missing key, not of a wrong type.
  Args not_object("kill_game", Json::array());
  EXPECT_EQ(arg_error([&] { not_object.text("id"); }),
            "invalid args `id` for command `kill_game`: command kill_game missing required key id");
  // With the third argument set, the wording blames the bytes payload instead of a missing key.
  // Even opt_text throws then, although for an object it answers a missing member with nullopt.
  Args raw("kill_game", Json(), true);
  EXPECT_EQ(
      arg_error([&] { raw.text("id"); }),
      "invalid args `id` for command `kill_game`: command kill_game expected a value for key id but the IPC "
      "call used a bytes payload");
  EXPECT_EQ(
      arg_error([&] { raw.opt_text("server"); }),
      "invalid args `server` for command `kill_game`: command kill_game expected a value for key server but "
      "the IPC call used a bytes payload");
}

TEST(Args, TextHoldingANulIsRefusedWhereverItIsRead) {
  // The length is given because a constructor taking only the pointer would stop at the NUL and
  // leave "x.mp4". The 18 bytes are 5 before the NUL, the NUL itself and 12 after it.
  const std::string nul("x.mp4\0/../../y.mp4", 18);
  // The string sits directly in an argument, in a list, two levels down in an object and as an
  // object key, so value() has to search nested values and keys too.
  Json args = {{"path", nul},         {"paths", {"a", nul}},  {"req", {{"inner", {1, nul}}}},
               {"keyed", {{nul, 1}}}, {"fine", {{"k", "v"}}}, {"n", 1}};
  Args a("clips_delete", args);
  // The message quotes the offending string with its NUL written as \0, but names the top-level
  // argument: for "req" that is `req`, not `inner`.
  const std::string why = ": invalid value: string \"x.mp4\\0/../../y.mp4\", expected text without NUL";
  struct Case {
    const char* key;
    std::function<void()> read;
  } cases[] = {
      {"path", [&] { a.text("path"); }},    {"path", [&] { a.opt_text("path"); }},
      {"paths", [&] { a.texts("paths"); }}, {"req", [&] { a.value("req"); }},
      {"req", [&] { a.opt_value("req"); }}, {"keyed", [&] { a.value("keyed"); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(arg_error(c.read), fmt::format("invalid args `{}` for command `clips_delete`{}", c.key, why));
  // The refusal belongs to the argument being read. Its neighbours in the same object stay
  // readable.
  EXPECT_EQ(a.value("fine"), parse_json(R"({"k":"v"})"));
  EXPECT_EQ(a.u32("n"), 1u);
}

TEST(Args, TypeMismatchWording) {
  EXPECT_EQ(json_type_mismatch(Json(true), "a string"), "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(json_type_mismatch(Json(7), "a string"), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(json_type_mismatch(Json::array(), "struct Settings"),
            "invalid type: sequence, expected struct Settings");
  // A large float is written with its exponent sign, and a newline inside a string is escaped, so
  // the message stays on one line.
  EXPECT_EQ(json_type_mismatch(Json(1e21), "u32"), "invalid type: floating point `1e+21`, expected u32");
  EXPECT_EQ(json_type_mismatch(Json("l\n"), "u32"), "invalid type: string \"l\\n\", expected u32");
}

TEST(Registry, FindsExactNamesOnly) {
  CommandRegistry r;
  r.add("get_settings", RunsOn::Main, [](const Args&, const CommandContext&) { return OrderedJson(1); });
  r.add("check_update_manual", RunsOn::Task,
        [](const Args&, const CommandContext&) { return OrderedJson(); });
  // A second registration under a taken name throws and leaves the first in place: the lookups
  // below still find the body that returns 1.
  EXPECT_THROW(r.add("get_settings", RunsOn::Main, nullptr), std::logic_error);
  ASSERT_NE(r.find("get_settings"), nullptr);
  EXPECT_EQ(r.find("get_settings")->runs_on, RunsOn::Main);
  EXPECT_EQ(r.find("get_settings")->body(Args("get_settings", Json::object()), {}), OrderedJson(1));
  // Lookup neither folds case nor trims spaces, and a miss is a null pointer rather than an
  // exception.
  for (const char* miss : {"Get_settings", "get_settings ", "", "plugin:dialog|open"})
    EXPECT_EQ(r.find(miss), nullptr);
  // The names come back sorted; get_settings was registered first but is listed second.
  EXPECT_EQ(r.names(), (std::vector<std::string>{"check_update_manual", "get_settings"}));
}

// Collects log lines in memory and keeps the log file away from the user's own through LogHome.
// The capture holds `this`, so TearDown removes it before lines_ is destroyed.
class CommandErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::set_capture([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override { log::set_capture(nullptr); }
  cv::test::LogHome log_home_;
  std::vector<std::string> lines_;
};

TEST_F(CommandErrorTest, ChainIsAnsweredAndLoggedOnce) {
  std::string text;
  try {
    // Three links, the middle one with a colon of its own, show that the links are joined with ":
    // " and that a colon inside a link changes nothing.
    throw Error("A", Error("B: with colon", Error("C")));
  } catch (...) {
    // Without an argument the function works on the exception being handled, so the call must stay
    // inside the catch block.
    text = log_command_error();
  }
  EXPECT_EQ(text, "A: B: with colon: C");
  ASSERT_EQ(lines_.size(), 1u);
  // The first 13 characters of the line are left out of the comparison; the level, the target and
  // the whole chain are fixed.
  EXPECT_EQ(lines_[0].substr(13), " ERROR corvane_client_lib] A: B: with colon: C");

  // The overload that takes an Error needs no active exception, and it logs too, which brings the
  // count to two.
  EXPECT_EQ(log_command_error(Error("one link")), "one link");
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1].substr(lines_[1].size() - 10), "] one link");
}

TEST_F(CommandErrorTest, PlainAndArgumentErrorsAreNotLogged) {
  std::string plain, arg;
  try {
    // A PlainError and an ArgError are answered word for word but leave no log line, unlike the
    // Error chains above.
    throw PlainError("This instance is already running");
  } catch (...) {
    plain = log_command_error();
  }
  try {
    Args("kill_game", Json::object()).text("id");
  } catch (...) {
    arg = log_command_error();
  }
  EXPECT_EQ(plain, "This instance is already running");
  EXPECT_EQ(arg, "invalid args `id` for command `kill_game`: command kill_game missing required key id");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(CommandErrorTest, OtherExceptionsBecomeChainedErrors) {
  std::string text;
  try {
    // A standard exception takes the same way as an Error with a single link: its what() is the
    // answer, and one line is logged.
    throw std::runtime_error("boom");
  } catch (...) {
    text = log_command_error();
  }
  EXPECT_EQ(text, "boom");
  EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
}  // namespace cv
