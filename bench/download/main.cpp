// The shared downloader against its floor: 4,000 files shaped like a game's asset objects
// (about 200 MB, mostly a few KB, a tail up to a few MB) served by a loopback fake, fetched and
// verified with download_many at 48 at a time; beside it the same bytes hashed and written by a
// plain loop. Prints both times, their ratio (aim: at most 1.2), the fake server's own share of the
// CPU time, peak memory and connection counts, pinned to two cores and unpinned; pinned once more with
// the fake's threads on the other CPUs, as a laptop's downloads come from a server elsewhere.
// Usage: bench_download [transfers at once]
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../common/bench_util.hpp"
#include "../common/pinned_runs.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "platform/hash.hpp"
#include "support/fake_server.hpp"
#include "support/fake_server_cpu.hpp"
#include "support/test_support.hpp"

namespace {

using cv::bench::Clock;
using cv::bench::Rng;
using cv::bench::seconds;

constexpr size_t kFiles = 4000;
constexpr uint64_t kTargetBytes = 200ull << 20;
constexpr uint64_t kMaxFile = 6ull << 20;
size_t kLimit = 48;  // the first argument replaces it
constexpr int kRounds = 5;

struct Corpus {
  std::string pool;  // bodies are slices of one buffer, so the server holds no per-file copies
  std::vector<uint64_t> offset, size;
  std::vector<std::string> sha1;
  uint64_t total = 0;
};

Corpus make_corpus() {
  Rng rng{20261214};
  std::vector<double> raw(kFiles);
  for (auto& r : raw) {
    double u = rng.unit();
    if (u < 0.80) {
      r = rng.log_uniform(1 << 10, 32 << 10);  // textures, lang files, small sounds
    } else if (u < 0.97) {
      r = rng.log_uniform(32 << 10, 512 << 10);  // sounds
    } else {
      r = rng.log_uniform(512 << 10, 6 << 20);  // music, large atlases
    }
  }
  double sum = 0;
  for (double r : raw) sum += r;
  const double scale = double(kTargetBytes) / sum;

  Corpus c;
  c.pool.resize(size_t(kMaxFile) + 2 * kFiles * 8);
  rng.fill(c.pool);
  for (size_t i = 0; i < kFiles; ++i) {
    uint64_t n = std::clamp<uint64_t>(uint64_t(raw[i] * scale), 256, kMaxFile);
    uint64_t off = (i * 8) % (c.pool.size() - n);  // distinct start per file: distinct content
    c.offset.push_back(off);
    c.size.push_back(n);
    c.sha1.push_back(cv::hash::sha1_hex(std::string_view(c.pool).substr(off, n)));
    c.total += n;
  }
  return c;
}

// CPU time of the whole process (the fake server's threads included), user and system.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

long peak_rss_kib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

std::string object_path(const std::string& sha) { return sha.substr(0, 2) + "/" + sha; }

std::vector<cv::net::DownloadJob> jobs_for(const Corpus& c, const std::string& base,
                                           const std::filesystem::path& dir) {
  std::vector<cv::net::DownloadJob> jobs;
  jobs.reserve(kFiles);
  for (size_t i = 0; i < kFiles; ++i) {
    jobs.push_back(
        {base + "/" + object_path(c.sha1[i]), {}, dir / object_path(c.sha1[i]), c.size[i], c.sha1[i]});
  }
  return jobs;
}

// What any downloader has to do at the least: hash the bytes and write them to their files.
void floor_loop(const Corpus& c, const std::filesystem::path& dir) {
  for (size_t i = 0; i < kFiles; ++i) {
    std::string_view body = std::string_view(c.pool).substr(c.offset[i], c.size[i]);
    if (cv::hash::sha1_hex(body) != c.sha1[i]) std::abort();
    auto dest = dir / object_path(c.sha1[i]);
    std::filesystem::create_directories(dest.parent_path());
    std::ofstream out(dest, std::ios::binary | std::ios::trunc);
    out.write(body.data(), std::streamsize(body.size()));
    if (!out) std::abort();
  }
}

// The transfers alone, as many at once, bodies dropped: what the fake server and the client
// library cost before a byte is written or hashed.
void transfers_only(const Corpus& c, const std::string& base) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < kFiles;) {
      cv::net::HttpRequest req;
      req.url = base + "/" + object_path(c.sha1[i]);
      req.file_transfer = true;
      req.on_body = [](std::string_view) { return true; };
      if (!cv::net::http_client().send(req).ok()) std::abort();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < kLimit; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One full measurement against a fresh fake (its threads take the CPUs chosen at its start).
void measure(const Corpus& corpus) {
  cv::test::FakeServer fake;
  const Corpus* cp = &corpus;
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < kFiles; ++i) {
    std::string key = "/";
    key += object_path(corpus.sha1[i]);
    index[key] = i;
  }
  fake.route_prefix("GET", "/", [cp, &index](const cv::test::FakeRequest& r) {
    auto it = index.find(r.path);
    if (it == index.end()) return cv::test::FakeResponse{.status = 404};
    return cv::test::FakeResponse{.body = cp->pool.substr(cp->offset[it->second], cp->size[it->second]),
                                  .content_type = "application/octet-stream"};
  });
  cv::test::EndpointOverride endpoint("RESOURCES", fake.url());

  std::vector<double> ours, floor, transfer, ours_cpu, floor_cpu, transfer_cpu, ours_fake, transfer_fake;
  long rss_after_download = 0;
  for (int round = 0; round < kRounds; ++round) {
    cv::test::TempDir a, b;
    auto jobs = jobs_for(corpus, fake.url(), a.path());
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    double f0 = cv::test::fake_server_cpu_seconds();
    cv::net::download_many(std::move(jobs), kLimit, cv::Task("bench"), "Downloading assets");
    ours.push_back(seconds(Clock::now() - t0));
    ours_cpu.push_back(cpu_seconds() - c0);
    ours_fake.push_back(cv::test::fake_server_cpu_seconds() - f0);
    rss_after_download = std::max(rss_after_download, peak_rss_kib());

    t0 = Clock::now();
    c0 = cpu_seconds();
    floor_loop(corpus, b.path());
    floor.push_back(seconds(Clock::now() - t0));
    floor_cpu.push_back(cpu_seconds() - c0);

    t0 = Clock::now();
    c0 = cpu_seconds();
    f0 = cv::test::fake_server_cpu_seconds();
    transfers_only(corpus, fake.url());
    transfer.push_back(seconds(Clock::now() - t0));
    transfer_cpu.push_back(cpu_seconds() - c0);
    transfer_fake.push_back(cv::test::fake_server_cpu_seconds() - f0);

    if (round == kRounds - 1) {
      // Everything present: presence checks only, no requests.
      const size_t before = fake.total_requests();
      auto again = jobs_for(corpus, fake.url(), a.path());
      t0 = Clock::now();
      cv::net::download_many(std::move(again), kLimit, cv::Task("bench"), "Downloading assets");
      std::printf("re-run with every file present: %.1f ms, requests: %zu\n",
                  seconds(Clock::now() - t0) * 1000, fake.total_requests() - before);
    }
  }

  // The machine may be shared: the best round of each is the least disturbed one.
  const double t_ours = *std::min_element(ours.begin(), ours.end());
  const double t_floor = *std::min_element(floor.begin(), floor.end());
  std::printf("download_many (limit %zu): best %.3f s (%.0f MiB/s), median %.3f s over %d rounds\n", kLimit,
              t_ours, corpus.total / 1048576.0 / t_ours, median(ours), kRounds);
  std::printf("floor (sha1 + write loop): best %.3f s (%.0f MiB/s), median %.3f s\n", t_floor,
              corpus.total / 1048576.0 / t_floor, median(floor));
  std::printf("ratio: %.2f best to best, %.2f median to median (aim: at most 1.2)\n", t_ours / t_floor,
              median(ours) / median(floor));
  std::printf("transfers alone (%zu at once, bodies dropped): best %.3f s, median %.3f s\n", kLimit,
              *std::min_element(transfer.begin(), transfer.end()), median(transfer));
  std::printf(
      "CPU time (server included), median: download_many %.3f s, floor %.3f s, transfers alone %.3f s\n",
      median(ours_cpu), median(floor_cpu), median(transfer_cpu));
  // The fake runs in this process: its threads' CPU time is counted apart, so the ratio can be
  // read without the server's share.
  std::printf(
      "fake server's own CPU time, median: during download_many %.3f s (%.0f%% of the process), during "
      "transfers alone %.3f s (%.0f%%)\n",
      median(ours_fake), 100 * median(ours_fake) / median(ours_cpu), median(transfer_fake),
      100 * median(transfer_fake) / median(transfer_cpu));
  std::printf("peak RSS during the downloads: %.1f MiB\n", rss_after_download / 1024.0);
  std::printf(
      "fake server: most connections at once %d, connections accepted %zu over %zu requests, most requests "
      "in flight %d\n",
      fake.max_connections(), fake.total_connections(), fake.total_requests(), fake.max_in_flight());
}

