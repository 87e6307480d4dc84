#pragma once
// How many CPUs this process may keep busy, for sizing thread pools and parallel work: a process
// pinned to two cores or capped by its container's CPU quota gains nothing from a thread per
// core of the machine.
#include <filesystem>
#include <optional>

namespace cv {

// Where the kernel's views are read (tests point them at fixtures).
struct CpuRoots {
  std::filesystem::path proc = "/proc";
  std::filesystem::path sys = "/sys";
};

// CPUs in this thread's affinity mask; nothing when the kernel does not tell.
std::optional<unsigned> affinity_cpus();
// The tightest CPU quota of this process's cgroups, cgroup v2 "cpu.max" on the way to the root or
// v1 "cpu.cfs_quota_us" / "cpu.cfs_period_us", as whole CPUs rounded up (at least 1); nothing
// when no quota applies or none can be read.
std::optional<unsigned> cpu_quota(const CpuRoots& roots = {});
// The affinity count (the online CPUs when that is unknown, else `fallback`), capped by the quota.
unsigned usable_cpus(const CpuRoots& roots = {}, unsigned fallback = 1);

}  // namespace cv
