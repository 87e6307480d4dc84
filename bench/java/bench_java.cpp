// Downloads and unpacks a generated runtime archive of N MiB (argument 1, default 256) through
// ensure_java and prints how far the peak resident memory rose meanwhile. The server runs in a
// child process so that its copy of the archive does not count against ours. For a floor, the
// same archive is hashed by `sha256sum` and unpacked by `tar -xzf` in the same run, and the
// ratio of our time to theirs is printed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "java/java.hpp"
#include "platform/hash.hpp"
#include "support/fake_server.hpp"

namespace stdfs = std::filesystem;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field) + 1, nullptr, 10);
  }
  return -1;
}

// A JRE-shaped archive whose bulk is incompressible, so the archive is about `mib` MiB.
void write_archive(const stdfs::path& path, size_t mib) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.c_str());
  auto add = [&](const char* name, const std::string& data, unsigned mode) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, mode);
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  };
  add("jdk-21-jre/bin/java", "#!/bin/sh\nexit 0\n", 0755);
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "jdk-21-jre/lib/modules");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, la_int64_t(mib) << 20);
  archive_write_header(a, e);
  std::string block(1 << 20, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t m = 0; m < mib; ++m) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    archive_write_data(a, block.data(), block.size());
  }
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

// Runs a tool found on PATH with its output discarded; the wall time in seconds, or a negative
// value when it could not run or failed.
double run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void serve(const stdfs::path& archive_path, int report_fd, int parent_fd) {
  std::ifstream in(archive_path, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cv::test::FakeServer server;
  const std::string file = "/files/jre21.tar.gz";
  const std::string assets =
      R"([{"binary":{"architecture":"x64","heap_size":"normal","image_type":"jre","jvm_impl":"hotspot","os":"linux","package":{"checksum":")" +
      cv::hash::sha256_hex(body) + R"(","link":")" + server.url() + file +
      R"(","name":"jre.tar.gz","size":)" + std::to_string(body.size()) + R"(}},"vendor":"eclipse"}])";
  server.serve("GET", "/v3/assets/latest/21/hotspot", {200, assets});
  cv::test::FakeResponse redirect{302, ""};
  redirect.headers = {{"Location", server.url() + file}};
  server.serve("GET", "/v3/binary/latest/21/ga/linux/x64/jre/hotspot/normal/eclipse", redirect);
  cv::test::FakeResponse big{200, std::move(body), "application/x-gzip"};
  big.piece = 64 * 1024;
  server.serve("GET", file, big);
  const std::string url = server.url();
  (void)!::write(report_fd, url.data(), url.size());
  ::close(report_fd);
  char c;
  while (::read(parent_fd, &c, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  char tmpl[] = "/tmp/cv-bench-java-XXXXXX";
  const stdfs::path root = ::mkdtemp(tmpl);
  const stdfs::path archive_path = root / "source.tar.gz";
  std::printf("generating a %zu MiB runtime archive...\n", mib);
  std::fflush(stdout);
  write_archive(archive_path, mib);
  const auto archive_bytes = stdfs::file_size(archive_path);

  // The floor: the system's own tools hash and unpack the same archive, one after the other.
  const stdfs::path tar_dir = root / "tar";
  stdfs::create_directories(tar_dir);
  const double sha_secs = run_tool({"sha256sum", archive_path.string()});
  const double tar_secs = run_tool({"tar", "-xzf", archive_path.string(), "-C", tar_dir.string()});
  std::error_code tar_ec;
  stdfs::remove_all(tar_dir, tar_ec);

  int report[2], hold[2];
  if (::pipe(report) != 0 || ::pipe(hold) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::close(hold[1]);
    serve(archive_path, report[1], hold[0]);
  }
  ::close(report[1]);
  ::close(hold[0]);
  std::string url(256, '\0');
  url.resize(size_t(std::max<ssize_t>(0, ::read(report[0], url.data(), url.size()))));
  ::close(report[0]);

  ::setenv("CV_ENDPOINT_ADOPTIUM", url.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  std::atomic<uint64_t> events{0};
  cv::set_event_sink([&](const std::string&, const cv::OrderedJson&) { ++events; });

  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak from here
  const long before = status_kib("VmHWM:");
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  try {
    cv::java::ensure_java(cv::Task("bench"), 21);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ensure_java failed: %s\n", e.what());
    rc = 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = status_kib("VmHWM:");
  cv::clear_event_sink();

  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  std::error_code ec;
  stdfs::remove_all(root, ec);

  std::printf("archive:              %.1f MiB\n", double(archive_bytes) / (1 << 20));
  const double mib_total = double(archive_bytes) / (1 << 20);
  std::printf("download + unpack:    %.2f s (%.1f MiB/s)\n", secs, mib_total / secs);
  if (sha_secs >= 0 && tar_secs >= 0) {
    std::printf("sha256sum:            %.2f s\n", sha_secs);
    std::printf("tar -xzf:             %.2f s\n", tar_secs);
    std::printf("floor (both):         %.2f s (%.1f MiB/s)\n", sha_secs + tar_secs,
                mib_total / (sha_secs + tar_secs));
    std::printf("ratio ours / floor:   %.2f\n", secs / (sha_secs + tar_secs));
  } else {
    std::fprintf(stderr, "sha256sum or tar -xzf failed; no floor\n");
    rc = 1;
  }
  std::printf("progress events:      %llu\n", static_cast<unsigned long long>(events.load()));
  std::printf("peak RSS before:      %.1f MiB\n", before / 1024.0);
  std::printf("peak RSS after:       %.1f MiB\n", after / 1024.0);
  std::printf("peak RSS growth:      %.1f MiB (%.1f%% of the archive)\n", (after - before) / 1024.0,
              100.0 * (after - before) * 1024.0 / double(archive_bytes));
  return rc;
}
