// The tree an archive plans before extraction: its lookup by name stays spread out whatever names
// an archive brings.
#include "backups/planned_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/colliding_names.hpp"

namespace cv::backups::detail {
namespace {

TEST(PlannedTree, NamesBuiltToShareTheStandardHashSpreadLikeOrdinaryOnes) {
  constexpr std::size_t kNames = 3000;
  const std::vector<std::string> colliding = test::names_sharing_one_hash(kNames);
  // They do collide in the standard library's hash here; another library makes the case moot.
  const std::size_t one = std::hash<std::string_view>{}(colliding.front());
  for (const std::string& name : colliding)
    if (std::hash<std::string_view>{}(name) != one) GTEST_SKIP() << "not libstdc++'s string hash";
  std::vector<std::string> ordinary;
  for (std::size_t i = 0; i < kNames; ++i) ordinary.push_back("region-" + std::to_string(i) + ".mca");

  const std::pair<const char*, const std::vector<std::string>*> cases[] = {{"colliding", &colliding},
                                                                           {"ordinary", &ordinary}};
  for (const auto& [what, names] : cases) {
    SCOPED_TRACE(what);
    const ExtractLimits limits;
    PlannedTree tree(limits);
    for (const std::string& name : *names) {
      const std::string entry = "world/" + name;
      tree.add(entry, {"world", name}, EntryKind::File, "");
    }
    ASSERT_EQ(tree.size(), kNames + 1);
    // Thousands of names in one folder: a bucket holds a handful, never a share of them all.
    EXPECT_LE(tree.largest_bucket(), 12u);
  }
}

}  // namespace
}  // namespace cv::backups::detail
