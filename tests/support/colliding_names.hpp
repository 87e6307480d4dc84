#pragma once
// Names that all share one value of the standard library's string hash (libstdc++'s 64-bit
// MurmurHash variant, whose seed is fixed): what anyone can compute to pile entries into one bucket
// of a table keyed by that hash. Each name is 16 bytes: a free first half, and a second half solved
// so that the hash comes out the same; names whose solved half holds "/" or NUL are passed over.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace cv::test {

namespace colliding_detail {

inline constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
inline constexpr std::uint64_t kSeed = 0xc70f6907ull;

inline std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }  // its own inverse

inline std::uint64_t inverse(std::uint64_t a) {
  std::uint64_t x = a;  // Newton's iteration for the inverse modulo 2^64 of an odd number
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

inline std::uint64_t load(const char* p) {
  std::uint64_t v = 0;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace colliding_detail

// `count` different names of 16 bytes with one standard hash.
inline std::vector<std::string> names_sharing_one_hash(std::size_t count) {
  using namespace colliding_detail;
  const std::uint64_t inv = inverse(kMul);
  // Each block of 8 bytes enters the state as mix(block) = shift_mix(block * kMul) * kMul.
  const auto mix = [](std::uint64_t b) { return shift_mix(b * kMul) * kMul; };
  const auto unmix = [inv](std::uint64_t d) { return shift_mix(d * inv) * inv; };
  const std::uint64_t start = kSeed ^ (16 * kMul);
  const std::uint64_t target = 0x5eed5eed5eed5eedull;  // the state after both blocks, the same for all
  std::vector<std::string> out;
  for (std::uint64_t n = 0; out.size() < count; ++n) {
    char first[9];
    std::snprintf(first, sizeof first, "%08llx", static_cast<unsigned long long>(n));
    const std::uint64_t after_first = (start ^ mix(load(first))) * kMul;
    const std::uint64_t second = unmix((target * inv) ^ after_first);
    std::string name(first, 8);
    name.append(reinterpret_cast<const char*>(&second), 8);
    if (name.find('/') == std::string::npos && name.find('\0') == std::string::npos) out.push_back(name);
  }
  return out;
}

}  // namespace cv::test
