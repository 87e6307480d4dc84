#pragma once
// The in-game mod's side of the local bridge, byte by byte: how one request's header block is
// read, how the secret is checked and how a reply is written. The mod is a separate program, so
// these limits and forms are a contract with it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace cv::bridge {

// One read takes at most this many bytes.
inline constexpr size_t kReadChunk = 2048;
// A request whose buffer grows past this without the blank line is dropped unanswered.
inline constexpr size_t kMaxHeaderBytes = 65536;
// A larger Content-Length counts as this.
inline constexpr uint64_t kMaxBodyBytes = 262144;

struct RequestHead {
  std::string method;
  std::string path;  // the request target as sent, query included
  uint64_t content_length = 0;
  std::string secret;  // the x-corvane-secret header; empty when missing
};

// Where the header block ends (the offset of the first CR LF CR LF), or npos.
size_t find_header_end(std::string_view buffer);

// Reads the header block (everything before the blank line): the request line split at Unicode
// white space, then "name: value" lines of which only content-length and x-corvane-secret count
// (a later line replaces an earlier one). Invalid UTF-8 reads as U+FFFD.
RequestHead parse_request_head(std::string_view header_block);

// An optional "+" and decimal digits that fit 64 bits; anything else (empty, "-", blanks inside,
// too large) is 0.
uint64_t parse_decimal(std::string_view value);
// parse_decimal limited to kMaxBodyBytes.
uint64_t parse_content_length(std::string_view value);

// Compares the whole of both texts whatever they hold, so the time taken tells nothing of where
// a wrong secret first differs.
bool secret_matches(std::string_view given, std::string_view secret);

// One JSON value with white space around it; anything else (empty, invalid, trailing text) is null.
Json parse_body(std::string_view body);

// The full reply: status line ("OK" for 200, "Error" otherwise), content type, length, "Connection:
// close", the blank line and the compact JSON with every object's keys in ascending byte order.
std::string format_reply(int status, const Json& value);

}  // namespace cv::bridge
