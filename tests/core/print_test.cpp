/*
 * Pins the exact text that the print helpers give for strings, lists, conflicts, errors, JSON and
 * durations, by comparing whole strings. The quoted form comes first because the list, pair and
 * conflict forms show the same escapes inside their elements. Many expected values are raw
 * literals, in which a backslash is a real character of the output.
 */
#include "core/print.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace cv::print {
namespace {

TEST(PrintForms, QuotedEscapes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"say \"hi\" \\ ok", R"("say \"hi\" \\ ok")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"no\u00a0break", R"("no\u{a0}break")"},                      // a separator other than the space
      {"zero\u200bwidth\u2028", R"("zero\u{200b}width\u{2028}")"},  // format and line separator
      {"\ue000", R"("\u{e000}")"},                                  // private use
      {"héllo 日本 🙂", "\"héllo 日本 🙂\""},
      {"bad\xff", "\"bad\uFFFD\""},  // invalid UTF-8 shows as the replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(print::quoted(c.in), c.out) << c.in;
}

TEST(PrintForms, Lists) {
  EXPECT_EQ(list({}), "[]");
  EXPECT_EQ(list({"a.jar", "b \"x\".jar"}), R"(["a.jar", "b \"x\".jar"])");
  EXPECT_EQ(pair_list({}), "[]");
  EXPECT_EQ(pair_list({{"sodium", "https://x/y"}, {"a", ""}}), R"([("sodium", "https://x/y"), ("a", "")])");
}

TEST(PrintForms, ConflictList) {
  EXPECT_EQ(conflict_list({}), "[]");
  // Unlike the one-line lists above, this form ends each field and each element with a comma, the
  // last one too.
  EXPECT_EQ(
      conflict_list({{"sodium", "optifine", "breaks", "Sodium \"breaks\" OptiFine"}, {"a", "b", "c", "d"}}),
      "[\n"
      "    Conflict {\n"
      "        declarer: \"sodium\",\n"
      "        target: \"optifine\",\n"
      "        kind: \"breaks\",\n"
      "        text: \"Sodium \\\"breaks\\\" OptiFine\",\n"
      "    },\n"
      "    Conflict {\n"
      "        declarer: \"a\",\n"
      "        target: \"b\",\n"
      "        kind: \"c\",\n"
      "        text: \"d\",\n"
      "    },\n"
      "]");
  // Own is local to this test, so conflict_list_of has to work for an element type it cannot know
  // beforehand.
  struct Own {
    std::string declarer, target, kind, text;
  };
  EXPECT_EQ(conflict_list_of(std::vector<Own>{}), "[]");
}

TEST(PrintForms, ErrorForms) {
  const Error one("only");
  const Error two("read x", Error("No such file or directory (os error 2)"));
  const Error three("A", Error("B: with colon", Error("C")));
  EXPECT_EQ(chain(three), "A: B: with colon: C");
  EXPECT_EQ(report(one), "only");
  EXPECT_EQ(report(two), "read x\n\nCaused by:\n    No such file or directory (os error 2)");
  // Causes are numbered from 0 only when there are several; the single cause of `two` stands
  // without a number.
  EXPECT_EQ(report(three), "A\n\nCaused by:\n    0: B: with colon\n    1: C");
  // The JSON text is quoted a second time, hence the escaped inner quotes, and its keys come out
  // sorted.
  EXPECT_EQ(result(Json::parse(R"({"name":"Steve","id":1})")), R"(Ok("{\"id\":1,\"name\":\"Steve\"}"))");
  EXPECT_EQ(result(two), "Err(read x\n\nCaused by:\n    No such file or directory (os error 2))");
}

TEST(PrintForms, JsonForms) {
  EXPECT_EQ(json_text(std::optional<Json>()), "null");
  EXPECT_EQ(json_text(std::optional<Json>(Json("Steve"))), "\"Steve\"");
  EXPECT_EQ(json_text(std::optional<Json>(Json::parse(R"({"b":[1, 2],"a":null})"))),
            R"({"a":null,"b":[1,2]})");
  // OrderedJson keeps the order of insertion; sorted keys would put "changes" before "tier".
  OrderedJson plan = OrderedJson::object();
  plan["tier"] = "high";
  plan["changes"] = OrderedJson::array();
  plan["hardware"] = OrderedJson::object();
  EXPECT_EQ(pretty_json(plan), "{\n  \"tier\": \"high\",\n  \"changes\": [],\n  \"hardware\": {}\n}");
}

TEST(PrintForms, Durations) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string out;
  };
  // The largest unit that gives at least 1 is chosen and trailing zeros go: 850250us is 850.25ms.
  // A negative duration shows as 0ns.
  const std::vector<Case> cases = {
      {12500ms, "12.5s"},
      {41302ms, "41.302s"},
      {2s, "2s"},
      {850250us, "850.25ms"},
      {40us, "40\u00b5s"},
      {7ns, "7ns"},
      {0ns, "0ns"},
      {1000000001ns, "1.000000001s"},
      {999ns, "999ns"},
      {1ms, "1ms"},
      {1500ns, "1.5\u00b5s"},
      {-5ns, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration(c.d), c.out) << c.d.count();
}

}  // namespace
}  // namespace cv::print
