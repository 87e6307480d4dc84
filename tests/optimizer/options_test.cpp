// options.txt read and written back line for line, the option changes among change ids, and the
// tests and texts the plan judges option values by.
#include "optimizer/options.hpp"

#include <gtest/gtest.h>

#include "content/fixture.hpp"

namespace cv::optimizer {
namespace {

// Checks the round trip between options.txt and an OptionList, then the helpers that work on
// single values: picking key and value out of change ids, judging raw strings, and turning them
// into display text. The file tests write exact bytes below the fixture's data folder, read them
// into ordered pairs and write those back, so both directions are compared. The value tests need
// no file and pass strings straight in.
class Options : public test::ContentTest {};

TEST_F(Options, ReadsEveryLineAndWritesItBackInOrder) {
  const auto file = home.data_dir() / "options.txt";
  // The four lines cover a CRLF ending, a key without a colon, an empty line, and a value with a
  // colon of its own; the split is at the first colon, so c:x:y gives "c" and "x:y".
  test::write_text(file, "a:1\r\nb\n\nc:x:y");
  const OptionList read = read_options_txt(file);
  EXPECT_EQ(read, (OptionList{{"a", "1"}, {"b", ""}, {"", ""}, {"c", "x:y"}}));
  // Writing ends each line with a plain newline, so the carriage return is gone and the last line
  // gains an ending. A pair with an empty value is written as the bare key.
  EXPECT_EQ(write_options_txt(read), "a:1\nb\n\nc:x:y\n");

  // Unknown keys, duplicates and a lone carriage return inside a line stay as they were.
  test::write_text(file, "zeta:9\nversion:3700\nzeta:1\nlastServer:\nmod\rkey:v\n");
  const OptionList again = read_options_txt(file);
  EXPECT_EQ(
      again,
      (OptionList{{"zeta", "9"}, {"version", "3700"}, {"zeta", "1"}, {"lastServer", ""}, {"mod\rkey", "v"}}));
  EXPECT_EQ(write_options_txt(again), "zeta:9\nversion:3700\nzeta:1\nlastServer\nmod\rkey:v\n");
}

TEST_F(Options, WritingWhatWasReadChangesNothing) {
  const auto file = home.data_dir() / "options.txt";
  // Carriage returns at the end of a line are stripped however many there are, while those before
  // the colon or inside the value belong to the data.
  const struct {
    std::string text;
    OptionList read;
  } cases[] = {
      {"a:b\r", {{"a", "b"}}},
      {"a:b\r\r\nc:d", {{"a", "b"}, {"c", "d"}}},
      {"a:b\r\r", {{"a", "b"}}},
      {"k\r\n\r\n", {{"k", ""}, {"", ""}}},
      {"\r", {{"", ""}}},
      {"k\r:\r\n", {{"k\r", ""}}},
      {"a:\rb\r\n", {{"a", "\rb"}}},
      {"a\r\rb:c\n", {{"a\r\rb", "c"}}},
  };
  for (const auto& c : cases) {
    test::write_text(file, c.text);
    const OptionList first = read_options_txt(file);
    EXPECT_EQ(first, c.read) << c.text;
    // The key "k\r" with an empty value shows why this second read matters: written bare, its
    // carriage return would count as part of the line ending and the key would come back as "k".
    test::write_text(file, write_options_txt(first));
    EXPECT_EQ(read_options_txt(file), first) << c.text;
  }
}

TEST_F(Options, MissingEmptyOrNonUtf8FilesReadAsNothing) {
  const auto file = home.data_dir() / "options.txt";
  EXPECT_TRUE(read_options_txt(file).empty());
  test::write_text(file, "");
  EXPECT_TRUE(read_options_txt(file).empty());
  // The byte 0xff cannot occur in UTF-8, so the file yields no entries instead of a damaged value.
  test::write_text(file, "lang:\xff\xfe\n");
  EXPECT_TRUE(read_options_txt(file).empty());
  EXPECT_EQ(write_options_txt({}), "");
  // A key that itself holds a colon keeps it even with an empty value.
  EXPECT_EQ(write_options_txt({{"a:b", ""}}), "a:b:\n");
}

TEST_F(Options, PicksTheOptionChangesOutOfChangeIds) {
  // Only ids that start with opt: and contain '=' count. The first '=' splits, so opt:a=b=c gives
  // "a" and "b=c", and an empty key is let through.
  EXPECT_EQ(
      option_change_pairs({"mods", "opt:maxFps=260", "opt:bad", "opt:a=b=c", "opt:=x", "sodium", "ram:4096"}),
      (std::vector<OptionEntry>{{"maxFps", "260"}, {"a", "b=c"}, {"", "x"}}));
}

TEST_F(Options, TestsJudgeRawValues) {
  struct Case {
    const char* name;
    bool got;
    bool want;
  };
  // The results are computed while the table is built. Spaces around a value and a leading plus
  // sign are accepted; text, an empty string or a number too big to parse makes a numeric test
  // false.
  const Case cases[] = {
      {"exceeds ' 16 '", exceeds(" 16 ", 12), true},
      {"exceeds 12", exceeds("12", 12), false},
      {"exceeds +13", exceeds("+13", 12), true},
      {"exceeds -1", exceeds("-1", 12), false},
      {"exceeds twelve", exceeds("twelve", 12), false},
      {"exceeds empty", exceeds("", 12), false},
      {"exceeds overflow", exceeds("99999999999999999999", 12), false},
      {"fps 120", fps_capped("120"), true},
      {"fps 0", fps_capped("0"), false},
      {"fps 240", fps_capped("240"), false},
      {"fps 260", fps_capped("260"), false},
      {"fps abc", fps_capped("abc"), false},
      {"blend 2", blend_above_two("2"), false},
      {"blend 3", blend_above_two("3"), true},
      {"blend '5 '", blend_above_two("5 "), true},
      {"fabulous 2", is_fabulous("2"), true},
      {"fabulous quoted", is_fabulous("\"fabulous\""), true},
      {"fabulous 1", is_fabulous("1"), false},
      {"fancy 1", is_fancy("1"), true},
      {"fancy word", is_fancy("fancy"), true},
      {"fancy 2", is_fancy("2"), false},
      {"true", is_true(" true"), true},
      {"True", is_true("True"), false},
      {"zero", is_zero("0 "), true},
      {"zero 00", is_zero("00"), false},
      {"clouds true", contains_true("true"), true},
      {"clouds fast", contains_true("\"fast\""), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(Options, DescribesValuesInTheUsersLanguage) {
  use_language("en");
  EXPECT_EQ(describe_option_value("renderClouds", "\"fast\""), "Fast");
  EXPECT_EQ(describe_option_value("maxFps", "120"), "120 FPS");
  EXPECT_EQ(describe_option_value("maxFps", "260"), "Unlimited");
  EXPECT_EQ(describe_option_value("renderDistance", "16"), "16 chunks");
  EXPECT_EQ(describe_option_value("graphicsMode", "Fast"), "Fast");
  EXPECT_EQ(describe_option_value("particles", "2"), "2");
  EXPECT_EQ(describe_option_value("gamma", "0.5"), "0.5");
  use_language("cs");
  EXPECT_EQ(describe_option_value("renderClouds", "\"fast\""), "Rychlé");
  EXPECT_EQ(describe_option_value("maxFps", "120"), "120 FPS");
  EXPECT_EQ(describe_option_value("graphicsMode", " 2 "), "Úžasná");
  EXPECT_EQ(describe_option_value("simulationDistance", "12"), "12 chunků");
  // Language codes are matched with their case: "EN" does not select English, and the text comes
  // out in Czech.
  use_language("EN");
  EXPECT_EQ(describe_option_value("entityShadows", "true"), "Zapnuto");
}

}  // namespace
}  // namespace cv::optimizer
