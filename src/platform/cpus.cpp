#include "platform/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace cv {

namespace {

namespace stdfs = std::filesystem;

// The kernel's files come and go with the cgroup layout: a missing one means no limit there.
std::optional<std::string> read_small_file(const stdfs::path& path) {
  try {
    return fs::read_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<int64_t> parse_int(std::string_view s) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

// Whole CPUs for `quota` microseconds in every `period`, rounded up: 1.5 CPUs keep two threads busy.
std::optional<unsigned> whole_cpus(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return unsigned(std::max<int64_t>(1, (quota + period - 1) / period));
}

// v2 "cpu.max": "<quota> <period>", or "max <period>" for none.
std::optional<unsigned> v2_limit(const stdfs::path& dir) {
  auto text = read_small_file(dir / "cpu.max");
  if (!text) return std::nullopt;
  auto parts = text::split_whitespace(*text);
  if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
  auto quota = parse_int(parts[0]), period = parse_int(parts[1]);
  if (!quota || !period) return std::nullopt;
  return whole_cpus(*quota, *period);
}

// v1: "cpu.cfs_quota_us" (-1 for none) over "cpu.cfs_period_us".
std::optional<unsigned> v1_limit(const stdfs::path& dir) {
  auto quota = read_small_file(dir / "cpu.cfs_quota_us");
  auto period = read_small_file(dir / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  auto q = parse_int(text::trim(*quota)), p = parse_int(text::trim(*period));
  if (!q || !p) return std::nullopt;
  return whole_cpus(*q, *p);
}

// The smallest limit found from `base`/`rel` up to `base`: a parent's quota binds its children.
// Inside a cgroup namespace the listed path may not exist below the mount; its root still counts.
template <class Limit>
std::optional<unsigned> tightest(const stdfs::path& base, std::string_view rel, Limit limit) {
  stdfs::path dir = (base / stdfs::path(rel).relative_path()).lexically_normal();
  const stdfs::path root = base.lexically_normal();
  std::optional<unsigned> found;
  for (;;) {
    if (auto n = limit(dir)) found = std::min(found.value_or(*n), *n);
    if (dir == root || !dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
    if (dir.native().size() < root.native().size()) break;
  }
  return found;
}

}  // namespace

std::optional<unsigned> affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return unsigned(n);
}

std::optional<unsigned> cpu_quota(const CpuRoots& roots) {
  const auto cgroup = read_small_file(roots.proc / "self/cgroup");
  if (!cgroup) return std::nullopt;
  const stdfs::path mounts = roots.sys / "fs/cgroup";
  std::optional<unsigned> found;
  auto take = [&](std::optional<unsigned> n) {
    if (n) found = std::min(found.value_or(*n), *n);
  };
  std::string_view rest = *cgroup;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // "<id>:<controllers>:<path>"; the path may itself hold colons.
    const auto c1 = line.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string_view path = text::trim(line.substr(c2 + 1));
    if (controllers.empty()) {
      take(tightest(mounts, path, v2_limit));
      continue;
    }
    bool has_cpu = false;
    for (std::string_view list = controllers; !list.empty();) {
      const auto comma = list.find(',');
      if (list.substr(0, comma) == "cpu") has_cpu = true;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    if (!has_cpu) continue;
    // v1 hierarchies are mounted under the controller list's name, often with a "cpu" link too.
    for (const stdfs::path& mount : {mounts / std::string(controllers), mounts / "cpu"}) {
      std::error_code ec;
      if (!stdfs::is_directory(mount, ec)) continue;
      take(tightest(mount, path, v1_limit));
      break;
    }
  }
  return found;
}

unsigned usable_cpus(const CpuRoots& roots, unsigned fallback) {
  unsigned n = 0;
  if (auto a = affinity_cpus()) {
    n = *a;
  } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
    n = unsigned(online);
  } else {
    n = std::max(1u, fallback);
  }
  if (auto q = cpu_quota(roots)) n = std::min(n, *q);
  return std::max(1u, n);
}

}  // namespace cv
