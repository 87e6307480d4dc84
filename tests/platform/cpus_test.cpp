/*
 * Checks how many CPUs may be used, given a cgroup quota and the thread's affinity mask. The
 * cgroup files are written under a temporary folder whose proc and sys roots go to cpu_quota and
 * usable_cpus, so the expected quotas don't depend on the host's. The mask is the real one from
 * the kernel, so its test compares with whatever the machine allows and then narrows the mask
 * itself.
 */
#include "platform/cpus.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>

#include "support/test_support.hpp"

namespace cv {
namespace {

TEST(Cpus, QuotaFromTheCgroupFiles) {
  struct Case {
    const char* name;
    std::string cgroup;                      // /proc/self/cgroup
    std::map<std::string, std::string> sys;  // files under /sys/fs/cgroup
    std::optional<unsigned> quota;
  };
  // The expected count is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2, and 10000
  // / 100000 = 0.1 gives 1. Along a v2 path the smallest limit wins, so a parent's 300000 gives 3
  // although its child says max. A value that is no number, or a v1 quota without its period,
  // counts as no quota.
  const std::vector<Case> cases = {
      {"v2 without a quota", "0::/app.scope\n", {{"app.scope/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 one and a half CPUs round up", "0::/app.scope\n", {{"app.scope/cpu.max", "150000 100000\n"}}, 2},
      {"v2 a tenth is still one", "0::/app.scope\n", {{"app.scope/cpu.max", "10000 100000\n"}}, 1},
      {"v2 a parent's quota binds",
       "0::/user.slice/app.scope\n",
       {{"user.slice/cpu.max", "300000 100000\n"}, {"user.slice/app.scope/cpu.max", "max 100000\n"}},
       3},
      {"v2 the tightest on the way up",
       "0::/a/b\n",
       {{"a/cpu.max", "400000 100000\n"}, {"a/b/cpu.max", "200000 100000\n"}},
       2},
      {"v2 inside a namespace: the mount root counts",
       "0::/not/below/the/mount\n",
       {{"cpu.max", "200000 100000\n"}},
       2},
      {"v2 garbage", "0::/x\n", {{"x/cpu.max", "lots 100000\n"}}, std::nullopt},
      {"v1 without a quota",
       "4:memory:/m\n3:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 two and a half CPUs",
       "3:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 mounted as cpu only",
       "1:cpu:/job\n",
       {{"cpu/job/cpu.cfs_quota_us", "100000\n"}, {"cpu/job/cpu.cfs_period_us", "100000\n"}},
       1},
      {"v1 period missing", "1:cpu:/job\n", {{"cpu/job/cpu.cfs_quota_us", "100000\n"}}, std::nullopt},
      {"a quota of another controller does not count",
       "4:memory:/job\n",
       {{"memory/job/cpu.cfs_quota_us", "100000\n"}, {"memory/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no quota files", "0::/app.scope\n", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir root;
    test::write_text(root.path() / "proc/self/cgroup", c.cgroup);
    // Made even for a case that lists no files, so that "no quota files" meets an empty folder,
    // not a missing one.
    std::filesystem::create_directories(root.path() / "sys/fs/cgroup");
    for (const auto& [file, text] : c.sys) test::write_text(root.path() / "sys/fs/cgroup" / file, text);
    const CpuRoots roots{.proc = root.path() / "proc", .sys = root.path() / "sys"};
    EXPECT_EQ(cpu_quota(roots), c.quota) << c.name;
  }
  test::TempDir empty;
  EXPECT_EQ(cpu_quota({.proc = empty.path() / "proc", .sys = empty.path() / "sys"}), std::nullopt)
      << "no /proc/self/cgroup";
}

// Pins this thread to one CPU for the test's length.
class OneCpu {
 public:
  OneCpu() {
    EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU already in the saved mask, as the kernel refuses a mask with no CPU this
    // thread may use.
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &saved_)) {
        CPU_SET(i, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  // Tests that run later on this thread would otherwise stay on the one CPU.
  ~OneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }

 private:
  cpu_set_t saved_;
};

TEST(Cpus, TheAffinityMaskCappedByTheQuota) {
  test::TempDir root;
  test::write_text(root.path() / "proc/self/cgroup", "0::/app.scope\n");
  const CpuRoots roots{.proc = root.path() / "proc", .sys = root.path() / "sys"};
  const auto quota = [&](const std::string& text) {
    test::write_text(root.path() / "sys/fs/cgroup/app.scope/cpu.max", text);
  };

  const unsigned all = affinity_cpus().value_or(0);
  ASSERT_GE(all, 1u);
  quota("max 100000\n");
  EXPECT_EQ(usable_cpus(roots), all);
  quota("100000 100000\n");
  EXPECT_EQ(usable_cpus(roots), 1u);
  quota("100000000 100000\n");  // a quota above the mask does not add CPUs
  EXPECT_EQ(usable_cpus(roots), all);

  // Declared only after `all` was measured. With the quota at max below, the result of 1 can come
  // only from the mask.
  OneCpu pinned;
  EXPECT_EQ(affinity_cpus(), 1u);
  quota("max 100000\n");
  EXPECT_EQ(usable_cpus(roots), 1u);
}

}  // namespace
}  // namespace cv
