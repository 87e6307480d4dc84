// Figures of the compatibility check and the crash repair, printed in one run over 300 generated
// mod jars of about 2,000 entries each. Every run starts with no jar read yet in the process.
//  1. "--compat" with nothing to fix, and with a crash log of 100 repeated mixin failure lines
//     naming a class no jar holds, against the floor of one metadata pass: opening every jar with
//     libzip and reading its fabric.mod.json (aim: within 1.2). The page cache is warm for all:
//     each runs five times, the median counts. Jar opens per run are printed beside (aim: 300).
//  2. the mixin crash fixer on that log: the jar opens of one call (aim: each jar opened at most
//     once), and the wall time of a call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "../common/fabric_instance.hpp"
#include "../common/jar_floor.hpp"
#include "../common/jar_writer.hpp"
#include "compat/jar_facts.hpp"
#include "compat/mixin.hpp"
#include "compat/services.hpp"
#include "content/jar.hpp"
#include "core/modes.hpp"
#include "instances/instance.hpp"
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
constexpr int kFailureLines = 100;

// A mod-shaped jar: metadata that depends on and breaks its neighbours, ~2,000 small class
// entries and a stored blob of assets.
void write_jar(const sfs::path& path, int n, Rng& rng) {
  JarWriter jar(path);
  const std::string id = "mod" + std::to_string(n);
  const std::string prev = "mod" + std::to_string((n + kJars - 1) % kJars);
  const std::string next = "mod" + std::to_string((n + 1) % kJars);
  jar.add("fabric.mod.json",
          "{\"schemaVersion\":1,\"id\":\"" + id + "\",\"version\":\"1." + std::to_string(n) +
              ".0\",\"name\":\"Mod " + std::to_string(n) +
              "\",\n\"description\":\"A mod\n\twith a raw line break\",\"provides\":[\"" + id +
              "-api\"],\"depends\":{\"fabricloader\":\">=0.15\",\"minecraft\":\"~1.21\",\"" + prev +
              "\":\">=1.0 <3\"},\"breaks\":{\"" + next + "\":\"<1.0\"}}",
          false);
  jar.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
  jar.add_classes(id, kEntries, rng);
  jar.add_blob(id, 256 << 10, rng);
  jar.close();
}

std::string failure_line(const std::string& mod, const std::string& cls) {
  return "[12:00:01] [main/ERROR]: Mixin apply for mod " + mod + " failed " + mod +
         ".mixins.json:client.ScreenMixin from mod " + mod + " -> " + cls +
         ": org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException: Critical injection "
         "failure\n";
}

}  // namespace

int main() {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;  // progress goes to a recorder instead of standard output
  const sfs::path mods = cv::bench::fabric_instance("bench", "Bench") / "mods";
  sfs::create_directories(mods);
  Rng rng{20261214};
  std::vector<sfs::path> jars;
  uint64_t total = 0;
  const auto t_make = Clock::now();
  for (int n = 0; n < kJars; ++n) {
    jars.push_back(mods / ("mod" + std::to_string(n) + "-1." + std::to_string(n) + ".0.jar"));
    write_jar(jars.back(), n, rng);
    total += sfs::file_size(jars.back());
  }
  std::printf("jars: %d, %.0f MB, %d entries each (made in %.1f s)\n", kJars, double(total) / (1 << 20),
              kEntries + 3, seconds(Clock::now() - t_make));

  std::string log = "[12:00:00] [main/INFO]: Loading 300 mods\n";
  for (int i = 0; i < kFailureLines; ++i)
    log += failure_line("mod7", "net.minecraft.client.gui.screen.TitleScreen$Inner");
  const sfs::path log_file = home.data_dir() / "crash.log";
  {
    std::ofstream out(log_file, std::ios::binary);
    out << log;
  }
  cv::compat::register_services();

  // 1. "--compat" against the floor.
  size_t bytes = 0;
  const double floor = median_seconds(kRounds, [&] {
    for (const auto& j : jars) bytes += floor_read(j);
  });
  std::printf("floor (open %d jars, read fabric.mod.json): %.1f ms\n", kJars, floor * 1e3);
  auto compat = [&](const char* what, std::vector<std::string> args) {
    std::string printed;
    uint64_t opens = 0;
    const double t = median_seconds(kRounds, [&] {
      cv::compat::forget_jar_facts();
      std::ostringstream out, err;
      const uint64_t before = cv::content::Jar::opened_count();
      cv::run_hidden_mode(args, out, err);
      opens = cv::content::Jar::opened_count() - before;
      printed = out.str();
    });
    std::printf("--compat %s: %.1f ms, %llu jar opens; ratio to the floor %.2f (aim: within 1.2)%s\n", what,
                t * 1e3, static_cast<unsigned long long>(opens), t / floor,
                printed.starts_with("before: []\n") ? "" : " [unexpected output]");
  };
  compat("with nothing to fix", {"--compat", "bench"});
  compat("with a 100-line crash log", {"--compat", "bench", log_file.string()});

  // 2. The mixin crash fixer alone.
  cv::compat::forget_jar_facts();
  const uint64_t before = cv::content::Jar::opened_count();
  const auto t0 = Clock::now();
  cv::compat::fix_mixin_crash("bench", log);
  const double wall = seconds(Clock::now() - t0);
  const uint64_t opens = cv::content::Jar::opened_count() - before;
  std::printf(
      "mixin fixer, %d failure lines naming a class no jar holds, %d jars: %llu jar opens per call "
      "(aim: at most %d); %.1f ms per call\n",
      kFailureLines, kJars, static_cast<unsigned long long>(opens), kJars, wall * 1e3);
  return 0;
}