// CPUs online that this process is not pinned to: where the fake runs in the second pinned pass.
std::vector<int> cpus_off_this_process() {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return {};
  std::vector<int> out;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  for (int c = 0; c < n && c < CPU_SETSIZE; ++c)
    if (!CPU_ISSET(c, &mine)) out.push_back(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const cv::bench::Pinning pinning = cv::bench::run_pinned_and_unpinned(argv);
  if (argc > 1) kLimit = std::stoul(argv[1]);
  cv::test::IsolatedHome home;  // the log file and settings stay out of the user's folders
  cv::test::ScopedEnv quiet_proxy("http_proxy", std::nullopt), quiet_proxy2("HTTP_PROXY", std::nullopt),
      quiet_proxy3("all_proxy", std::nullopt), quiet_proxy4("ALL_PROXY", std::nullopt);
  const Corpus corpus = make_corpus();

  size_t small = 0, large = 0;
  for (auto n : corpus.size) {
    small += n < 16 * 1024;
    large += n >= 1 << 20;
  }
  std::printf(
      "files: %zu, bytes: %llu (%.1f MiB); under 16 KiB: %zu, 1 MiB and more: %zu, largest %.1f MiB\n",
      kFiles, (unsigned long long)corpus.total, corpus.total / 1048576.0, small, large,
      *std::max_element(corpus.size.begin(), corpus.size.end()) / 1048576.0);

  measure(corpus);
  if (pinning == cv::bench::Pinning::Pinned) {
    // A laptop's downloads come from a server elsewhere: the same run with the fake off the pair.
    const std::vector<int> others = cpus_off_this_process();
    if (others.empty()) {
      std::printf("\n(no CPU outside the pinned ones for the fake server)\n");
    } else {
      std::printf("\n### still pinned, the fake server on the other %zu CPUs (as a server elsewhere)\n",
                  others.size());
      cv::test::run_fake_servers_on(others);
      measure(corpus);
    }
  }
  return 0;
}
