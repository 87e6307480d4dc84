/*
 * Covers two ways to read a version text. parse_version_for_sort gives numbers and a separate
 * pre-release text for compare_versions, and turns unreadable pieces into 0. parse_version_parts
 * gives one flat list for version_is_newer and stops at the first piece it cannot read.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(Version, ParseForSort) {
  struct Case {
    std::string text;
    std::vector<uint64_t> numbers;
    std::optional<std::string> pre;
  } cases[] = {
      {" v1.20.1\t", {1, 20, 1}, std::nullopt},
      {"vv2.0", {2, 0}, std::nullopt},
      {"1.20.1-beta.2+build.7", {1, 20, 1}, "beta.2"},
      {"1.2-", {1, 2}, ""},
      {"1.0-rc-1", {1, 0}, "rc-1"},
      {"", {0}, std::nullopt},
      {"1..3", {1, 0, 3}, std::nullopt},
      {"2.x", {2, 0}, std::nullopt},
      {"V1.2", {0, 2}, std::nullopt},
      {"12a.a12", {12, 0}, std::nullopt},
      {"99999999999999999999.1", {0, 1}, std::nullopt},
      {"1.2+build-5", {1, 2}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_version_for_sort(c.text);
    EXPECT_EQ(v.numbers, c.numbers) << c.text;
    EXPECT_EQ(v.pre, c.pre) << c.text;
  }
}

TEST(Version, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.2", "1.2.0", 0},
      {"1.2.0-beta", "1.2.0", -1},
      {"1.2.0-alpha", "1.2.0-beta", -1},
      {"1.2.0-rc.10", "1.2.0-rc.9", -1},
      {"1.2+a", "1.2+b", 0},
      {"1.10", "1.9", 1},
      {"1.2.0-rc", "1.2.0-rc.1", -1},
      {"2", "1.99.99", 1},
      {"1.0-x", "1.0-x", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version_for_sort(c.a), b = parse_version_for_sort(c.b);
    EXPECT_EQ(compare_versions(a, b), c.order) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, as a sort needs.
    EXPECT_EQ(compare_versions(b, a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(Version, ParseParts) {
  struct Case {
    std::string text;
    std::vector<uint64_t> parts;
  } cases[] = {
      {"v0.9.0", {0, 9, 0}},
      {"1.0.0-beta.2", {1, 0, 0}},
      {"1.0.0-2", {1, 0, 0, 2}},
      {"1.0.0+5", {1, 0, 0, 5}},
      {"1..0", {1}},
      {" 1.0", {}},
      {"", {}},
      {"1.99999999999999999999", {1}},
      {"vv3", {3}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_parts(c.text), c.parts) << c.text;
}

TEST(Version, IsNewerThanTheProductVersion) {
  auto current = parse_version_parts(kProductVersion);
  // The rows below are chosen around 0.9.0, so a new product version means changing them too.
  ASSERT_EQ(current, (std::vector<uint64_t>{0, 9, 0}));
  for (const char* newer : {"0.9.1", "0.10.0", "1", "0.9.0.1", "0.9.0-1"})
    EXPECT_TRUE(version_is_newer(parse_version_parts(newer), current)) << newer;
  for (const char* older : {"0.9.0", "0.9", "0.9.0-beta", "0.8.99", ""})
    EXPECT_FALSE(version_is_newer(parse_version_parts(older), current)) << older;
}

}  // namespace
}  // namespace cv
