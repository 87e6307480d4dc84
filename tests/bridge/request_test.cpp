/*
 * Checks the bridge's request parsing and reply formatting as plain function calls, with no
 * socket, server or fixture. Raw header text goes in and comes back as a method, path, length and
 * secret, while replies are compared as text. Unreadable input is expected to give a default, 0 or
 * an empty field, and not an error. The tests share no state, so their order does not matter.
 */
#include "bridge/request.hpp"

#include <gtest/gtest.h>

namespace cv::test {
namespace {

using namespace cv::bridge;

TEST(BridgeRequest, ContentLengthReadsOnlyPlainNumbers) {
  const struct {
    std::string value;
    // Lengths above 262144 are cut to it, so 300000 gives 262144. A number past 64 bits cannot be
    // read at all and falls to 0, not to the cap.
    uint64_t length;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"1 2", 0},
      {"12a", 0},
      {"++1", 0},
      {"+", 0},
      {"262144", 262144},
      {"300000", 262144},
      {"18446744073709551615", 262144},
      {"18446744073709551616", 0},  // beyond 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

TEST(BridgeRequest, HeadBlockReadsTheTwoHeadersThatCount) {
  const struct {
    const char* name;
    std::string block;
    // Filled in the order method, path, content_length, secret. A later unreadable line still
    // replaces a good one: 3 and then x gives length 0.
    RequestHead head;
  } cases[] = {
      {"plain",
       "POST /stats HTTP/1.1\r\nContent-Length: 5\r\nx-corvane-secret: abc",
       {"POST", "/stats", 5, "abc"}},
      {"names in any case, values trimmed",
       "GET /a?b=1 HTTP/1.1\r\n  CONTENT-length :  +7 \r\nX-Corvane-SECRET:\t s e \r\n",
       {"GET", "/a?b=1", 7, "s e"}},
      {"later lines replace earlier ones",
       "GET / HTTP/1.1\r\ncontent-length: 3\r\ncontent-length: x\r\nx-corvane-secret: 1\r\nx-corvane-secret: "
       "2",
       {"GET", "/", 0, "2"}},
      {"line breaks without CR",
       "GET /x HTTP/1.1\nx-corvane-secret: k\nContent-Length: 2",
       {"GET", "/x", 2, "k"}},
      {"lines without a colon are skipped",
       "GET /x\r\nnonsense\r\nx-corvane-secret: k",
       {"GET", "/x", 0, "k"}},
      {"a value may hold colons", "GET /x\r\nx-corvane-secret: a:b", {"GET", "/x", 0, "a:b"}},
      {"white space of any kind splits the request line", "GET\xC2\xA0/x\t HTTP/1.1", {"GET", "/x", 0, ""}},
      {"missing pieces are empty", "", {"", "", 0, ""}},
      {"invalid UTF-8 reads as U+FFFD", "GET /\xFF", {"GET", "/\xEF\xBF\xBD", 0, ""}},
  };
  for (const auto& c : cases) {
    const RequestHead got = parse_request_head(c.block);
    EXPECT_EQ(got.method, c.head.method) << c.name;
    EXPECT_EQ(got.path, c.head.path) << c.name;
    EXPECT_EQ(got.content_length, c.head.content_length) << c.name;
    EXPECT_EQ(got.secret, c.head.secret) << c.name;
  }
}

TEST(BridgeRequest, SecretMustMatchExactly) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(secret_matches(secret, secret));
  EXPECT_FALSE(secret_matches("0123456789ABCDEF0123456789ABCDEF", secret));
  EXPECT_FALSE(secret_matches(secret.substr(1), secret));
  EXPECT_FALSE(secret_matches(secret + "0", secret));
  EXPECT_FALSE(secret_matches("", secret));
  EXPECT_FALSE(secret_matches("", ""));  // no server secret lets nobody in
}

// In the last case "Nemáš" is five characters but seven bytes, so the body is 19 bytes long where
// counting characters would give 17.
TEST(BridgeRequest, RepliesAreExactBytes) {
  EXPECT_EQ(format_reply(401, Json{{"error", "bad secret"}}),
            "HTTP/1.1 401 Error\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 22\r\n"
            "Connection: close\r\n\r\n{\"error\":\"bad secret\"}");
  EXPECT_EQ(format_reply(200, Json{{"ok", true}}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"ok\":true}");
  // The length counts bytes, not characters.
  EXPECT_NE(format_reply(400, Json{{"error", "Nemáš"}}).find("Content-Length: 19\r\n"), std::string::npos);
}

TEST(BridgeRequest, HeaderEndIsTheFirstBlankLine) {
  // The offset is where the blank line's "\r\n\r\n" starts: "GET / HTTP/1.1" is 14 bytes, so 14,
  // and the body begins four bytes later.
  EXPECT_EQ(find_header_end("GET / HTTP/1.1\r\n\r\nbody\r\n\r\n"), 14u);
  // Two bare line feeds do not end the header, although parse_request_head accepts bare line feeds
  // between lines.
  EXPECT_EQ(find_header_end("GET / HTTP/1.1\n\n"), std::string::npos);
}

}  // namespace
}  // namespace cv::test
