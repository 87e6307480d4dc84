// Two figures of the content module, printed in one run:
//  1. list_content over 300 mod jars of 1-5 MB (about 2,000 entries each, half of them tracked
//     with a title so the listing leaves them closed) against the floor of opening every jar
//     the listing must read and reading its fabric.mod.json with libzip directly (aim: under 2).
//     The page cache is warm for both: each runs five times and the median counts.
//  2. install_content_item of a project with 20 transitive dependencies (three levels) from a fake
//     Modrinth that answers every request 50 ms, then 150 ms late: requests made and wall time
//     against the aim of (levels + 2) round trips.
// Usage: bench_content [install] (the install figures alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "../common/fabric_instance.hpp"
#include "../common/jar_floor.hpp"
#include "../common/jar_writer.hpp"
#include "content/install.hpp"
#include "content/listing.hpp"
#include "content/record.hpp"
#include "instances/instance.hpp"
#include "support/content_fakes.hpp"
#include "support/test_support.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::bench::floor_read;
using cv::bench::JarWriter;
using cv::bench::median_seconds;
using cv::bench::Rng;
using cv::bench::seconds;

namespace {

constexpr int kJars = 300;
constexpr int kEntries = 2000;
constexpr int kRounds = 5;

// A mod-shaped jar: its metadata, ~2,000 small class entries and one stored blob that brings it
// to `bytes`. Written with libzip; classes deflated, the blob stored.
void write_jar(const sfs::path& path, int n, uint64_t bytes, Rng& rng) {
  JarWriter jar(path);
  const std::string id = "mod" + std::to_string(n);
  jar.add("fabric.mod.json",
          "{\"schemaVersion\":1,\"id\":\"" + id + "\",\"version\":\"1." + std::to_string(n) +
              ".0\",\"name\":\"Mod " + std::to_string(n) + "\",\"depends\":{\"fabricloader\":\">=0.15\"}}",
          false);
  jar.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
  const uint64_t used = jar.add_classes(id, kEntries, rng);
  jar.add_blob(id, bytes > used ? bytes - used : 1024, rng);
  jar.close();
}

void listing_bench() {
  const sfs::path mods = cv::bench::fabric_instance("bench", "Bench") / "mods";
  sfs::create_directories(mods);
  Rng rng{20261214};
  cv::content::TrackedMap record;
  std::vector<sfs::path> untracked;
  uint64_t total = 0;
  const auto t_make = Clock::now();
  for (int n = 0; n < kJars; ++n) {
    const uint64_t bytes = (1ull << 20) + rng.next() % (4ull << 20);
    const std::string name = "mod" + std::to_string(n) + "-1." + std::to_string(n) + ".0.jar";
    write_jar(mods / name, n, bytes, rng);
    total += sfs::file_size(mods / name);
    if (n % 2 == 0) {
      cv::content::Tracked t;
      t.source = "modrinth";
      t.projectId = "P" + std::to_string(n);
      t.title = "Tracked Mod " + std::to_string(n);
      t.kind = "mod";
      t.versionNumber = "1." + std::to_string(n) + ".0";
      record[cv::content::tracked_key("mods", name)] = t;
    } else {
      untracked.push_back(mods / name);
    }
  }
  cv::content::save_tracked_content("bench", record);
  std::printf("jars: %d, %.0f MB, %d entries each, %zu untracked (made in %.1f s)\n", kJars,
              double(total) / (1 << 20), kEntries + 3, untracked.size(), seconds(Clock::now() - t_make));

  size_t listed = 0;
  const double ours =
      median_seconds(kRounds, [&] { listed = cv::content::scan_installed_content("bench").size(); });
  if (listed != size_t(kJars)) std::abort();
  size_t bytes = 0;
  const double floor = median_seconds(kRounds, [&] {
    for (const auto& j : untracked) bytes += floor_read(j);
  });
  const double floor_all = median_seconds(kRounds, [&] {
    for (int n = 0; n < kJars; ++n)
      floor_read(mods / ("mod" + std::to_string(n) + "-1." + std::to_string(n) + ".0.jar"));
  });
  std::printf(
      "list_content: %.1f ms; floor (open the %zu untracked jars, read fabric.mod.json): %.1f ms; "
      "ratio %.2f (aim: under 2)\n",
      ours * 1e3, untracked.size(), floor * 1e3, ours / floor);
  std::printf("for scale, opening all %d jars: %.1f ms\n", kJars, floor_all * 1e3);
}

void install_bench(const std::string& id, std::chrono::milliseconds latency) {
  cv::test::ContentProviders fake;
  fake.set_latency(latency);
  // A tree of 21 projects: the root needs 4 libraries, each of those 4 more (one shared).
  std::vector<std::string> ids;
  for (int i = 0; i <= 20; ++i) ids.push_back("dep" + std::to_string(i));
  auto add = [&](const std::string& id, const std::vector<std::string>& deps) {
    fake.add_project({{"id", id}, {"slug", id}, {"title", "Project " + id}});
    cv::Json d = cv::Json::array();
    for (const auto& x : deps) d.push_back(cv::test::ContentProviders::dependency(x));
    fake.add_version({.id = id + "-v", .project_id = id, .dependencies = d});
  };
  add("dep0", {"dep1", "dep2", "dep3", "dep4"});
  for (int parent = 1; parent <= 4; ++parent) {
    std::vector<std::string> children;
    for (int c = 0; c < 4; ++c) children.push_back("dep" + std::to_string(4 + (parent - 1) * 4 + c + 1));
    children.push_back("dep1");  // already handled: dropped without a request
    add("dep" + std::to_string(parent), children);
  }
  for (int i = 5; i <= 20; ++i) add("dep" + std::to_string(i), {});
  cv::bench::fabric_instance(id, id);
  fake.server.clear_requests();
  const auto t0 = Clock::now();
  const auto result =
      cv::content::install_content_item(id, "modrinth", "dep0", cv::content::ContentKind::Mod, std::nullopt);
  const double wall = seconds(Clock::now() - t0);
  if (result.installed.size() != 21) std::abort();
  const size_t requests = fake.server.total_requests();
  constexpr int kLevels = 3;
  const double aim = double((kLevels + 2) * latency.count()) / 1e3;
  std::printf(
      "install with 20 transitive dependencies at %lld ms latency: %zu requests, %.2f s wall "
      "(aim: about %d round trips, %.2f s, plus transfer)\n",
      static_cast<long long>(latency.count()), requests, wall, kLevels + 2, aim);
}

}  // namespace

int main(int argc, char** argv) {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;  // progress goes to a recorder instead of standard output
  const bool install_only = argc > 1 && std::string(argv[1]) == "install";
  if (!install_only) listing_bench();
  install_bench("net50", std::chrono::milliseconds(50));
  install_bench("net150", std::chrono::milliseconds(150));
  return 0;
}
