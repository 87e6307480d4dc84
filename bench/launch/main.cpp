// The launch road's hot spots, side by side with what they cost at the least:
//   launch:  a warm launch (everything in place, an offline account) from the call to the game's
//            first output line, against spawning the same java command directly;
//   capture: 200,000 mixed plain and log4j lines on both streams of a pipe pair through the
//            parser, the ring and an event sink (lines per second, resident memory at the start,
//            halfway and the end: the ring keeps it flat);
//   crash:   analysis of 3,000 log lines of 200 characters plus a 1 MB crash report.
// Usage: bench_launch [lines]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auth/account.hpp"
#include "core/events.hpp"
#include "crash/crash.hpp"
#include "launch/output.hpp"
#include "launch/pipeline.hpp"
#include "launch/process.hpp"
#include "launch/registry.hpp"
#include "launch/watcher.hpp"
#include "logger/log.hpp"
#include "settings/settings.hpp"
#include "support/test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// One stream's worth of output: plain lines and three-line log4j events, about 120 bytes a line.
std::string stream_text(size_t lines, const char* thread) {
  std::string s;
  s.reserve(lines * 130);
  for (size_t i = 0; i < lines;) {
    if (i % 4 == 3 && i + 3 <= lines) {
      s += "<log4j:Event logger=\"net.minecraft.server.MinecraftServer\" timestamp=\"1714840000000\" "
           "level=\"INFO\" "
           "thread=\"";
      s += thread;
      s += "\">\n\t<log4j:Message><![CDATA[Preparing spawn area: ";
      s += std::to_string(i);
      s += "%]]></log4j:Message>\n</log4j:Event>\n";
      i += 3;
    } else {
      s += "[12:00:00] [Worker-Main-3/INFO]: Loaded 1432 advancements, chunk section ";
      s += std::to_string(i);
      s += " of the spawn area\n";
      ++i;
    }
  }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
bool wait_until(F&& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::string which_java() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::error_code ec;
    stdfs::path p = stdfs::path(dir) / "java";
    if (stdfs::exists(p, ec)) return stdfs::canonical(p).string();
  }
  return "java";
}

void bench_warm_launch(int rounds) {
  cv::test::IsolatedHome home;
  auto settings = cv::current_settings();
  settings.ramMb = 512;
  settings.logWindowOnLaunch = false;
  settings.discordRpc = false;
  cv::store_settings(settings);
  cv::auth::make_offline_account("Bench");
  const stdfs::path data = home.data_dir();
  const stdfs::path vdir = data / "meta" / "versions" / "standin-1";
  cv::test::write_text(
      vdir / "standin-1.json",
      R"({"id":"standin-1","mainClass":"cv.standin.Game","libraries":[],)"
      R"("assetIndex":{"id":"standin","url":""},)"
      R"("minecraftArguments":"--username ${auth_player_name} --gameDir ${game_directory}"})");
  stdfs::copy_file(CV_STANDIN_JAR, vdir / "standin-1.jar");
  cv::test::write_text(data / "meta" / "assets" / "indexes" / "standin.json", R"({"objects":{}})");
  cv::test::write_text(
      data / "instances" / "bench" / "instance.json",
      R"({"name":"Bench","mcVersion":"standin-1","loader":"vanilla","installedId":"standin-1",)"
      R"("javaPath":")" +
          which_java() + R"(","jvmArgs":"-Dstandin.wait=true"})");

  std::atomic<bool> first_line{false}, exited{false};
  cv::set_event_sink([&](const std::string& name, const cv::OrderedJson&) {
    if (name == "game-log") first_line = true;
    if (name == "game-exit") exited = true;
  });
  std::atomic<long> pid{0};
  cv::log::set_capture([&](const std::string& line) {
    auto at = line.find("game started, pid ");
    if (at != std::string::npos) pid = std::stol(line.substr(at + 18));
  });

  std::vector<double> launched, direct;
  std::vector<std::string> argv;
  auto through_launcher = [&] {
    first_line = exited = false;
    auto t0 = Clock::now();
    cv::launch::launch_game("bench", std::nullopt);
    if (!wait_until([&] { return first_line.load(); })) return -1.0;
    const double ms = Ms(Clock::now() - t0).count();
    if (argv.empty()) {
      std::ifstream in("/proc/" + std::to_string(pid.load()) + "/cmdline", std::ios::binary);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t i = 0; i < all.size();) {
        size_t z = all.find('\0', i);
        argv.push_back(all.substr(i, z - i));
        i = z + 1;
      }
    }
    cv::launch::kill_game("bench");
    wait_until([&] { return exited.load() && cv::launch::active_exit_watchers() == 0; });
    return ms;
  };
  auto spawned_directly = [&] {
    auto t1 = Clock::now();
    auto game = cv::launch::GameProcess::spawn(argv[0], {argv.begin() + 1, argv.end()},
                                               data / "instances" / "bench" / "minecraft");
    int out = game->take_stdout();
    ::close(game->take_stderr());
    char buf[256];
    std::string got;
    while (got.find('\n') == std::string::npos) {
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    const double ms = Ms(Clock::now() - t1).count();
    game->kill();
    game->wait();
    ::close(out);
    return ms;
  };
  // The launcher's own log lines would bury the figures.
  int saved_stderr = ::dup(2);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);
  through_launcher();  // warms the page cache and the JVM's shared archive
  for (int round = 0; round < rounds; ++round) {
    // Alternating which goes first, so neither always follows the other's dying JVM.
    if (round % 2) {
      direct.push_back(spawned_directly());
      launched.push_back(through_launcher());
    } else {
      launched.push_back(through_launcher());
      direct.push_back(spawned_directly());
    }
  }
  ::dup2(saved_stderr, 2);
  ::close(saved_stderr);
  ::close(devnull);
  cv::log::set_capture(nullptr);
  cv::clear_event_sink();
  const double a = median(launched), b = median(direct);
  std::printf(
      "warm launch to the first output line: %.1f ms through the launcher, %.1f ms spawning the same "
      "java command directly: %.2fx (median of %d; aim under 1.2x)\n",
      a, b, a / b, rounds);
}

