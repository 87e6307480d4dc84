// Asset installation against its floor. A deterministic synthetic asset index shaped like a
// recent release's (about 4,000 objects, about 200 MB) is served by a loopback fake:
//   cold: install_assets into an empty data folder, against writing and SHA-1 hashing the
//         same bytes in a plain loop (the floor);
//   warm: install_assets with everything present, against a plain stat of the same files;
//   legacy: the copies of an index that asks for them (the launcher's own "virtual" folder and a
//         game folder's "resources"), made (median of 5) and then found present, against copying
//         the same files in a plain loop with one sync at the end.
// Each runs pinned to two cores and unpinned.
// Usage: bench_assets [objects] [seed]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../common/pinned_runs.hpp"
#include "core/json.hpp"
#include "minecraft/assets.hpp"
#include "minecraft/layout.hpp"
#include "platform/hash.hpp"
#include "support/fake_server.hpp"
#include "support/test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Seconds = std::chrono::duration<double>;

struct Object {
  std::string name, hash, body;
};

// Sizes log-uniform between 256 B and 350 KB (mean near 48 KB): many small files, a few large.
std::vector<Object> synthetic_objects(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> exponent(std::log(256.0), std::log(350.0 * 1024));
  std::vector<Object> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t size = size_t(std::exp(exponent(rng)));
    std::string body(size, '\0');
    uint64_t x = rng() | 1;
    for (size_t j = 0; j < size; j += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(body.data() + j, &x, std::min<size_t>(8, size - j));
    }
    char name[64];
    std::snprintf(name, sizeof name, "minecraft/sounds/group%02zu/sound%04zu.ogg", i % 40, i);
    out.push_back({name, cv::hash::sha1_hex(body), std::move(body)});
  }
  return out;
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

template <class F>
double timed(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

template <class F>
double median_of(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(timed(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void write_file(const stdfs::path& p, const std::string& body, bool sync) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) std::abort();
  for (size_t off = 0; off < body.size();) {
    ssize_t n = ::write(fd, body.data() + off, body.size() - off);
    if (n <= 0) std::abort();
    off += size_t(n);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

// The floor: every object written to its place and hashed, one after another.
void floor_install(const std::vector<Object>& objects, const stdfs::path& root, bool sync) {
  for (const auto& o : objects) {
    stdfs::path dir = root / o.hash.substr(0, 2);
    stdfs::create_directories(dir);
    if (cv::hash::sha1_hex(o.body) != o.hash) std::abort();
    write_file(dir / o.hash, o.body, sync);
  }
}

// The same work 48 files at a time, each synced as the downloader does: the floor of a
// durable install.
void floor_install_parallel_synced(const std::vector<Object>& objects, const stdfs::path& root) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 48; ++t) {
    threads.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < objects.size();) {
        const auto& o = objects[i];
        stdfs::path dir = root / o.hash.substr(0, 2);
        stdfs::create_directories(dir);
        if (cv::hash::sha1_hex(o.body) != o.hash) std::abort();
        write_file(dir / o.hash, o.body, true);
      }
    });
  }
  for (auto& t : threads) t.join();
}

