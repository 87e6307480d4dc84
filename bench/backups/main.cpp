// A world backup as the exit watcher makes it, against Info-ZIP's `zip -3 -r` on the same tree,
// printed in one run. The tree (made in a temporary folder, removed at the end) is a world of
// about 1 GiB: 960 region files of 1 MiB of random bytes (stored: already compressed), 64 data
// files of 1 MiB that deflate, a level.dat and a session.lock.
// Each archiver runs in a child process of its own, so its peak memory is the child's high-water
// mark (ru_maxrss) and nothing of the other run counts. Info-ZIP runs twice: as asked
// (`zip -3 -r`, which also tries to deflate the region files) and with the region files stored
// (`-n .mca`), which is the same work ours does.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/bench_util.hpp"
#include "backups/zip.hpp"

namespace sfs = std::filesystem;
using cv::bench::Clock;
using cv::bench::Rng;
using cv::bench::seconds;

namespace {

constexpr int kRegionFiles = 960;
constexpr int kDataFiles = 64;
constexpr size_t kFileBytes = 1 << 20;

void make_world(const sfs::path& world) {
  sfs::create_directories(world / "region");
  sfs::create_directories(world / "data");
  Rng rng{29};
  std::string bytes(kFileBytes, '\0');
  for (int i = 0; i < kRegionFiles; ++i) {
    rng.fill(bytes);
    std::ofstream(world / "region" / ("r." + std::to_string(i % 32) + "." + std::to_string(i / 32) + ".mca"),
                  std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
  }
  // Text-like data: words from a small vocabulary with numbers, about 3:1 at deflate level 3.
  static const char* kWords[] = {"minecraft:stone", "Pos", "Motion", "UUID", "id", "Count", "tag", "Items"};
  for (int i = 0; i < kDataFiles; ++i) {
    std::string text;
    text.reserve(kFileBytes);
    while (text.size() < kFileBytes) {
      text += kWords[rng.next() % 8];
      text += ' ';
      text += std::to_string(rng.next() % 100000);
      text += '\n';
    }
    text.resize(kFileBytes);
    std::ofstream(world / "data" / ("map_" + std::to_string(i) + ".dat"), std::ios::binary) << text;
  }
  std::ofstream(world / "level.dat") << "level";
  std::ofstream(world / "session.lock") << "lock";
}

struct Run {
  double secs = 0;
  double peak_mb = 0;
  uint64_t bytes = 0;
  int status = -1;
};

// Runs `child` in a forked process and measures it from outside.
template <class F>
Run in_child(const sfs::path& out, F&& child) {
  std::error_code ec;
  sfs::remove(out, ec);
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.secs = seconds(Clock::now() - t0);
  r.peak_mb = double(ru.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.bytes = sfs::exists(out) ? sfs::file_size(out) : 0;
  return r;
}

Run info_zip(const sfs::path& dir, const sfs::path& out, bool store_regions) {
  return in_child(out, [&] {
    if (::chdir(dir.c_str()) != 0) return 2;
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    if (store_regions) ::execlp("zip", "zip", "-3", "-r", "-q", "-n", ".mca", out.c_str(), "world", nullptr);
    ::execlp("zip", "zip", "-3", "-r", "-q", out.c_str(), "world", nullptr);
    return 127;
  });
}

void print(const char* what, const Run& r) {
  std::printf("  %-34s %7.2f s  %8.1f MiB/s  peak %6.1f MB  archive %7.1f MB%s\n", what, r.secs,
              1024.0 / r.secs, r.peak_mb, double(r.bytes) / 1e6, r.status == 0 ? "" : "  (FAILED)");
}

}  // namespace

int main() {
  const sfs::path dir = sfs::temp_directory_path() / ("cv-bench-backups-" + std::to_string(::getpid()));
  const sfs::path world = dir / "world";
  std::printf("world backup: %d region files + %d data files of 1 MiB (1 GiB) in %s\n", kRegionFiles,
              kDataFiles, dir.c_str());
  make_world(world);
  // One read of the tree first, so every run finds it in the page cache alike.
  info_zip(dir, dir / "warm.zip", true);

  const Run ours = in_child(dir / "ours.zip", [&] {
    try {
      cv::backups::zip_dir({{world, "world"}}, dir / "ours.zip");
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zip_dir: %s\n", e.what());
      return 1;
    }
  });
  const Run same = info_zip(dir, dir / "zip-n.zip", true);
  const Run plain = info_zip(dir, dir / "zip.zip", false);
  print("zip_dir (ours)", ours);
  print("zip -3 -r -n .mca (same choices)", same);
  print("zip -3 -r", plain);
  std::printf("  time ours / zip -3 -r -n .mca: %.2fx   ours / zip -3 -r: %.2fx   (aim: within 1.5x)\n",
              ours.secs / same.secs, ours.secs / plain.secs);
  std::printf("  peak memory ours / zip: %.2fx (%.1f MB for a 1 GiB tree: streamed, flat)\n",
              ours.peak_mb / same.peak_mb, ours.peak_mb);
  sfs::remove_all(dir);
  return ours.status == 0 && same.status == 0 && plain.status == 0 ? 0 : 1;
}
