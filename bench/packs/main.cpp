// Two figures of content at scale, printed in one run (data made in a temporary home):
//  1. install_mrpack of a pack listing 500 files of 200 KB, every answer of the fake service
//     (files included) 50 ms late: wall time, requests and peak memory. The floor is
//     500 x 50 ms / 16 transfers at once = 1.6 s.
//  2. find_content_updates over 300 tracked mods totalling 1 GB: MB/s hashed and peak memory,
//     with the files in the page cache and again after dropping them from it.
// Peak memory is the process's high-water mark during the call, reset just before it
// (/proc/self/clear_refs), less the resident size at that moment: what the call itself added.
// The fake service keeps the pack's 100 MB of files in memory; that is in the baseline.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "../common/fabric_instance.hpp"
#include "../common/peak_memory.hpp"
#include "content/packs.hpp"
#include "content/record.hpp"
#include "content/updates.hpp"
#include "instances/instance.hpp"
#include "platform/hash.hpp"
#include "support/content_fakes.hpp"
#include "support/test_support.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::bench::measure;
using cv::bench::Rng;
using cv::bench::seconds;

namespace {

constexpr int kPackFiles = 500;
constexpr size_t kPackFileBytes = 200 * 1024;
constexpr int kModFiles = 300;
constexpr uint64_t kModBytes = 1ull << 30;

void pack_bench(const sfs::path& root) {
  cv::test::ContentProviders fake;
  fake.set_latency(std::chrono::milliseconds(50));
  Rng rng{20261214};
  cv::Json files = cv::Json::array();
  std::string bytes(kPackFileBytes, '\0');
  for (int i = 0; i < kPackFiles; ++i) {
    rng.fill(bytes);
    const std::string name = "file" + std::to_string(i) + ".jar";
    const std::string folder = i % 10 == 0 ? "resourcepacks" : i % 10 == 1 ? "config/pack" : "mods";
    files.push_back({{"path", folder + "/" + name},
                     {"hashes", {{"sha1", cv::hash::sha1_hex(bytes)}}},
                     {"env", {{"client", "required"}, {"server", "required"}}},
                     {"downloads", cv::Json::array({fake.serve_file("pack/" + name, bytes)})},
                     {"fileSize", bytes.size()}});
  }
  const sfs::path pack = root / "pack";
  sfs::create_directories(pack / "overrides" / "config");
  cv::test::write_text(pack / "overrides" / "options.txt", "renderDistance:12\n");
  cv::test::write_text(pack / "modrinth.index.json",
                       cv::Json{{"formatVersion", 1},
                                {"game", "minecraft"},
                                {"versionId", "1.0.0"},
                                {"name", "Bench Pack"},
                                {"files", files},
                                {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.5"}}}}
                           .dump());
  files = cv::Json();
  fake.server.clear_requests();
  cv::instances::Instance inst;
  const auto [wall, peak] = measure([&] { inst = cv::content::install_mrpack(pack, "bench"); });
  size_t present = 0;
  for (const auto& e : sfs::recursive_directory_iterator(cv::instances::game_dir(inst.id)))
    if (e.is_regular_file() && e.path().extension() == ".jar") ++present;
  if (present != size_t(kPackFiles)) std::abort();
  std::printf(
      "install_mrpack, %d files of %zu KB at 50 ms latency: %.2f s wall (floor %.2f s at 16 at a "
      "time), %zu requests, peak memory +%.1f MB\n",
      kPackFiles, kPackFileBytes / 1024, wall, kPackFiles * 0.05 / 16, fake.server.total_requests(), peak);
}

void update_bench() {
  cv::test::ContentProviders fake;
  const sfs::path mods = cv::bench::fabric_instance("upd", "Updates") / "mods";
  sfs::create_directories(mods);
  Rng rng{7};
  cv::content::TrackedMap record;
  std::vector<sfs::path> paths;
  std::string chunk(1 << 20, '\0');
  uint64_t total = 0;
  for (int i = 0; i < kModFiles; ++i) {
    // Sizes from about 0.3 to 6.5 MB, summing to 1 GB.
    const uint64_t size = i + 1 == kModFiles
                              ? kModBytes - total
                              : (kModBytes / kModFiles) / 10 + rng.next() % ((kModBytes / kModFiles) * 9 / 5);
    const std::string name = "mod" + std::to_string(i) + ".jar";
    std::ofstream out(mods / name, std::ios::binary);
    for (uint64_t left = size; left > 0;) {
      rng.fill(chunk);
      const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
      out.write(chunk.data(), std::streamsize(n));
      left -= n;
    }
    total += size;
    paths.push_back(mods / name);
    cv::content::Tracked t;
    t.source = "modrinth";
    t.projectId = "P" + std::to_string(i);
    t.versionId = "V" + std::to_string(i);
    t.title = "Mod " + std::to_string(i);
    t.kind = "mod";
    record[cv::content::tracked_key("mods", name)] = t;
  }
  cv::content::save_tracked_content("upd", record);
  const double mb = double(total) / (1 << 20);

  const auto [warm, warm_peak] = measure([&] { cv::content::find_content_updates("upd"); });
  const size_t requests = fake.server.total_requests();
  for (const auto& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  const auto [cold, cold_peak] = measure([&] { cv::content::find_content_updates("upd"); });
  std::printf(
      "check_updates over %d files, %.0f MB: %.0f MB/s hashed in the page cache (%.2f s, peak memory "
      "+%.1f MB, %zu request); %.0f MB/s after dropping them from it (%.2f s, peak memory +%.1f MB)\n",
      kModFiles, mb, mb / warm, warm, warm_peak, requests, mb / cold, cold, cold_peak);
}

}  // namespace

int main() {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;  // progress goes to a recorder instead of standard output
  pack_bench(home.root());
  update_bench();
  return 0;
}
