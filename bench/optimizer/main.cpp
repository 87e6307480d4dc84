// The optimizer's plan for an instance of 300 mod jars (2,000 entries and a 1 MB blob each; ten
// mod ids installed twice) with a 50 MB latest.log, against a fake Modrinth that answers every
// request 100 ms late and offers the whole catalogue. Printed in one run:
//  - the plan's wall time against the latency (aim: about two round trips, 200 ms, plus the
//    local work: one batched project lookup, then every version lookup at once);
//  - requests made and the round trips they took: waves of requests, a wave starting whenever a
//    request goes out while none is in flight;
//  - jar opens of a cold plan (aim: 300, each jar once) and of a warm one;
//  - the plan's changes, as a check that the log was scanned and the catalogue seen.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../common/bench_util.hpp"
#include "../common/jar_writer.hpp"
#include "compat/jar_facts.hpp"
#include "content/jar.hpp"
#include "instances/create.hpp"
#include "instances/instance.hpp"
#include "optimizer/catalogue.hpp"
#include "optimizer/plan.hpp"
#include "support/content_fakes.hpp"
#include "support/test_support.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::bench::JarWriter;
using cv::bench::Rng;
using cv::bench::seconds;

namespace {

constexpr int kJars = 300;
constexpr int kDuplicates = 10;
constexpr size_t kLogBytes = size_t(50) << 20;

std::string mod_id(int n) {
  return "mod" + std::to_string(n < kJars - kDuplicates ? n : n - (kJars - kDuplicates));
}

}  // namespace

// Counts the waves of requests `server` sees while it runs: the number of times the requests in
// flight rise from none. Requests sent together form one wave; one sent only after an answer came
// back starts the next.
class RoundTrips {
 public:
  explicit RoundTrips(const cv::test::FakeServer& server)
      : server_(server), watcher_([this] {
          bool busy = false;
          while (!stop_.load()) {
            const bool now = server_.in_flight() > 0;
            if (now && !busy) waves_.fetch_add(1);
            busy = now;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~RoundTrips() { finish(); }
  int finish() {
    if (watcher_.joinable()) {
      stop_ = true;
      watcher_.join();
    }
    return waves_.load();
  }

 private:
  const cv::test::FakeServer& server_;
  std::atomic<bool> stop_{false};
  std::atomic<int> waves_{0};
  std::thread watcher_;
};

int main() {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;
  cv::test::ContentProviders modrinth;
  cv::instances::Instance inst;
  inst.id = "bench";
  inst.name = "Bench";
  inst.mcVersion = "1.21.1";
  inst.loader = "fabric";
  inst.ramMb = 2048;
  cv::instances::save_instance(inst);
  const sfs::path game = cv::instances::game_dir("bench");
  sfs::create_directories(game / "mods");
  sfs::create_directories(game / "logs");

  Rng rng{20261215};
  const auto t_make = Clock::now();
  for (int n = 0; n < kJars; ++n) {
    const std::string id = mod_id(n);
    const std::string version = n < kJars - kDuplicates ? "2.0.0" : "1.0.0";
    JarWriter jar(game / "mods" / (id + "-" + version + (n < kJars - kDuplicates ? "" : "-old") + ".jar"));
    jar.add("fabric.mod.json", R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + "\"}",
            false);
    jar.add_classes(id, 2000, rng);
    jar.add_blob(id, 1 << 20, rng);
    jar.close();
  }
  {
    // Most of the log is the game's chatter before the loader lists its mods near the end.
    std::ofstream log(game / "logs" / "latest.log", std::ios::binary);
    const std::string chatter =
        "[12:00:00] [Render thread/INFO]: Reloading ResourceManager: vanilla, fabric\n";
    size_t written = 0;
    while (written + chatter.size() < kLogBytes - (64 << 10)) {
      log << chatter;
      written += chatter.size();
    }
    log << "[12:00:01] [main/INFO]: Loading " << kJars << " mods:\n";
    for (int n = 0; n < kJars - kDuplicates; ++n) log << "\t- " << mod_id(n) << " 2.0.0\n";
  }
  std::printf("instance: %d jars, %d mod ids twice, latest.log %zu MB (made in %.1f s)\n", kJars, kDuplicates,
              kLogBytes >> 20, seconds(Clock::now() - t_make));

  for (const std::string& slug : cv::instances::performance_mod_slugs("fabric")) {
    modrinth.add_project({{"id", "P-" + slug}, {"slug", slug}, {"title", slug}});
    modrinth.add_version({.id = "v-" + slug, .project_id = "P-" + slug});
  }
  modrinth.set_latency(std::chrono::milliseconds(100));
  const cv::optimizer::ScopedMachine machine({8, 16384});

  for (const char* round : {"cold", "warm"}) {
    if (std::string(round) == "cold") cv::compat::forget_jar_facts();
    modrinth.server.clear_requests();
    const uint64_t opens_before = cv::content::Jar::opened_count();
    RoundTrips trips(modrinth.server);
    const auto t0 = Clock::now();
    const cv::optimizer::OptimizePlan plan = cv::optimizer::build_optimize_plan("bench");
    const double wall = seconds(Clock::now() - t0);
    const int waves = trips.finish();
    size_t duplicates = 0, mods = 0;
    for (const auto& c : plan.changes) {
      duplicates += c.group == "duplicates";
      mods += c.id == "mods";
    }
    std::printf(
        "plan (%s): %.0f ms with 100 ms per request, %zu requests in %d round trips (aim: about two round "
        "trips, 200 ms); %llu jar opens (aim: at most %d); %zu changes, %zu duplicates, %s\n",
        round, wall * 1e3, modrinth.server.total_requests(), waves,
        static_cast<unsigned long long>(cv::content::Jar::opened_count() - opens_before), kJars,
        plan.changes.size(), duplicates, mods ? "mods offered" : "no mods offered [unexpected]");
  }
  return 0;
}
