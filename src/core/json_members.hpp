#pragma once
// Lenient member readers for replies from outside: a member of another type, a missing one, or a
// value that is not an object reads as the default instead of failing the whole reply.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace cv {

// The string member `key`, or "".
std::string text_of(const Json& obj, const char* key);
// The member `key`, or null.
const Json& member_or_null(const Json& obj, const char* key);
// The member `key` as a whole number that is not negative.
std::optional<uint64_t> unsigned_of(const Json& obj, const char* key);
// `v` as a whole number that is not negative, whichever way it is held (values built in code are
// often signed even when positive); fractions, texts and negative numbers give nothing.
std::optional<uint64_t> non_negative(const Json& v);

}  // namespace cv