// The floor of the legacy layout: every object copied to its name, then one sync for the lot.
void floor_copy(const std::vector<Object>& objects, const stdfs::path& objects_dir, const stdfs::path& to) {
  for (const auto& o : objects) {
    const stdfs::path dest = to / o.name;
    stdfs::create_directories(dest.parent_path());
    const int in = ::open((objects_dir / o.hash.substr(0, 2) / o.hash).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0) std::abort();
    loff_t at = 0;
    while (::copy_file_range(in, &at, out, nullptr, size_t(1) << 30, 0) > 0) {
    }
    ::close(in);
    ::close(out);
  }
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  cv::bench::run_pinned_and_unpinned(argv);
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 4000;
  const uint64_t seed = argc > 2 ? std::stoull(argv[2]) : 20240601;

  std::vector<Object> objects = synthetic_objects(count, seed);
  uint64_t total = 0;
  std::map<std::string, const Object*> by_path;
  cv::Json index = {{"objects", cv::Json::object()}};
  for (const auto& o : objects) {
    total += o.body.size();
    index["objects"][o.name] = {{"hash", o.hash}, {"size", o.body.size()}};
    by_path["/resources/" + o.hash.substr(0, 2) + "/" + o.hash] = &o;
  }
  const std::string index_text = cv::dump_compact(index);

  cv::test::IsolatedHome home;
  cv::test::FakeServer server;
  cv::test::EndpointOverride resources("RESOURCES", server.url() + "/resources");
  server.route_prefix("GET", "/resources/", [&](const cv::test::FakeRequest& req) {
    cv::test::FakeResponse res;
    auto it = by_path.find(req.path);
    if (it == by_path.end()) {
      res.status = 404;
    } else {
      res.body = it->second->body;
      res.content_type = "application/octet-stream";
    }
    return res;
  });
  server.serve("GET", "/indexes/bench.json", {200, index_text});
  const cv::Json version = {{"assetIndex",
                             {{"id", "bench"},
                              {"url", server.url() + "/indexes/bench.json"},
                              {"sha1", cv::hash::sha1_hex(index_text)}}}};
  const stdfs::path game = home.root() / "game";

  std::printf("synthetic index: %zu objects, %.1f MB, seed %llu\n", count, double(total) / 1e6,
              (unsigned long long)seed);
  const double rss_before = peak_rss_mb();

  const stdfs::path floor_root = home.root() / "floor";
  // Each timed phase starts with no dirty pages left over from the one before.
  ::sync();
  const double floor_s = timed([&] { floor_install(objects, floor_root / "plain", false); });
  ::sync();
  const double floor_sync_s = timed([&] { floor_install_parallel_synced(objects, floor_root / "synced"); });
  stdfs::remove_all(floor_root);
  ::sync();

  const double cold_s = timed([&] { cv::minecraft::install_assets(version, game, cv::Task("bench")); });
  const double rss_after = peak_rss_mb();
  const size_t requests = server.total_requests();
  const int connections = server.max_connections();

  server.clear_requests();
  const double warm_s =
      median_of(7, [&] { cv::minecraft::install_assets(version, game, cv::Task("bench")); });
  const size_t warm_requests = server.total_requests();
  const stdfs::path objects_dir = cv::minecraft::assets_dir() / "objects";
  std::vector<std::string> paths;
  for (const auto& o : objects) paths.push_back((objects_dir / o.hash.substr(0, 2) / o.hash).string());
  const double stat_s = median_of(7, [&] {
    struct stat st {};
    for (const auto& p : paths) {
      if (::stat(p.c_str(), &st) != 0) std::abort();
    }
  });

  // Where a warm run spends its time.
  const double parse_s = median_of(7, [&] { (void)cv::parse_json(index_text); });
  const double hash_s = median_of(7, [&] { (void)cv::hash::sha1_hex(index_text); });
  const cv::Json parsed = cv::parse_json(index_text);
  std::vector<cv::net::DownloadJob> jobs;
  const double collect_s = median_of(7, [&] {
    jobs = cv::minecraft::collect_asset_downloads(parsed["objects"], cv::minecraft::assets_dir());
  });
  const double present_s = median_of(7, [&] {
    for (const auto& j : jobs) {
      if (!cv::net::is_present(j)) std::abort();
    }
  });

  // The legacy layout, the objects all present: the cost is the copies.
  struct Legacy {
    const char* what;
    cv::Json flag;
    double cold_s = 0, warm_s = 0;
  };
  Legacy legacy[] = {{"legacy copies into \"virtual\"", {{"virtual", true}}},
                     {"legacy copies into \"resources\"", {{"map_to_resources", true}}}};
  for (auto& l : legacy) {
    cv::Json legacy_index = index;
    legacy_index.update(l.flag);
    const std::string text = cv::dump_compact(legacy_index);
    const std::string id = l.flag.contains("virtual") ? "bench-virtual" : "bench-resources";
    server.serve("GET", "/indexes/" + id + ".json", {200, text});
    const cv::Json v = {{"assetIndex",
                         {{"id", id},
                          {"url", server.url() + "/indexes/" + id + ".json"},
                          {"sha1", cv::hash::sha1_hex(text)}}}};
    const stdfs::path folder =
        l.flag.contains("virtual") ? cv::minecraft::assets_dir() / "virtual" / id : game / "resources";
    std::vector<double> cold;
    for (int round = 0; round < 5; ++round) {
      stdfs::remove_all(folder);
      ::sync();
      cold.push_back(timed([&] { cv::minecraft::install_assets(v, game, cv::Task("bench")); }));
    }
    std::sort(cold.begin(), cold.end());
    l.cold_s = cold[cold.size() / 2];
    l.warm_s = median_of(7, [&] { cv::minecraft::install_assets(v, game, cv::Task("bench")); });
  }
  std::vector<double> floors;
  for (int round = 0; round < 5; ++round) {
    stdfs::remove_all(home.root() / "copy-floor");
    ::sync();
    floors.push_back(timed([&] { floor_copy(objects, objects_dir, home.root() / "copy-floor"); }));
  }
  std::sort(floors.begin(), floors.end());
  const double copy_floor_s = floors[floors.size() / 2];

  std::printf("\n%-38s %10s %10s %8s %6s\n", "", "ours (s)", "floor (s)", "ratio", "aim");
  std::printf("%-38s %10.3f %10.3f %8.2f %6s\n", "cold install vs write+SHA-1", cold_s, floor_s,
              cold_s / floor_s, "<=1.2");
  std::printf("%-38s %10.3f %10.3f %8.2f %6s\n", "cold install vs 48x write+fsync+SHA-1", cold_s,
              floor_sync_s, cold_s / floor_sync_s, "");
  std::printf("%-38s %10.4f %10.4f %8.2f %6s\n", "warm run vs plain stat", warm_s, stat_s, warm_s / stat_s,
              "<2");
  for (const auto& l : legacy)
    std::printf("%-38s %10.3f %10.3f %8.2f %6s\n", l.what, l.cold_s, copy_floor_s, l.cold_s / copy_floor_s,
                "");
  for (const auto& l : legacy)
    std::printf("%-38s %10.4f %10.4f %8.2f %6s\n", (std::string(l.what) + ", present").c_str(), l.warm_s,
                stat_s, l.warm_s / stat_s, "");
  for (const auto& l : legacy)
    std::printf("%s: %.1f us per copy beyond a warm run (the floor %.1f us)\n", l.what,
                (l.cold_s - warm_s) / double(count) * 1e6, copy_floor_s / double(count) * 1e6);
  std::printf("\ncold: %zu requests, at most %d connections, %.1f MB/s\n", requests, connections,
              double(total) / 1e6 / cold_s);
  std::printf(
      "warm: %zu requests (median of 7); parse index %.4f s, SHA-1 index %.4f s, jobs %.4f s, presence %.4f "
      "s\n",
      warm_requests, parse_s, hash_s, collect_s, present_s);
  std::printf("peak RSS: %.1f MB with the served bytes in memory, %.1f MB after the cold install\n",
              rss_before, rss_after);
  return 0;
}