void bench_capture(size_t total) {
  std::atomic<size_t> delivered{0};
  cv::set_event_sink([&](const std::string&, const cv::OrderedJson&) { delivered.fetch_add(1); });
  const std::string out_text = stream_text(total / 2, "Render thread");
  const std::string err_text = stream_text(total / 2, "Server thread");

  double rss_start = rss_mib(), rss_half = 0;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) || ::pipe(err_pipe)) return;
  auto write_all = [](int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::write(fd, text.data() + off, std::min<size_t>(64 * 1024, text.size() - off));
      if (n <= 0) break;
      off += size_t(n);
    }
    ::close(fd);
  };
  cv::launch::reset_game_log("bench");
  auto start = Clock::now();
  std::thread w1(write_all, out_pipe[1], std::cref(out_text)),
      w2(write_all, err_pipe[1], std::cref(err_text));
  std::thread r1(cv::launch::run_output_reader, out_pipe[0], std::string("bench"));
  std::thread r2(cv::launch::run_output_reader, err_pipe[0], std::string("bench"));
  std::thread watch([&] {
    while (delivered.load() < total / 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rss_half = rss_mib();
  });
  w1.join();
  w2.join();
  r1.join();
  r2.join();
  watch.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  cv::clear_event_sink();
  const size_t raw =
      std::count(out_text.begin(), out_text.end(), '\n') + std::count(err_text.begin(), err_text.end(), '\n');
  std::printf("capture: %zu raw lines (%zu log lines) on two streams in %.1f ms: %.0f raw lines/s\n", raw,
              delivered.load(), secs * 1000, double(raw) / secs);
  std::printf(
      "capture: resident memory %.1f MiB at the start, %.1f MiB a third in, %.1f MiB at the end "
      "(ring of %zu lines)\n",
      rss_start, rss_half, rss_mib(), cv::launch::instance_log_lines("bench").size());
}

void bench_crash() {
  cv::test::IsolatedHome home;
  const stdfs::path game = home.data_dir() / "instances" / "bench" / "minecraft";
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string l = "[12:00:" + std::to_string(10 + i % 50) + "] [Render thread/" +
                    (i % 10 ? "INFO" : "WARN") + "]: Loaded resource pack entry number " + std::to_string(i) +
                    " from mod foo: ";
    while (l.size() < 200) l += "lorem ipsum dolor sit amet ";
    lines.push_back(l.substr(0, 200));
  }
  std::string report = "---- Minecraft Crash Report ----\nDescription: Ticking entity\n\n";
  while (report.size() < 1'000'000)
    report +=
        "\tat net.minecraft.world.level.Level.guardEntityTick(Level.java:478) ~[client-intermediary.jar:?] "
        "{re:mixin,pl:runtimedistcleaner:A,re:classloading}\n";
  report += "Caused by: java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"\n";
  cv::test::write_text(game / "crash-reports" / "crash-bench-client.txt", report);

  std::vector<double> times;
  cv::crash::CrashReport r;
  for (int i = 0; i < 7; ++i) {
    auto t0 = Clock::now();
    r = cv::crash::analyze_crash_log(lines, game);
    times.push_back(Ms(Clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "crash analysis: 3000 lines of 200 characters + a %.1f MB report: median %.1f ms (min %.1f, max "
      "%.1f; aim under 50 ms); cause \"%s\", %zu excerpt lines\n",
      double(report.size()) / 1e6, times[times.size() / 2], times.front(), times.back(), r.title.c_str(),
      r.excerpt.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t lines = argc > 1 ? std::stoul(argv[1]) : 200'000;
  bench_warm_launch(9);
  bench_capture(lines);
  bench_crash();
  return 0;
}
