// What counting a pack's links costs before the import refuses it: wall time and peak memory of an
// import of each shape, run in a child process of its own (its maximum resident size, from wait4):
//  - a chain: folders c0 … cN, each holding one link named by 250 bytes to the next, so that every
//    copy lies a level deeper with a name 251 bytes longer, each adding an entry and 4 KiB (own
//    format; N = 1,000, 2,000, 3,000). All but c0 lie in a folder of a name the launcher keeps for
//    itself, which the move leaves out and the links still lead into: one walk, every limit of the
//    archive passed;
//  - a fan: ten levels of sixteen links to the level below, the lowest leading to a file through
//    4 KB of "x/../" (a step of the lookup each), with a blob of 1 MiB so that the folders' blocks
//    stay under the ratio and the walk goes on to the limit of 200,000 entries (.mrpack).
// Each is refused; the line printed says how long it took, the child's peak and the refusal. A
// child still counting after CV_BENCH_LIMIT_S seconds (default 600) is ended, and one is held to
// CV_BENCH_MEMORY_MB of address space (default 6,144), so an unbounded count ends with bad_alloc
// rather than taking the machine's memory. With CV_BENCH_LAUNCHER naming the launcher's binary,
// the child runs "<launcher> --import <pack>" instead of the import in-process.
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "packs/commands.hpp"
#include "packs/import.hpp"
#include "packs/zip_maker.hpp"
#include "platform/error.hpp"
#include "support/test_support.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::test::ZipEntry;

namespace {

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

std::vector<ZipEntry> chain(int n) {
  const std::string name(250, 'n'), hidden = "overrides/.staging-chain/";
  std::vector<ZipEntry> entries{{"corvane.json", R"({"v":"1.21.1","n":"Chain","c":[]})"},
                                {"overrides/c0/" + name, "../.staging-chain/c1", true},
                                {hidden + "c" + std::to_string(n) + "/", ""}};
  for (int k = 1; k < n; ++k)
    entries.push_back({hidden + "c" + std::to_string(k) + "/" + name, "../c" + std::to_string(k + 1), true});
  return entries;
}

std::vector<ZipEntry> fan() {
  std::string blob(1 << 20, '\0');
  cv::bench::Rng{7}.fill(blob);
  std::vector<ZipEntry> entries{
      {"modrinth.index.json",
       R"({"formatVersion":1,"game":"minecraft","versionId":"1","name":"Fan","files":[],)"
       R"("dependencies":{"minecraft":"1.21.1"}})"},
      {"overrides/d0/file", "f"},
      {"overrides/x/", ""},
      {"overrides/blob", blob}};
  std::string detour = "../";
  while (detour.size() < 4000) detour += "x/../";
  for (int k = 1; k <= 10; ++k)
    for (int i = 0; i < 16; ++i)
      entries.push_back({"overrides/d" + std::to_string(k) + "/" + char('a' + i),
                         k == 1 ? detour + "d0/file" : "../d" + std::to_string(k - 1), true});
  return entries;
}

// Imports `pack` in a child; prints its wall time, peak memory and how it ended.
void run(const std::string& what, const sfs::path& pack) {
  const long limit_s = env_number("CV_BENCH_LIMIT_S", 600);
  const long memory_mb = env_number("CV_BENCH_MEMORY_MB", 6144);
  const char* launcher = std::getenv("CV_BENCH_LAUNCHER");
  int out[2];
  if (::pipe(out) != 0) std::abort();
  const auto t0 = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    const rlimit room{rlim_t(memory_mb) << 20, rlim_t(memory_mb) << 20};
    ::setrlimit(RLIMIT_AS, &room);
    ::alarm(unsigned(limit_s));
    if (launcher && *launcher) {
      ::dup2(out[1], 1);
      ::execl(launcher, launcher, "--import", pack.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::string said;
    try {
      cv::packs::import_pack_file(pack);
      said = "imported";
    } catch (const cv::Error& e) {
      said = "error: " + e.text();
    } catch (const std::exception& e) {
      said = std::string("error: ") + e.what();
    }
    if (::write(out[1], said.data(), said.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double wall = cv::bench::seconds(Clock::now() - t0);
  if (WIFSIGNALED(status))
    said = WTERMSIG(status) == SIGALRM ? fmt::format("still counting after {} s, ended", limit_s)
                                       : fmt::format("ended by signal {}", WTERMSIG(status));
  // The launcher prints more than the outcome: its last line is the outcome.
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (const size_t nl = said.rfind('\n'); nl != std::string::npos) said = said.substr(nl + 1);
  if (said.size() > 160) said = said.substr(0, 160) + "…";
  std::printf("%s, pack %.0f KB: %.2f s, peak %.1f MB; %s\n", what.c_str(),
              double(sfs::file_size(pack)) / 1000, wall, double(usage.ru_maxrss) / 1024, said.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;
  cv::packs::register_services();
  std::printf("%s\n",
              std::getenv("CV_BENCH_LAUNCHER") ? "through the launcher's --import" : "in-process import");
  for (const int n : {1000, 2000, 3000}) {
    const sfs::path pack = home.root() / fmt::format("chain-{}.zip", n);
    cv::test::make_zip(pack, chain(n));
    run(fmt::format("chain of {} links with names of 250 bytes", n), pack);
  }
  const sfs::path pack = home.root() / "fan.mrpack";
  cv::test::make_zip(pack, fan());
  run("fan of 10 levels of 16 links, the lowest through 4 KB of \"x/../\"", pack);
  return 0;
}
