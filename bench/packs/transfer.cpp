// Pack export and import against the archive tools on the same data, printed in one run (data
// made in a temporary home):
//  1. export_instance_pack of an instance holding 300 untracked jars (about 300 MB, stored) against
//     `zip -3 -r` over the same folders, as it comes and told to store the same kinds (-n).
//  2. import_pack_file of an own-format pack of 5,000 override files (about 500 MB; half are
//     incompressible, half text that deflates) against `unzip` into an empty folder. The import
//     extracts, moves the overrides into the new instance by rename and makes the instance durable
//     before it appears; unzip leaves its files to the kernel. Both start with nothing of the
//     earlier runs left to write. Aim: at most 0.7x unzip on two cores.
// Wall time and peak memory for each: for the launcher, the process's high-water mark during the
// call (reset just before it through /proc/self/clear_refs) less the resident size at that
// moment; for a tool, the child's own maximum resident size. Pages of the files written count
// for neither (they are the kernel's).
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include "instances/instance.hpp"
#include "packs/export.hpp"
#include "packs/import.hpp"
#include "support/content_fakes.hpp"
#include "support/test_support.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::bench::Rng;

namespace {

constexpr int kJars = 300;
constexpr size_t kJarBytes = 1 << 20;
constexpr int kEntries = 5000;
constexpr size_t kEntryBytes = 100 * 1024;

struct Figure {
  double wall = 0;
  double peak_mb = 0;
};

template <class F>
Figure measure(F&& fn) {
  const auto [wall, peak] = cv::bench::measure(std::forward<F>(fn));
  return {wall, peak};
}

// Runs a tool in `dir` and returns its wall time and its own peak resident size.
Figure run_tool(const sfs::path& dir, std::vector<std::string> argv) {
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const Figure f{cv::bench::seconds(Clock::now() - t0), double(usage.ru_maxrss) / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return f;
}

void write_file(const sfs::path& p, const std::string& bytes) {
  sfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

double megabytes(const sfs::path& p) { return double(sfs::file_size(p)) / (1 << 20); }

void drop_cache_of(const sfs::path& root) {
  ::sync();
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void export_bench(const sfs::path& root) {
  const sfs::path game = cv::bench::fabric_instance("bench", "Bench");
  Rng rng{20261215};
  std::string bytes(kJarBytes, '\0');
  for (int i = 0; i < kJars; ++i) {
    rng.fill(bytes);
    write_file(game / "mods" / fmt::format("mod{}.jar", i), bytes);
  }
  write_file(game / "config" / "sodium-options.json", std::string(4096, '{'));
  write_file(game / "options.txt", "renderDistance:12\n");

  const sfs::path mine = root / "export.zip", theirs = root / "zip3.zip";
  drop_cache_of(game);
  const Figure a = measure([&] { cv::packs::export_instance_pack("bench", mine); });
  drop_cache_of(game);
  const Figure b =
      run_tool(game, {"zip", "-3", "-q", "-r", theirs.string(), "mods", "config", "options.txt"});
  // zip tries to deflate every jar; told to store the kinds the export stores, it does as little.
  sfs::remove(theirs);
  drop_cache_of(game);
  const Figure c = run_tool(game, {"zip", "-3", "-q", "-r", "-n", ".jar:.zip:.png:.jpg:.ogg:.mp4:.mca:.gz",
                                   theirs.string(), "mods", "config", "options.txt"});
  std::printf(
      "export_pack, %d jars of %zu KB: %.2f s (%.0f MB, peak memory +%.1f MB); zip -3 -r: %.2f s (peak %.1f "
      "MB), "
      "ratio %.2fx; zip -3 -r -n .jar:...: %.2f s (%.0f MB, peak %.1f MB), ratio %.2fx\n",
      kJars, kJarBytes / 1024, a.wall, megabytes(mine), a.peak_mb, b.wall, b.peak_mb, a.wall / b.wall, c.wall,
      megabytes(theirs), c.peak_mb, a.wall / c.wall);
}

void import_bench(const sfs::path& root) {
  cv::test::ContentProviders fake;  // the manifest lists nothing; no request leaves the machine
  const sfs::path tree = root / "tree";
  Rng rng{42};
  std::string bytes(kEntryBytes, '\0');
  std::string text;
  while (text.size() < kEntryBytes) text += fmt::format("key.{}=some value of a config\n", text.size());
  text.resize(kEntryBytes);
  write_file(tree / "corvane.json",
             R"({"c":[],"l":"fabric","lv":"0.16.5","n":"Big","r":false,"v":"1.21.1"})");
  for (int i = 0; i < kEntries; ++i) {
    const bool random = i % 2 == 0;
    if (random) rng.fill(bytes);
    write_file(tree / "overrides" / "config" / fmt::format("d{}", i / 100) /
                   fmt::format("f{}.{}", i, random ? "png" : "txt"),
               random ? bytes : text);
  }
  const sfs::path pack = root / "big.corvane.zip";
  run_tool(tree, {"zip", "-3", "-q", "-r", pack.string(), "corvane.json", "overrides"});
  sfs::remove_all(tree);

  const sfs::path out = root / "unzipped";
  sfs::create_directories(out);
  // Each run starts with nothing of the others left to write: the import makes its files durable
  // before it publishes them, and would otherwise wait for the disk to take what came before.
  ::sync();
  const Figure b = run_tool(root, {"unzip", "-q", pack.string(), "-d", out.string()});
  sfs::remove_all(out);
  ::sync();
  cv::instances::Instance inst;
  const Figure a = measure([&] { inst = cv::packs::import_pack_file(pack); });
  size_t files = 0;
  for (const auto& e : sfs::recursive_directory_iterator(cv::instances::game_dir(inst.id)))
    files += e.is_regular_file();
  if (files < size_t(kEntries)) std::abort();
  std::printf(
      "import_pack, %d entries, %.0f MB zip (%zu MB inflated): %.2f s (peak memory +%.1f MB), extract, "
      "move and sync; unzip: %.2f s (peak %.1f MB), extract only; ratio %.2fx\n",
      kEntries, megabytes(pack), size_t(kEntries) * kEntryBytes >> 20, a.wall, a.peak_mb, b.wall, b.peak_mb,
      a.wall / b.wall);
}

}  // namespace

int main() {
  cv::test::IsolatedHome home;
  cv::test::RecordingEvents quiet;
  export_bench(home.root());
  import_bench(home.root());
  return 0;
}
