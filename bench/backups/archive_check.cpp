// The check an archive passes before anything of it is written, on names built to collide in the
// standard library's string hash against ordinary names of the same length, all in one folder as a
// hostile pack would put them. Each count runs three times; the median is printed with the ratio.
// Without a keyed lookup the colliding names cost time growing with their square (100,000 took a
// minute); with it both kinds cost about the same.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "backups/planned_tree.hpp"
#include "support/colliding_names.hpp"

namespace {

using cv::backups::detail::EntryKind;
using cv::backups::detail::PlannedTree;

double check_seconds(const std::vector<std::string>& names) {
  return cv::bench::median_seconds(3, [&] {
    const cv::backups::ExtractLimits limits;
    PlannedTree tree(limits);
    std::string entry;
    for (const std::string& name : names) {
      entry = "w/" + name;
      tree.add(entry, {"w", name}, EntryKind::File, "");
    }
    tree.check_links(-1);
    if (tree.size() != names.size() + 1) std::abort();
  });
}

}  // namespace

int main() {
  for (const std::size_t count : {20000u, 100000u}) {
    const std::vector<std::string> colliding = cv::test::names_sharing_one_hash(count);
    std::vector<std::string> ordinary;
    for (std::size_t i = 0; i < count; ++i) {
      char name[17];
      std::snprintf(name, sizeof name, "%016zx", std::size_t(i * 0x9e3779b97f4a7c15ull));
      ordinary.emplace_back(name, 16);
    }
    const double bad = check_seconds(colliding), good = check_seconds(ordinary);
    std::printf(
        "archive check, %zu names of 16 bytes in one folder: colliding %.3f s, ordinary %.3f s, "
        "ratio %.2fx\n",
        count, bad, good, bad / good);
  }
  return 0;
}
