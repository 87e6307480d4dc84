// The launch road's hot spots, side by side with what they cost at the least:
//   capture: 200,000 mixed plain and log4j lines on both streams of a pipe pair through the
//            parser, the ring and an event sink (lines per second, resident memory at the start,
//            halfway and the end: the ring keeps it flat);
//   crash:   analysis of 3,000 log lines of 200 characters plus a 1 MB crash report.
// Usage: bench_launch [lines]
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

#include "core/events.hpp"
#include "crash/crash.hpp"
#include "support/test_support.hpp"
#include "launch/output.hpp"
#include "launch/registry.hpp"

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
      s += "<log4j:Event logger=\"net.minecraft.server.MinecraftServer\" timestamp=\"1714840000000\" level=\"INFO\" "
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
  std::thread w1(write_all, out_pipe[1], std::cref(out_text)), w2(write_all, err_pipe[1], std::cref(err_text));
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
  const size_t raw = std::count(out_text.begin(), out_text.end(), '\n') + std::count(err_text.begin(), err_text.end(), '\n');
  std::printf("capture: %zu raw lines (%zu log lines) on two streams in %.1f ms: %.0f raw lines/s\n", raw,
              delivered.load(), secs * 1000, double(raw) / secs);
  std::printf("capture: resident memory %.1f MiB at the start, %.1f MiB a third in, %.1f MiB at the end "
              "(ring of %zu lines)\n",
              rss_start, rss_half, rss_mib(), cv::launch::instance_log_lines("bench").size());
}

void bench_crash() {
  cv::test::IsolatedHome home;
  const stdfs::path game = home.data_dir() / "instances" / "bench" / "minecraft";
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    std::string l = "[12:00:" + std::to_string(10 + i % 50) + "] [Render thread/" + (i % 10 ? "INFO" : "WARN") +
                    "]: Loaded resource pack entry number " + std::to_string(i) + " from mod foo: ";
    while (l.size() < 200) l += "lorem ipsum dolor sit amet ";
    lines.push_back(l.substr(0, 200));
  }
  std::string report = "---- Minecraft Crash Report ----\nDescription: Ticking entity\n\n";
  while (report.size() < 1'000'000)
    report += "\tat net.minecraft.world.level.Level.guardEntityTick(Level.java:478) ~[client-intermediary.jar:?] "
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
  std::printf("crash analysis: 3000 lines of 200 characters + a %.1f MB report: median %.1f ms (min %.1f, max "
              "%.1f; aim under 50 ms); cause \"%s\", %zu excerpt lines\n",
              double(report.size()) / 1e6, times[times.size() / 2], times.front(), times.back(), r.title.c_str(),
              r.excerpt.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t lines = argc > 1 ? std::stoul(argv[1]) : 200'000;
  bench_capture(lines);
  bench_crash();
  return 0;
}
