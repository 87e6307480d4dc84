/*
 * Holds the text helpers to exact bytes, with non-ASCII input mostly spelled as escapes. Trimming
 * and splitting share one idea of white space, wider than ASCII. The encoders differ in which
 * characters they leave alone, so the same "+" survives in a path segment and is escaped in a
 * form.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace cv::text {
namespace {

TEST(Text, TrimUsesTheFullWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  1.20.1 \t\n", "1.20.1"},
      {"\v\x0c"
       "a b\r",
       "a b"},
      {"\xc2\x85x\xc2\xa0", "x"},  // U+0085, U+00A0
      {"\xe3\x80\x80"
       "x\xe2\x80\xa8",
       "x"},                               // U+3000, U+2028
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // U+200B is not white space
      {"", ""},
      {" \t ", ""},
      {" \xff ", "\xff"},  // invalid bytes are kept, never split
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, SplitWhitespaceSkipsEmptyPieces) {
  // The no-break space next to a plain space counts as a separator too, and the run gives no empty
  // piece.
  auto pieces = split_whitespace("  MemTotal:\t 16 \xc2\xa0kB ");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "MemTotal:");
  EXPECT_EQ(pieces[1], "16");
  EXPECT_EQ(pieces[2], "kB");
  EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(Text, Utf8ValidationAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {std::string("nul\0ok", 6), true, std::string("nul\0ok", 6)},
      {"\xc5\xa1", true, "\xc5\xa1"},
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82", false, "\xef\xbf\xbd"},                              // truncated: one replacement
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  // A cut-off sequence that began well, such as e2 82, becomes one U+FFFD. In ed a0 80 the second
  // byte can't follow the first, so each byte is replaced alone, giving three.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << c.in;
  }
}

TEST(Text, CaseMappingCoversNonAscii) {
  EXPECT_EQ(to_upper("warning"), "WARNING");
  // The literal is split because a hex escape takes every hex digit after it: "\x8de" would be one
  // escape.
  EXPECT_EQ(to_upper("\xc4\x8d"
                     "e\xc5\xa1tina"),
            "\xc4\x8c"
            "E\xc5\xa0TINA");  // čeština
  EXPECT_EQ(to_upper(""), "");
  EXPECT_EQ(to_lower("Minecraft \xc3\x89"), "minecraft \xc3\xa9");
  // Mapping goes by length, so it carries on past the NUL.
  EXPECT_EQ(to_upper(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(Text, SmallHelpers) {
  const unsigned char bytes[] = {0x00, 0xab, 0xff};
  EXPECT_EQ(hex(bytes, 3), "00abff");
  EXPECT_TRUE(iequals_ascii("SHA1", "sha1"));
  EXPECT_FALSE(iequals_ascii("sha1", "sha12"));
  EXPECT_TRUE(starts_with("world:x", "world:"));
  EXPECT_TRUE(ends_with("a.json", ".json"));
  // The suffix is longer than the text, which must give false.
  EXPECT_FALSE(ends_with("n", ".json"));
}

TEST(Text, PercentEncodeKeepsUnreservedAndAskedForCharacters) {
  EXPECT_EQ(percent_encode("1.14 Pre-Release 1"), "1.14%20Pre-Release%201");
  EXPECT_EQ(percent_encode("../a~b_c"), "..%2Fa~b_c");
  // The second argument lists extra characters to keep: "+" stays while "/" becomes %2F.
  EXPECT_EQ(percent_encode("1.20.1+47/x", "+"), "1.20.1+47%2Fx");
  EXPECT_EQ(percent_encode("/d/\xc3\xa9 e", "/"), "/d/%C3%A9%20e");
}

TEST(Text, PathSegmentsKeepSubDelimitersWhileFormComponentsDoNot) {
  // A segment never gains a "/", "?" or "#" of its own; "+" and "=" keep their literal meaning.
  EXPECT_EQ(path_segment("1.20.1+47/x?y#z"), "1.20.1+47%2Fx%3Fy%23z");
  // A "%" is itself escaped, so "b%c" becomes "b%25c".
  EXPECT_EQ(path_segment("a b%c:@!$&'()*,;="), "a%20b%25c:@!$&'()*,;=");
  EXPECT_EQ(path_segment("\xc3\xa9.."), "%C3%A9..");
  EXPECT_EQ(form_component("a+b=c&d e"), "a%2Bb%3Dc%26d%20e");
}

}  // namespace
}  // namespace cv::text
