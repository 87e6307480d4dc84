// Runs a benchmark twice in one call: pinned to two cores, as on a small laptop, and on every CPU
// the call was given. The program calls run_pinned_and_unpinned first; the parent re-runs the
// program itself in two child processes with their CPU masks set and returns their status, and
// each child gets the mode it runs in and goes on with the measurement.
//
// CV_BENCH_PIN ("6,7") names the two cores; by default they are the last two of the given mask.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace cv::bench {

enum class Pinning { Pinned, Unpinned };

namespace detail {

inline constexpr const char* kModeVar = "CV_BENCH_CPU_MODE";

inline std::vector<int> cpus_of(const cpu_set_t& set) {
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

inline std::string cpu_list(const std::vector<int>& cpus) {
  std::string out;
  for (size_t i = 0; i < cpus.size();) {
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(cpus[i]);
    if (j > i) {
      out += j == i + 1 ? ',' : '-';
      out += std::to_string(cpus[j]);
    }
    i = j + 1;
  }
  return out;
}

inline std::vector<int> pinned_cpus(const std::vector<int>& given) {
  if (const char* v = std::getenv("CV_BENCH_PIN")) {
    std::vector<int> out;
    for (const char* p = v; *p;) {
      char* end = nullptr;
      const long c = std::strtol(p, &end, 10);
      if (end == p) break;
      out.push_back(int(c));
      p = *end == ',' ? end + 1 : end;
    }
    if (!out.empty()) return out;
  }
  if (given.size() <= 2) return given;
  return {given[given.size() - 2], given.back()};
}

// Runs this program again with `cpus` as its mask and `mode` in its environment; its exit status.
inline int run_child(char** argv, const std::vector<int>& cpus, const char* mode) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
      std::perror("sched_setaffinity");
      ::_exit(1);
    }
    ::setenv(kModeVar, mode, 1);
    ::execv("/proc/self/exe", argv);
    std::perror("execv");
    ::_exit(1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace detail

// In a child: the mode it runs in. In the parent: runs both children, prints a heading before
// each, and exits with the first failing status (0 when both passed).
inline Pinning run_pinned_and_unpinned(char** argv) {
  if (const char* mode = std::getenv(detail::kModeVar))
    return std::string(mode) == "pinned" ? Pinning::Pinned : Pinning::Unpinned;
  cpu_set_t given;
  CPU_ZERO(&given);
  if (::sched_getaffinity(0, sizeof given, &given) != 0) {
    std::perror("sched_getaffinity");
    std::exit(1);
  }
  const std::vector<int> all = detail::cpus_of(given);
  const std::vector<int> two = detail::pinned_cpus(all);
  std::printf("### pinned to CPUs %s\n", detail::cpu_list(two).c_str());
  const int pinned = detail::run_child(argv, two, "pinned");
  std::printf("\n### unpinned (CPUs %s)\n", detail::cpu_list(all).c_str());
  const int unpinned = detail::run_child(argv, all, "unpinned");
  std::exit(pinned ? pinned : unpinned);
}

}  // namespace cv::bench
