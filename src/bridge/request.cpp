/*
 * Turns the raw bytes of one HTTP request into a method, path, body length and secret, and a JSON
 * value into the bytes of its reply. The caller locates the blank line with find_header_end and
 * hands only what precedes it to parse_request_head. No state is kept between calls, and malformed
 * numbers or bodies become 0 or null instead of errors.
 */
#include "bridge/request.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>

#include "platform/text.hpp"

namespace cv::bridge {

size_t find_header_end(std::string_view buffer) { return buffer.find("\r\n\r\n"); }

uint64_t parse_decimal(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return 0;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    const uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 gives 0.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

uint64_t parse_content_length(std::string_view value) {
  // 300000 becomes 262144, but a number too large for 64 bits is already 0 here, so it counts as
  // no body.
  return std::min(parse_decimal(value), kMaxBodyBytes);
}

RequestHead parse_request_head(std::string_view header_block) {
  // Owns the text that the views below point into; head takes copies because this string ends with
  // the call.
  const std::string text = text::to_valid_utf8(header_block);
  RequestHead head;
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      const auto pieces = text::split_whitespace(line);
      if (pieces.size() > 0) head.method = std::string(pieces[0]);
      if (pieces.size() > 1) head.path = std::string(pieces[1]);
      first = false;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name(text::trim(line.substr(0, colon)));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
      const std::string_view value = text::trim(line.substr(colon + 1));
      if (name == "content-length") head.content_length = parse_content_length(value);
      if (name == "x-corvane-secret") head.secret = std::string(value);
    }
    // Checked only after the line was handled, because the last header has no line feed of its
    // own.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return head;
}

bool secret_matches(std::string_view given, std::string_view secret) {
  // The secret's length is fixed and public; only its digits must not leak through timing.
  if (given.size() != secret.size() || secret.empty()) return false;
  return CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

Json parse_body(std::string_view body) {
  try {
    return parse_json(body);
  } catch (...) {
    return nullptr;
  }
}

std::string format_reply(int status, const Json& value) {
  const std::string json = dump_compact(value);
  std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") + "\r\n";
  reply += "Content-Type: application/json; charset=utf-8\r\n";
  // Counts bytes, not characters, as HTTP requires.
  reply += "Content-Length: " + std::to_string(json.size()) + "\r\n";
  reply += "Connection: close\r\n\r\n";
  reply += json;
  return reply;
}

}  // namespace cv::bridge
