#pragma once
// Small text helpers: Unicode White_Space trimming, UTF-8 checks, lower-case hex.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::text {

// Is the code point Unicode White_Space (the full property, U+000B and U+0085 included)?
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim(std::string_view s);
// Splits at runs of Unicode white space, skipping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);
// Upper-cases every letter that has an upper-case form (full Unicode, via GLib).
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
std::string hex(const unsigned char* data, size_t n);
// Percent-encodes every byte except ASCII letters, digits, "-._~" and the characters of `keep`.
std::string percent_encode(std::string_view s, std::string_view keep = {});
// One URL path segment (RFC 3986 pchar): unreserved characters, sub-delimiters, ":" and "@" stay,
// everything else ("/", "?", "#", "%", spaces, non-ASCII) is percent-encoded.
std::string path_segment(std::string_view s);
// One name or value of an application/x-www-form-urlencoded body: all but the unreserved
// characters are percent-encoded, so "&", "=" and "+" keep no meaning of their own.
std::string form_component(std::string_view s);
// The longest start of `s` of at most `max_bytes` bytes that does not end inside a UTF-8 sequence
// (bytes that are not UTF-8 may be cut anywhere).
std::string_view utf8_prefix(std::string_view s, size_t max_bytes);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace cv::text
