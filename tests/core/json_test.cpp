/*
 * Checks the JSON layer from text to value and back to disk. The first tests cover parsing: error
 * texts with their place, the nesting limit, repeated keys and the kinds and ranges of numbers.
 * The next compare the pretty and compact writers byte for byte and convert between the sorted
 * Json and the insertion-ordered OrderedJson. The file tests then run write_json and read_json in
 * temporary folders, including permissions, damaged files and system errors.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "core/raw_json.hpp"
#include "logger/log.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace cv {
namespace {

using cv::test::read_text;
using cv::test::TempDir;
using cv::test::write_text;

// Gives the text of the parse error, or "(parsed)" when there was none, so that a text accepted by
// mistake fails the comparison.
std::string parse_error(std::string_view text, const ParseOptions& o = {}) {
  try {
    parse_json(text, o);
  } catch (const Error& e) {
    return e.text();
  }
  return "(parsed)";
}

// Arrays inside each other: nested(2) is "[[]]".
std::string nested(int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); }

TEST(Json, ParseErrorsEndWithLineAndColumn) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1\n\"b\":2}", "expected `,` or `}` at line 2 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(Json, NestingLimitIs128) {
  // 127 open levels are accepted. The 128th bracket is refused as it opens, which is why the error
  // stands at column 128.
  EXPECT_NO_THROW(parse_json(nested(127)));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_NO_THROW(parse_ordered_json(nested(127)));
  EXPECT_THROW(parse_ordered_json(nested(128)), Error);
  // Objects count the same as arrays.
  std::string objects;
  // The 127 objects alone fit, with a plain 1 in the innermost. Putting "[]" there opens level
  // 128, so both kinds share one counter.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_NO_THROW(parse_json(objects + "1" + std::string(127, '}')));
  EXPECT_THROW(parse_json(objects + "[]" + std::string(127, '}')), Error);
}

TEST(Json, RepeatedKeys) {
  // The last value wins. In the ordered form the key also keeps its first place, so "b" still
  // comes before "a" but holds 3.
  EXPECT_EQ(parse_json(R"({"x":1,"y":0,"x":2})"), Json({{"x", 2}, {"y", 0}}));
  auto ordered = parse_ordered_json(R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(ordered.dump(), R"({"b":3,"a":2})");

  ParseOptions strict;
  strict.duplicate_is_error = true;
  EXPECT_EQ(parse_error("{\"x\":1,\n\"x\":2}", strict), "duplicate field `x` at line 2 column 3");

  ParseOptions outer_only;
  // Depth 1 is the outermost object. The repeated "k" lies at depth 2 and is let through, while
  // the repeated "m" is refused.
  outer_only.duplicate_error_if = [](int depth, std::string_view) { return depth == 1; };
  EXPECT_NO_THROW(parse_json(R"({"m":{"k":1,"k":2}})", outer_only));
  EXPECT_THROW(parse_json(R"({"m":{},"m":{}})", outer_only), Error);
}

// Repetitions that are no error are told with their places, so that a reader of one part of the
// value can still refuse them; those inside a member a later one replaced are gone with it.
TEST(Json, RepeatedKeysAreToldWithTheirPlace) {
  RepeatedKeys repeated;
  ParseOptions told;
  told.repeated = &repeated;
  const Json v = parse_json(R"({"a":{"l":[{"k":1},{"k":2,"k":3}]},"b":{"x":1,"x":2},)"
                            R"("c":{"y":{"z":1,"z":2}},"c":{"y":0},"":{"":1,"":2},)"
                            R"("d":[{"e":{"f":{"g":1,"g":2},"f":3}},{"h":{"i":1,"i":2}}]})",
                            told);
  EXPECT_EQ(v["a"]["l"][1]["k"], 3);
  EXPECT_EQ(v["c"], Json({{"y", 0}}));
  // The path leads to the object that holds the repeated key, with list positions written as text.
  // The depth is one more than the length of the path: for {"a", "l", "1"} the outermost object,
  // "a", the list and its second element make 4. The entries stand in the order the text brings
  // them.
  const struct {
    std::vector<std::string> path;
    std::string key;
    int depth;
  } want[] = {
      {{"a", "l", "1"}, "k", 4},
      {{"b"}, "x", 2},
      {{}, "c", 1},  // "c" itself; its first value's "z" went with it
      {{""}, "", 2},
      {{"d", "0", "e"}, "f", 4},  // the "g" inside the replaced "f" went with it
      {{"d", "1", "h"}, "i", 4},
  };
  ASSERT_EQ(repeated.repeats.size(), std::size(want));
  for (size_t k = 0; k < std::size(want); ++k) {
    const auto& r = repeated.repeats[k];
    // A repeat stores only an index into places; path() rebuilds the full way from there.
    EXPECT_EQ(repeated.path(r.place), want[k].path) << k;
    EXPECT_EQ(r.key, want[k].key) << k;
    EXPECT_EQ(repeated.places[r.place].depth, want[k].depth) << k;
  }

  // One member's part, with that member's value as the outermost.
  RepeatedKeys d = RepeatedKeys(repeated).below("d");
  ASSERT_EQ(d.repeats.size(), 2u);
  EXPECT_EQ(d.path(d.repeats[0].place), (std::vector<std::string>{"0", "e"}));
  EXPECT_EQ(d.places[d.repeats[0].place].depth, 3);
  EXPECT_EQ(d.path(d.repeats[1].place), (std::vector<std::string>{"1", "h"}));
  // The key "x" occurs only inside "b". The name is looked for among the members of the outermost
  // value, so nothing is found.
  EXPECT_TRUE(RepeatedKeys(repeated).below("x").repeats.empty());

  // An error rule still decides first; each reading tells its own repeats only.
  told.duplicate_error_if = [](int depth, std::string_view) { return depth == 2; };
  EXPECT_THROW(parse_json(R"({"a":{"k":1,"k":2}})", told), Error);
  EXPECT_NO_THROW(parse_json(R"({"a":1,"a":2})", told));
  // Only the repeat from the last text is left; the six from the first reading are gone, although
  // the same report object was passed again.
  ASSERT_EQ(repeated.repeats.size(), 1u);
  EXPECT_EQ(repeated.repeats[0].key, "a");
}

// However many keys repeat below it, each object on their way is kept once with its step: the
// report grows with the text, never with the repeats times their ancestors' keys.
TEST(Json, RepeatedKeysKeepEachAncestorOnce) {
  const std::string long_key(100'000, 'k');
  std::string text = "{\"" + long_key + "\":[{";
  // With the last one added below there are 2001 members named "r", and each after the first is a
  // repeat, which makes 2000.
  for (int i = 0; i < 2000; ++i) text += "\"r\":1,";
  text += "\"r\":2}]}";
  RepeatedKeys repeated;
  ParseOptions told;
  told.repeated = &repeated;
  const Json v = parse_json(text, told);
  EXPECT_EQ(v[long_key][0]["r"], 2);
  ASSERT_EQ(repeated.repeats.size(), 2000u);
  size_t steps = 0;
  for (const auto& place : repeated.places) steps += place.step.size();
  EXPECT_EQ(repeated.places.size(), 3u);  // the outermost value, the array and the object in it
  // The outermost value has an empty step, the array carries the long key and the object in it
  // carries "0": 100000 characters plus one.
  EXPECT_EQ(steps, long_key.size() + 1);
  // All repeats lie in the same object, so they share one place instead of each holding a copy of
  // the long key.
  for (const auto& r : repeated.repeats) EXPECT_EQ(r.place, repeated.repeats[0].place);
  EXPECT_EQ(repeated.path(repeated.repeats[0].place), (std::vector<std::string>{long_key, "0"}));
}

TEST(Json, NumbersKeepTheirKind) {
  // The kind follows the spelling: 2048.0 and 1e3 are floats although they are whole.
  // 18446744073709551616 is one more than a u64 can hold and becomes a float instead of wrapping
  // or failing.
  auto v = parse_json(
      R"([0, 18446744073709551615, -1, -9223372036854775808, 2048.0, 1e3, 18446744073709551616, 1e-400])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
  EXPECT_EQ(v[3].get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(v[6].is_number_float());  // beyond 64 bits
  EXPECT_EQ(v[7].get<double>(), 0.0);
  // The two surrogate escapes join into one character of four UTF-8 bytes, and the escaped slash
  // becomes a plain one.
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00\/")").get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80/");
}

// Out of range means too large; a value too small to hold reads as 0, however its digits are spelt.
TEST(Json, UnderflowReadsAsZeroOverflowFails) {
  // After 324 zeros the digit 1 is worth 1e-325. The exponent 1e1 lifts it to 1e-324, still less
  // than half of the smallest double, about 4.9e-324, so it rounds to 0.
  const std::string zeros(324, '0');
  for (const std::string& text : std::vector<std::string>{
           "0." + zeros + "1e1", "-0." + zeros + "1e1", "0." + zeros + "1", "1e-400", "0.00" + zeros + "1e+2",
           "0." + std::string(150000, '0') + "1e149000", "0.00000000000000000000e99999", "100e-330"}) {
    Json v;
    ASSERT_NO_THROW(v = parse_json(text)) << text.substr(0, 40);
    // -0.0 equals 0.0 in this comparison, so the sign of the negative case is not checked.
    EXPECT_EQ(v.get<double>(), 0.0) << text.substr(0, 40);
  }
  // The zeros and the exponent have to be weighed together: 150000 zeros before the 1 give
  // 1e-150001, and e151000 turns that into 1e999, too large for a double. Likewise 0.1e310 is
  // 1e309, above the limit of about 1.8e308.
  for (const std::string& text :
       std::vector<std::string>{"1e400", "-1e400", "1" + std::string(400, '0'), "0.1e310",
                                "0." + std::string(150000, '0') + "1e151000", "1e99999999999999999999999"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << text.substr(0, 40);
    } catch (const Error& e) {
      // The first 19 characters are exactly the message without its place.
      EXPECT_EQ(e.text().substr(0, 19), "number out of range") << text.substr(0, 40);
    }
  }
  // The counterpart to the failures above: 1e-325 times 1e300 is 1e-25, an ordinary value that
  // must be neither flushed to 0 nor refused.
  EXPECT_EQ(parse_json("0." + zeros + "1e300").get<double>(), 1e-25);
}

TEST(Json, PrettyTextByteForByte) {
  // Json keeps its keys in byte order, so "B" comes before "a" and both before the two-byte
  // letter. Empty containers stay on one line, 5.0 keeps its fraction, and a byte that is not
  // UTF-8 is replaced by U+FFFD, written as ef bf bd.
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json(nullptr), "null"},
      {Json{{"name", "x"}, {"id", "a"}}, "{\n  \"id\": \"a\",\n  \"name\": \"x\"\n}"},
      {Json{{"a", Json::array()}, {"b", Json::object()}, {"c", {1, 2}}},
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    2\n  ]\n}"},
      {Json{{"q", "\"\\\n\x01\xc5\xa1"}}, "{\n  \"q\": \"\\\"\\\\\\n\\u0001\xc5\xa1\"\n}"},
      {Json{{"f", 5.0}, {"g", 0.1}, {"h", -2}}, "{\n  \"f\": 5.0,\n  \"g\": 0.1,\n  \"h\": -2\n}"},
      {Json("bad\xff"), "\"bad\xef\xbf\xbd\""},
      {Json{{"B", 1}, {"a", 2}, {"\xc3\xa9", 3}}, "{\n  \"B\": 1,\n  \"a\": 2,\n  \"\xc3\xa9\": 3\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_pretty(c.value), c.text);
  EXPECT_EQ(dump_compact(Json{{"b", 1}, {"a", nullptr}}), R"({"a":null,"b":1})");
}

// The compact writer is written for speed; the library's own serializer is its reference.
TEST(Json, CompactTextIsTheLibrarysForm) {
  OrderedJson nested = OrderedJson::object();
  nested["z"] = OrderedJson::array({1, -2, 3.5, 1e21, -0.0, true, nullptr});
  nested["a"] = OrderedJson{{"inner", OrderedJson::object()}, {"list", OrderedJson::array()}};
  nested["\x7f\x1f\b\f\n\r\t\"\\/"] = "\x01\x7f\xc5\xa1\xf0\x9f\x98\x80 end";
  // Three kinds of broken UTF-8: a byte that can never occur, a sequence cut off after two of its
  // three bytes, and an encoded surrogate. Both writers must replace them in the same way.
  nested["bad \xff"] = "half \xe2\x82 and lone \xed\xa0\x80 surrogate";
  nested["big"] = std::numeric_limits<uint64_t>::max();
  nested["small"] = std::numeric_limits<int64_t>::min();
  for (const OrderedJson& v : {nested, OrderedJson("plain"), OrderedJson(nullptr), OrderedJson(0.1)}) {
    // The arguments ask the library for no indentation, for non-ASCII characters left as they are,
    // and for invalid bytes to be replaced; by default dump() throws on those.
    EXPECT_EQ(dump_compact(v), v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    const Json sorted = to_sorted(v);
    EXPECT_EQ(dump_compact(sorted), sorted.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

TEST(Json, PreWrittenTextIsCopiedAsItStandsWhereverItSits) {
  const std::string list = R"([{"id":"a","name":"\u0001 š"},2])";
  OrderedJson wrapped = OrderedJson::object();
  // The finished text is carried inside an ordinary value, so it can be a member or a list
  // element. Writing it as a string would add quotes and escape its content.
  wrapped["first"] = raw_json(list);
  wrapped["rest"] = OrderedJson::array({raw_json("null"), raw_json("{}"), 3});
  EXPECT_EQ(dump_compact(raw_json(list)), list);
  EXPECT_EQ(dump_compact(wrapped), R"({"first":)" + list + R"(,"rest":[null,{},3]})");
  // Bytes that were not marked as text keep the library's form.
  const OrderedJson bytes = OrderedJson::binary({1, 2}, 7);
  EXPECT_EQ(dump_compact(bytes), bytes.dump());
}

TEST(Json, OrderConversionsAreRecursive) {
  OrderedJson o = OrderedJson::object();
  o["z"] = 1;
  o["a"] = OrderedJson::array({OrderedJson{{"y", 1}, {"b", 2}}});
  Json sorted = to_sorted(o);
  EXPECT_EQ(dump_compact(sorted), R"({"a":[{"b":2,"y":1}],"z":1})");
  // Sorting cannot be undone: the way back gives an ordered value that still has "a" before "z",
  // because the original order is not kept anywhere.
  EXPECT_EQ(dump_compact(to_ordered(sorted)), R"({"a":[{"b":2,"y":1}],"z":1})");
}

TEST(JsonFiles, WriteThenReadRoundTrips) {
  TempDir dir;
  // Neither of the two folders exists yet; write_json has to create them.
  auto path = dir / "deep/er/instance.json";
  Json value = {
      {"name", "Survival"}, {"id", "survival"}, {"ramMb", 4096}, {"tags", {"a", "b"}}, {"x", nullptr}};
  write_json(path, value);
  // These 22 characters are the opening brace and the whole "id" line. It comes first because Json
  // sorts its keys, although "name" was given first. The next check shows that no newline follows
  // the closing brace.
  EXPECT_EQ(read_text(path).substr(0, 22), "{\n  \"id\": \"survival\",\n");
  EXPECT_EQ(read_text(path).back(), '}');
  EXPECT_EQ(read_json(path), value);
}

TEST(JsonFiles, PrivateModeForSecrets) {
  TempDir dir;
  write_json(dir / "accounts.json", Json::object(), 0600);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "accounts.json").c_str(), &st), 0);
  // The mask drops the file type from st_mode and leaves the permission bits: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(JsonFiles, ReadErrors) {
  TempDir dir;
  auto err = [](const std::filesystem::path& p) {
    try {
      read_json(p);
    } catch (const Error& e) {
      return e.text();
    }
    return std::string("(read)");
  };
  // A file that cannot be read is reported with its path, while a parse error gives only the place
  // in the text.
  EXPECT_EQ(err(dir / "missing.json"),
            "read " + (dir / "missing.json").string() + ": No such file or directory (os error 2)");
  write_text(dir / "empty.json", "");
  EXPECT_EQ(err(dir / "empty.json"), "EOF while parsing a value at line 1 column 0");
  write_text(dir / "trailing.json", "{\"a\":1}\n \n{}");
  EXPECT_EQ(err(dir / "trailing.json"), "trailing characters at line 3 column 1");
  write_text(dir / "bom.json", "\xef\xbb\xbf{}");
  EXPECT_EQ(err(dir / "bom.json"), "expected value at line 1 column 1");
  // A lone e9 byte is not valid UTF-8. This is refused as a read error, with the path, and not as
  // a parse error with line and column.
  write_text(dir / "latin1.json", "\"caf\xe9\"");
  EXPECT_EQ(err(dir / "latin1.json"),
            "read " + (dir / "latin1.json").string() + ": stream did not contain valid UTF-8");
  write_text(dir / "ws.json", " \t\r\n[1] \r\n");
  EXPECT_EQ(read_json(dir / "ws.json"), Json({1}));
}

TEST(JsonFiles, UnparsableTargetIsSetAsideBeforeTheWrite) {
  cv::test::LogHome log_home;
  TempDir dir;
  std::vector<std::string> lines;
  // The capture refers to the local list, so it is removed before the checks, where a failing
  // ASSERT would leave the test early.
  log::set_capture([&](const std::string& l) { lines.push_back(l); });
  auto path = dir / "content.json";
  // The text breaks off inside `true`, so the first write keeps it under the added ending .corrupt
  // and logs one warning. The second write finds valid JSON and adds neither a copy nor a warning.
  write_text(path, "{\"a\": tru");
  write_json(path, Json{{"a", true}});
  write_json(path, Json{{"a", false}});  // a parsable file is simply replaced
  log::set_capture(nullptr);
  EXPECT_EQ(read_text(dir / "content.json.corrupt"), "{\"a\": tru");
  EXPECT_EQ(read_json(path), Json({{"a", false}}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN "), std::string::npos);
}

TEST(JsonFiles, WriteFailureIsTheOsErrorWithoutContext) {
  TempDir dir;
  write_text(dir / "f", "");
  try {
    // "f" is a file, so nothing can be created below it, and the system answers with error 20.
    write_json(dir / "f/x.json", Json::object());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "Not a directory (os error 20)");
  }
}

}  // namespace
}  // namespace cv
